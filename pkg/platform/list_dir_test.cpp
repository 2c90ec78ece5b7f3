/*
 * Checks what ListDir and FollowLinks promise on Linux and Windows alike, with entries that plain
 * file calls can make: order, kinds, failures and spellings of the path. The systems differ in
 * error codes and wording, so failures are tested by is_not_found and by the beginning of the
 * message.
 */
#include "pkg/platform/list_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"

namespace platform {
namespace {

using test::IsOk;
using test::Put;
using test::WorkDir;

using Listed = std::vector<std::pair<std::string, EntryKind>>;

// A failed listing comes out empty here, so callers check IsOk first or compare with entries that
// must be there.
Listed Entries(const util::Result<std::vector<DirEntry>>& list) {
  Listed out;
  for (const DirEntry& e : list.value) out.emplace_back(e.name, e.kind);
  return out;
}

// 10 comes before 9 because '1' is less than '9', and a before abc.json because it is its prefix.
// The lead byte 0xC3 sorts last because std::string compares bytes as unsigned. No two names
// differ in case alone, which a case-insensitive file system would merge.
TEST(ListDir, EntriesInByteOrderWithoutDotEntries) {
  WorkDir dir;
  std::filesystem::create_directory("d");
  // written in an order unlike the listing's
  for (const char* name : {"b.json", "a", "_x", "Z1", "9", "10", "\xC3\xA4.json", "B"}) Put(JoinPath("d", name), "");
  // A directory named like a file, to show that the kind does not come from the extension.
  std::filesystem::create_directory(std::filesystem::path("d") / "abc.json");
  auto list = ListDir("d");
  ASSERT_THAT(list, IsOk());
  std::vector<std::string> names;
  std::vector<std::string> dirs;
  for (const DirEntry& e : list.value) {
    names.push_back(e.name);
    if (e.kind == EntryKind::kDirectory) dirs.push_back(e.name);
  }
  // digits < upper case < "_" < lower case < UTF-8 lead bytes
  EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "B", "Z1", "_x", "a", "abc.json", "b.json", "\xC3\xA4.json"}));
  EXPECT_EQ(dirs, std::vector<std::string>{"abc.json"});
}

TEST(ListDir, MissingDirectoryIsToldFromAFileOfThatName) {
  WorkDir dir;
  auto missing = ListDir("date");
  EXPECT_TRUE(missing.error.is_not_found()) << missing.error.message();
  // rfind from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(missing.error.message().rfind("open date: ", 0), 0u) << missing.error.message();
  Put("date", "a file");
  auto file = ListDir("date");
  EXPECT_TRUE(file.error) << "a file listed as a directory";
  EXPECT_FALSE(file.error.is_not_found()) << file.error.message();
  EXPECT_TRUE(file.value.empty());
  std::filesystem::create_directory("empty");
  auto empty = ListDir("empty");
  EXPECT_THAT(empty, IsOk());
  EXPECT_TRUE(empty.value.empty());
}

// What every system can make: the kinds as listed and as followed, by any spelling of
// the directory.
TEST(ListDir, FilesAndDirectoriesByTheirKinds) {
  WorkDir dir;
  std::filesystem::create_directories("d/sub/deeper");
  Put("d/file.json", "{}");
  Put("d/sub/inner", "");
  // The entries of sub, deeper and inner, are absent: ListDir does not descend.
  const Listed want = {{"file.json", EntryKind::kFile}, {"sub", EntryKind::kDirectory}};
  for (const std::string& path : {std::string("d"), std::string("d/"), std::string("d") + kPathSeparator,
                                  dir / "d"}) {
    auto list = ListDir(path);
    ASSERT_THAT(list, IsOk()) << path;
    EXPECT_EQ(Entries(list), want) << path;
  }
  EXPECT_EQ(Entries(ListDir(JoinPath("d", "sub"))),
            (Listed{{"deeper", EntryKind::kDirectory}, {"inner", EntryKind::kFile}}));

  struct Case {
    std::string path;
    EntryKind kind;
  };
  for (const Case& c : {Case{JoinPath("d", "file.json"), EntryKind::kFile},
                        Case{JoinPath("d", "sub"), EntryKind::kDirectory}, Case{"d", EntryKind::kDirectory}}) {
    auto followed = FollowLinks(c.path);
    ASSERT_THAT(followed, IsOk()) << c.path;
    EXPECT_EQ(followed.value, c.kind) << c.path;
  }
  auto missing = FollowLinks(JoinPath("d", "missing"));
  EXPECT_TRUE(missing.error.is_not_found()) << missing.error.message();
  EXPECT_EQ(missing.error.message().rfind("stat " + JoinPath("d", "missing") + ": ", 0), 0u) << missing.error.message();
}

}  // namespace
}  // namespace platform
