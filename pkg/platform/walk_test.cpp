/*
 * Checks the order, names and errors that WalkTree delivers on a small tree built in a WorkDir.
 * Walk gathers both callbacks into one Walked, so a test can compare whole lists, and P builds the
 * expected paths with JoinPath so that they carry the platform's separator. The last test covers
 * the path helpers alone and touches no files.
 */
#include "pkg/platform/walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/testing/work_dir.h"

namespace platform {
namespace {

using test::Put;
using test::Utf8Path;
using test::WorkDir;

struct Walked {
  std::vector<std::string> files;  // "path | name"
  std::vector<util::Error> errors;
};

Walked Walk(const std::string& root) {
  Walked w;
  WalkTree(
      root, [&](const std::string& path, std::string_view name) { w.files.push_back(path + " | " + std::string(name)); },
      [&](const std::string&, const util::Error& e) { w.errors.push_back(e); });
  return w;
}

// The first part is taken as it is and the rest are joined on: "fleet", "a", "date" becomes
// fleet/a/date where the separator is a slash.
std::string P(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out = out.empty() ? std::string(part) : JoinPath(out, part);
  return out;
}

TEST(WalkTree, FilesOfADirectoryInNameOrderThenItsSubdirectoriesDepthFirst) {
  WorkDir dir;
  for (const char* d : {"fleet/b", "fleet/a/date", "fleet/Касса-1/date", "fleet/empty"}) {
    std::filesystem::create_directories(Utf8Path(d));
  }
  Put("fleet/z.json", "");
  Put("fleet/1.json", "");
  Put("fleet/a/date/2.json", "");
  Put("fleet/a/date/10.json", "");
  Put("fleet/b/x", "");
  Put(reinterpret_cast<const char*>(u8"fleet/Касса-1/date/отчёт.json"), "");
  // A directory's files come before its subdirectories, so z.json precedes everything under a.
  // Names compare as text, not as numbers: 10.json sorts before 2.json. The empty directory yields
  // nothing.
  const std::vector<std::string> want = {
      P({"fleet", "1.json"}) + " | 1.json",
      P({"fleet", "z.json"}) + " | z.json",
      P({"fleet", "a", "date", "10.json"}) + " | 10.json",
      P({"fleet", "a", "date", "2.json"}) + " | 2.json",
      P({"fleet", "b", "x"}) + " | x",
      P({"fleet", "Касса-1", "date", "отчёт.json"}) + " | отчёт.json",
  };
  // A trailing separator on the root must not show up doubled in the paths.
  for (const std::string& root : std::vector<std::string>{"fleet", "fleet/", std::string("fleet") + kPathSeparator}) {
    const Walked w = Walk(root);
    EXPECT_EQ(w.files, want) << root;
    EXPECT_TRUE(w.errors.empty()) << root;
  }
}

TEST(WalkTree, ARootThatCannotBeListedIsReportedOnce) {
  WorkDir dir;
  Put("file.json", "{}");
  const Walked missing = Walk("missing");
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_TRUE(missing.errors[0].is_not_found()) << missing.errors[0].message();
  EXPECT_NE(missing.errors[0].message().find("missing"), std::string::npos);
  EXPECT_TRUE(missing.files.empty());

  const Walked file = Walk("file.json");
  ASSERT_EQ(file.errors.size(), 1u);
  // The root exists but is no directory, so its error must differ in kind from that of a missing
  // root.
  EXPECT_FALSE(file.errors[0].is_not_found()) << file.errors[0].message();
  EXPECT_TRUE(file.files.empty());
}

TEST(WalkRoot, KeepsWhatTheRootNames) {
  EXPECT_EQ(WalkRootPath("a/b//"), "a/b");
  EXPECT_EQ(WalkRootPath("/"), "/");
  EXPECT_EQ(internal::JoinUnder("/", "x"), "/x");
  if (kPathSeparator == '\\') {
    // Without its separator the drive root would become C:, which names the current directory of
    // that drive.
    EXPECT_EQ(WalkRootPath("C:\\"), "C:\\");
    EXPECT_EQ(WalkRootPath("C:\\fleet\\"), "C:\\fleet");
    EXPECT_EQ(internal::JoinUnder("C:\\", "x"), "C:\\x");
  }
}

}  // namespace
}  // namespace platform
