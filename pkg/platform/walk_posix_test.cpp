/*
 * Runs WalkTree over real trees that hold symbolic links, a FIFO and a directory without
 * permissions. Each test creates its WorkDir first, builds the tree from relative paths and
 * compares the visited paths and reported errors with fixed expectations. The permission test
 * walks in a child process that reports back through its exit code.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/testing/work_dir.h"
#include "pkg/platform/walk.h"

namespace platform {
namespace {

using test::Put;
using test::WorkDir;

TEST(WalkTree, FollowsNoLinkToADirectoryAndReadsNoDeviceOrPipe) {
  WorkDir dir;
  std::filesystem::create_directories("fleet/ws/date");
  std::filesystem::create_directories("outside");
  Put("fleet/ws/date/1.json", "");
  Put("outside/2.json", "");
  std::filesystem::create_directory_symlink("../outside", "fleet/ws/elsewhere");
  // The target .. resolves from fleet/ws/date to fleet/ws, an ancestor, so a walk that followed it
  // would come round again.
  std::filesystem::create_directory_symlink("..", "fleet/ws/date/loop");
  std::filesystem::create_symlink("../../../outside/2.json", "fleet/ws/date/3.json");
  std::filesystem::create_symlink("nowhere", "fleet/ws/date/4.json");
  // Opening a FIFO for reading can block until a writer appears.
  ASSERT_EQ(::mkfifo("fleet/ws/date/5.json", 0644), 0);

  std::vector<std::string> files;
  int errors = 0;
  WalkTree(
      "fleet", [&](const std::string& path, std::string_view) { files.push_back(path); },
      [&](const std::string&, const util::Error&) { ++errors; });
  // 3.json links to a regular file and is listed under the link's own path; the dangling 4.json
  // counts as neither file nor error.
  EXPECT_EQ(files, (std::vector<std::string>{"fleet/ws/date/1.json", "fleet/ws/date/3.json"}));
  EXPECT_EQ(errors, 0);
}

TEST(WalkTree, ADirectoryThatCannotBeReadIsReportedAndTheWalkGoesOn) {
  WorkDir dir;
  std::filesystem::create_directories("fleet/a");
  std::filesystem::create_directories("fleet/closed/date");
  std::filesystem::create_directories("fleet/z");
  Put("fleet/a/1.json", "");
  Put("fleet/closed/date/2.json", "");
  Put("fleet/z/3.json", "");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod("fleet/closed", 0);
  // root reads every directory: the walk runs as an unprivileged user in a child
  auto walk_as_nobody = [] {
    // The group changes first, because setuid away from root takes away the right to change it.
    // Exit code 10 marks a failed switch, 1 a wrong result.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    std::vector<std::string> files;
    std::vector<std::string> errors;
    WalkTree(
        "fleet", [&](const std::string& path, std::string_view) { files.push_back(path); },
        [&](const std::string& where, const util::Error& e) { errors.push_back(where + " | " + e.message()); });
    const bool ok = files == std::vector<std::string>{"fleet/a/1.json", "fleet/z/3.json"} && errors.size() == 1 &&
                    errors[0].rfind("fleet/closed | ", 0) == 0;
    ::_exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(walk_as_nobody(), ::testing::ExitedWithCode(0), "");
  ::chmod("fleet/closed", 0755);
}

}  // namespace
}  // namespace platform
