/*
 * Checks on a real POSIX file system what WriteFileAtomic does to mode, owner, links and
 * leftovers, and how ListDir and RemoveFile treat symbolic links. The tests use relative names in
 * a fresh WorkDir, prepare special cases with raw system calls and then compare contents, lstat
 * data and the directory tree. Inode numbers tell a replaced file from one rewritten in place.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/platform/list_dir.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"

namespace platform {
namespace {

using test::IsOk;
using test::Put;
using test::Slurp;
using test::WorkDir;



// Uses lstat, which describes a symbolic link itself and not its target; the link tests rely on
// that. On failure the test is marked as failed and a zeroed struct comes back.
struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the file-creation mask for a scope and then restores the old one. The mask belongs to the
// whole process, so files created by other threads meanwhile are affected too.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicWritePosix, ANewFileGetsTheModeAnExistingOneKeepsItsOwn) {
  // A fixed mask makes the new file's mode predictable: 0644 without the bits of 022 is still
  // 0644, whatever mask the test was started under.
  Umask umask(022);
  // The existing files' modes all differ from the default 0644, so a replacement that merely took
  // the mode argument would be noticed.
  struct Case {
    const char* name;
    int old_mode;  // -1: no old file
    mode_t want;
  } cases[] = {
      {"new file", -1, 0644},
      {"private file", 0600, 0600},
      {"group readable", 0640, 0640},
      {"executable with set-group-id", 02755, 02755},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    if (c.old_mode >= 0) {
      Put("f.json", "old");
      // chmod is not subject to the mask, so the file gets exactly these bits.
      ASSERT_EQ(::chmod("f.json", static_cast<mode_t>(c.old_mode)), 0);
      Put("f.json.tmp", "leftover");  // a leftover's own mode is no part of the result
      ASSERT_EQ(::chmod("f.json.tmp", 0777), 0);
    }
    EXPECT_FALSE(WriteFileAtomic("f.json", "new")) << c.name;
    EXPECT_EQ(Slurp("f.json"), "new") << c.name;
    // The mask 07777 keeps the permission bits with set-user-id, set-group-id and sticky, and
    // drops the file type.
    EXPECT_EQ(Stat("f.json").st_mode & 07777, c.want) << c.name;
    // Nothing but the target may remain, so the temporary file has to be gone, including the one
    // planted as a leftover.
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"f.json"}) << c.name;
  }
}

TEST(AtomicWritePosix, AnExistingFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  WorkDir dir;
  Put("f.json", "old");
  // chown takes plain numbers, so no accounts with these ids need to exist.
  ASSERT_EQ(::chown("f.json", 4242, 4343), 0);
  EXPECT_FALSE(WriteFileAtomic("f.json", "new"));
  const struct stat st = Stat("f.json");
  EXPECT_EQ(Slurp("f.json"), "new");
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
}

TEST(AtomicWritePosix, LinksAreWrittenInPlace) {
  WorkDir dir;
  // a symbolic link stays a link and its target gets the text
  Put("real.json", "old");
  ASSERT_EQ(::symlink("real.json", "link.json"), 0);
  // An unchanged inode afterwards shows that the target was rewritten in place.
  const ino_t real_inode = Stat("real.json").st_ino;
  EXPECT_FALSE(WriteFileAtomic("link.json", "via link"));
  EXPECT_TRUE(S_ISLNK(Stat("link.json").st_mode));
  EXPECT_EQ(Slurp("real.json"), "via link");
  EXPECT_EQ(Stat("real.json").st_ino, real_inode);

  // a file with two names: both names see the new text
  Put("a.json", "old");
  ASSERT_EQ(::link("a.json", "b.json"), 0);
  EXPECT_FALSE(WriteFileAtomic("a.json", "both"));
  EXPECT_EQ(Slurp("a.json"), "both");
  EXPECT_EQ(Slurp("b.json"), "both");
  // Moving a new file over a.json would have split the pair, leaving b.json with the old inode and
  // the old text.
  EXPECT_EQ(Stat("a.json").st_ino, Stat("b.json").st_ino);

  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.json", "b.json", "link.json", "real.json"}));
}

TEST(AtomicWritePosix, APlainFileIsReplacedNotRewritten) {
  WorkDir dir;
  Put("f.json", "old");
  // an open reader of the old file keeps reading the old text
  std::ifstream reader("f.json", std::ios::binary);
  // The open reader keeps the old inode in use, so its number cannot be given to the new file and
  // the comparison below is meaningful.
  const ino_t before = Stat("f.json").st_ino;
  EXPECT_FALSE(WriteFileAtomic("f.json", "new text"));
  EXPECT_NE(Stat("f.json").st_ino, before);
  std::ostringstream seen;
  // Nothing was read from the stream before the write, so an in-place rewrite would show here as
  // the new text.
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), "old");
  EXPECT_EQ(Slurp("f.json"), "new text");
}

TEST(AtomicWritePosix, ALeftoverLinkIsRemovedNotWrittenThrough) {
  WorkDir dir;
  Put("victim", "keep me");
  Put("f.json", "old");
  // Simply opening the temporary name for writing would follow this link and overwrite victim.
  ASSERT_EQ(::symlink("victim", "f.json.tmp"), 0);
  EXPECT_FALSE(WriteFileAtomic("f.json", "new"));
  EXPECT_EQ(Slurp("f.json"), "new");
  EXPECT_EQ(Slurp("victim"), "keep me");
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"f.json", "victim"}));
}

// Links are entries of their own: never directories, and removed without their targets.
TEST(ListDirPosix, LinksAreNoDirectoriesAndGoWithoutTheirTargets) {
  WorkDir dir;
  std::filesystem::create_directory("d");
  std::filesystem::create_directory("d/sub");
  Put("d/sub/inside.json", "kept");
  Put("target.json", "kept too");
  ASSERT_EQ(::symlink("nowhere", "d/broken.json"), 0);
  // A relative link is resolved from the directory that holds it, so "sub" here and "../d/sub"
  // below both lead to d/sub.
  ASSERT_EQ(::symlink("sub", "d/to-dir.json"), 0);
  ASSERT_EQ(::symlink("../d/sub", "d/a-link"), 0);
  ASSERT_EQ(::symlink("../target.json", "d/to-file.json"), 0);
  auto list = ListDir("d");
  ASSERT_THAT(list, IsOk());
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const DirEntry& e : list.value) got.emplace_back(e.name, e.kind);
  // The result is not sorted before the comparison, so the order by name is checked as well.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, EntryKind>>{{"a-link", EntryKind::kLink},
                                                                 {"broken.json", EntryKind::kLink},
                                                                 {"sub", EntryKind::kDirectory},
                                                                 {"to-dir.json", EntryKind::kLink},
                                                                 {"to-file.json", EntryKind::kLink}}));
  for (const char* link : {"d/broken.json", "d/to-dir.json", "d/a-link", "d/to-file.json"}) {
    EXPECT_THAT(RemoveFile(link), IsOk()) << link;
  }
  // The directory that two of the links pointed to must still be there, along with the file inside
  // it.
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"d", "d/sub", "d/sub/inside.json", "target.json"}));
  EXPECT_EQ(Slurp("d/sub/inside.json"), "kept");
  EXPECT_EQ(Slurp("target.json"), "kept too");
}

}  // namespace
}  // namespace platform
