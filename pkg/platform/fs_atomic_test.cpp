#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/platform/fs_testing.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"

namespace platform {
namespace {

using test::IsOk;
using test::Put;
using test::Slurp;
using test::WorkDir;

constexpr int kCrashStatus = 7;



// A text long enough that a half-written file is easy to tell from a whole one.
std::string Text(char fill, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(fill + static_cast<char>(i % 7));
  return s;
}

TEST(AtomicWrite, LeavesTheNewWholeTextAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::optional<std::string> old;       // the target before the write
    std::optional<std::string> leftover;  // a temporary file left by a stopped write
    std::string data;
  } cases[] = {
      {"new file", std::nullopt, std::nullopt, "{\n    \"shtrih\": []\n}"},
      {"longer old file", Text('a', 5000), std::nullopt, "short"},
      {"shorter old file", "x", std::nullopt, Text('k', 70000)},
      {"leftover reused", "old", Text('z', 9000), "new"},
      {"leftover without a target", std::nullopt, "junk", "fresh"},
      {"empty text", "old", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    if (c.old) Put("f.json", *c.old);
    if (c.leftover) Put("f.json.tmp", *c.leftover);
    EXPECT_FALSE(WriteFileAtomic("f.json", c.data)) << c.name;
    EXPECT_EQ(Slurp("f.json"), c.data) << c.name;
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"f.json"}) << c.name;
  }
}

TEST(AtomicWrite, InADirectoryPathBesideTheTarget) {
  WorkDir dir;
  std::filesystem::create_directory("date");
  Put(JoinPath("date", "123.json"), "old record");
  EXPECT_FALSE(WriteFileAtomic(JoinPath("date", "123.json"), "new record"));
  EXPECT_EQ(Slurp(JoinPath("date", "123.json")), "new record");
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/123.json"}));
  // a missing directory is the in-place write's failure, reported as such
  util::Error err = WriteFileAtomic(JoinPath("none", "1.json"), "x");
  EXPECT_TRUE(err.is_not_found()) << err.message();
}

TEST(AtomicWrite, WritesInPlaceWhenNoTemporaryFileCanBeMade) {
  WorkDir dir;
  Put("connect.json", "old");
  std::filesystem::create_directory("connect.json.tmp");  // the temporary name is taken
  std::filesystem::create_directory(std::filesystem::path("connect.json.tmp") / "inner");
  EXPECT_FALSE(WriteFileAtomic("connect.json", "new text"));
  EXPECT_EQ(Slurp("connect.json"), "new text");
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"connect.json", "connect.json.tmp", "connect.json.tmp/inner"}));
}

TEST(AtomicWrite, ATargetThatIsADirectoryFails) {
  WorkDir dir;
  std::filesystem::create_directory("connect.json");
  EXPECT_TRUE(WriteFileAtomic("connect.json", "x"));
  EXPECT_TRUE(std::filesystem::is_directory("connect.json"));
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"});
}

// The process ends at `point` of the write, as a crash or a power cut would end it.
void WriteAndDieAt(AtomicWritePoint point, const std::string& path, const std::string& data) {
  SetAtomicWriteHookForTesting([point](AtomicWritePoint reached) {
    if (reached == point) std::_Exit(kCrashStatus);
  });
  WriteFileAtomic(path, data);
  std::_Exit(0);  // not reached when the hook ran
}

struct CrashCase {
  const char* name;
  AtomicWritePoint point;
  bool old_file;
};

class AtomicWriteDeathTest : public ::testing::TestWithParam<CrashCase> {};

// Each case is a test of its own: the child process of a death test runs its test again
// from the start, in the same directory (WorkDir::HandDown).
TEST_P(AtomicWriteDeathTest, AStopHalfWayLeavesTheOldFileWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CrashCase& c = GetParam();
  WorkDir dir;
  WorkDir::HandDown hand_down(dir);
  std::filesystem::create_directory("date");
  const std::string path = JoinPath("date", "0042.json");
  const std::string data = Text('A', 30000);
  std::optional<std::string> old;
  if (c.old_file) old = Text('a', 40000);
  if (old) Put(path, *old);
  EXPECT_EXIT(WriteAndDieAt(c.point, path, data), ::testing::ExitedWithCode(kCrashStatus), "");

  // the target is the old whole text, or still absent
  EXPECT_EQ(Slurp(path), old);
  // the stopped write left its temporary file, cut where the process ended
  const std::optional<std::string> tmp = Slurp(path + ".tmp");
  ASSERT_TRUE(tmp.has_value());
  const size_t want = c.point == AtomicWritePoint::kTempHalfWritten ? data.size() / 2 : data.size();
  EXPECT_EQ(*tmp, data.substr(0, want));

  // the next write reuses the leftover and ends with the new text only
  EXPECT_FALSE(WriteFileAtomic(path, "next"));
  EXPECT_EQ(Slurp(path), "next");
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/0042.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    Points, AtomicWriteDeathTest,
    ::testing::Values(CrashCase{"HalfWrittenOverOldFile", AtomicWritePoint::kTempHalfWritten, true},
                      CrashCase{"FlushedNotMovedOverOldFile", AtomicWritePoint::kTempFlushed, true},
                      CrashCase{"HalfWrittenNoOldFile", AtomicWritePoint::kTempHalfWritten, false},
                      CrashCase{"FlushedNotMovedNoOldFile", AtomicWritePoint::kTempFlushed, false}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
