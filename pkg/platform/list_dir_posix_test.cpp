/*
 * Checks the POSIX listing against real entries in a fresh WorkDir: kinds that take Unix calls to
 * make, a directory without permissions, and a path that runs through a file. What ListDir says of
 * an entry is set beside what FollowLinks says of the same entry, since the two differ for links.
 * Failures are judged by errno and by is_not_found, which is to hold for ENOENT alone.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/platform/list_dir.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"

namespace platform {
namespace {

using test::IsOk;
using test::Put;
using test::WorkDir;

// A listening-less Unix socket bound at `path`; the name stays after the socket is closed.
bool MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed addr and the length less one keep sun_path terminated. The path passed below,
  // d/socket, is relative to the WorkDir, so it fits however deep that directory lies.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// One row makes an entry and holds both expectations; make returns false when the system refuses,
// which stops the test.
struct Case {
  const char* name;                   // of the entry in d/
  std::function<bool()> make;         // makes d/<name>
  EntryKind listed;                   // as ListDir tells it
  std::optional<EntryKind> followed;  // as FollowLinks tells it; none: an error
  int follow_errno = 0;               // the error's code
};

TEST(ListDirPosix, EveryKindAsListedAndAsFollowed) {
  WorkDir dir;
  std::filesystem::create_directories("d");
  std::filesystem::create_directories("outside/dir");
  Put("outside/file.json", "{}");
  // Link targets are resolved from d, where the links lie: ../outside/file.json is
  // outside/file.json in the WorkDir, and loop names itself, which ends in ELOOP. unreadable-dir
  // has mode 0, yet telling its kind takes no right to it, just to d.
  const std::vector<Case> cases = {
      {"file", [] { Put("d/file", ""); return true; }, EntryKind::kFile, EntryKind::kFile},
      {"dir", [] { return std::filesystem::create_directory("d/dir"); }, EntryKind::kDirectory, EntryKind::kDirectory},
      {"link-to-file", [] { return ::symlink("../outside/file.json", "d/link-to-file") == 0; }, EntryKind::kLink,
       EntryKind::kFile},
      {"link-to-dir", [] { return ::symlink("../outside/dir", "d/link-to-dir") == 0; }, EntryKind::kLink,
       EntryKind::kDirectory},
      {"link-to-parent", [] { return ::symlink("..", "d/link-to-parent") == 0; }, EntryKind::kLink,
       EntryKind::kDirectory},
      {"dangling", [] { return ::symlink("nowhere", "d/dangling") == 0; }, EntryKind::kLink, std::nullopt, ENOENT},
      {"loop", [] { return ::symlink("loop", "d/loop") == 0; }, EntryKind::kLink, std::nullopt, ELOOP},
      {"link-to-link", [] { return ::symlink("link-to-file", "d/link-to-link") == 0; }, EntryKind::kLink,
       EntryKind::kFile},
      {"fifo", [] { return ::mkfifo("d/fifo", 0644) == 0; }, EntryKind::kOther, EntryKind::kOther},
      {"link-to-fifo", [] { return ::symlink("fifo", "d/link-to-fifo") == 0; }, EntryKind::kLink, EntryKind::kOther},
      {"socket", [] { return MakeSocket("d/socket"); }, EntryKind::kOther, EntryKind::kOther},
      {"unreadable-dir", [] { return std::filesystem::create_directory("d/unreadable-dir") &&
                                     ::chmod("d/unreadable-dir", 0) == 0; },
       EntryKind::kDirectory, EntryKind::kDirectory},
  };
  std::vector<std::pair<std::string, EntryKind>> want;
  for (const Case& c : cases) {
    ASSERT_TRUE(c.make()) << c.name << ": " << std::strerror(errno);
    want.emplace_back(c.name, c.listed);
  }
  // ListDir sorts by name and the table does not. The names are unique, so the kind never decides
  // the order of two pairs.
  std::sort(want.begin(), want.end());

  auto list = ListDir("d");
  ASSERT_THAT(list, IsOk());
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const DirEntry& e : list.value) got.emplace_back(e.name, e.kind);
  EXPECT_EQ(got, want);

  for (const Case& c : cases) {
    const std::string path = std::string("d/") + c.name;
    auto followed = FollowLinks(path);
    if (c.followed) {
      ASSERT_THAT(followed, IsOk()) << c.name;
      EXPECT_EQ(followed.value, *c.followed) << c.name;
    } else {
      ASSERT_TRUE(followed.error) << c.name;
      EXPECT_EQ(followed.error.code(), c.follow_errno) << c.name << ": " << followed.error.message();
      // True for dangling (ENOENT), false for loop (ELOOP): a circle of links is a failure, but no
      // missing target.
      EXPECT_EQ(followed.error.is_not_found(), c.follow_errno == ENOENT) << c.name;
      EXPECT_EQ(followed.error.message(), "stat " + path + ": " + std::strerror(c.follow_errno));
    }
  }
  ::chmod("d/unreadable-dir", 0755);
}

// A directory that may not be read: listed in its parent, but it cannot be listed
// itself, nor can a link into it be followed; neither failure is "does not exist".
TEST(ListDirPosix, ADirectoryThatMayNotBeReadFailsAsSuch) {
  WorkDir dir;
  std::filesystem::create_directories("d/closed");
  Put("d/closed/1.json", "{}");
  // Resolved from d, so it leads to d/closed/1.json; following it needs search permission on
  // closed, which mode 0 denies.
  ASSERT_EQ(::symlink("closed/1.json", "d/into-closed"), 0);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod("d/closed", 0);
  // root reads every directory: the listing runs as an unprivileged user in a child
  auto list_as_nobody = [] {
    // The group goes first, because after setuid the process has no right left to change it. Exit
    // code 10 tells a failed change of user from 1, a failed check.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const auto parent = ListDir("d");
    const auto closed = ListDir("d/closed");
    const auto into = FollowLinks("d/into-closed");
    // Two entries, closed before into-closed in byte order. Listing closed fails in opendir, and
    // following the link fails on the way to its target, both with EACCES.
    const bool ok = parent.ok() && parent.value.size() == 2 && parent.value[0].name == "closed" &&
                    parent.value[0].kind == EntryKind::kDirectory && closed.value.empty() &&
                    closed.error.code() == EACCES && !closed.error.is_not_found() &&
                    closed.error.message() == std::string("open d/closed: ") + std::strerror(EACCES) &&
                    into.error.code() == EACCES && !into.error.is_not_found();
    ::_exit(ok ? 0 : 1);
  };
  // EXPECT_EXIT runs the call in a child process, so the test itself keeps its user and can give
  // the directory its rights back afterwards. The empty pattern accepts whatever stderr holds.
  EXPECT_EXIT(list_as_nobody(), ::testing::ExitedWithCode(0), "");
  ::chmod("d/closed", 0755);
}

// A path through a file is no missing directory on Linux (Windows tells it otherwise:
// list_dir.h).
TEST(ListDirPosix, APathThroughAFileIsNotMissing) {
  WorkDir dir;
  Put("a.json", "{}");
  // opendir gives ENOTDIR, as a.json is no directory, and PathError maps ENOENT alone to
  // kNotFound.
  auto list = ListDir("a.json/x");
  EXPECT_EQ(list.error.code(), ENOTDIR) << list.error.message();
  EXPECT_FALSE(list.error.is_not_found());
}

}  // namespace
}  // namespace platform
