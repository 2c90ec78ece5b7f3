/*
 * Checks how Windows entries are told apart, in two steps. KindOfFound depends on its arguments
 * alone, so a table of attributes and tags covers reparse points that a test cannot easily make.
 * Real symbolic links then go through ListDir and FollowLinks in a WorkDir, where the system can
 * make them.
 */
#include "pkg/platform/list_dir_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pkg/platform/fs.h"
#include "pkg/platform/list_dir.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/work_dir.h"

namespace platform {
namespace {

using test::IsOk;
using test::Put;
using test::WorkDir;

// Which reparse points are links. Wine makes neither links nor other reparse points,
// so the rule is checked on what the system would list.
TEST(ListDirWindows, ReparsePointsThatStandForAnotherNameAreLinks) {
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;
  // Marks a file whose data is elsewhere; these attributes must not change the kind.
  constexpr DWORD kOffline = FILE_ATTRIBUTE_OFFLINE | 0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
  struct Case {
    const char* what;
    DWORD attrs;
    DWORD tag;
    EntryKind kind;
  };
  // A tag stands for another name when its surrogate bit, 0x20000000, is set: 0xA000001D has it,
  // 0x9000701A and 0x80000013 do not. Tag 0 makes a link together with the reparse attribute, as
  // in Wine's row, but not without it, as in the first two. In the last row the tag is ignored,
  // because the attribute that gives it meaning is absent.
  const std::vector<Case> cases = {
      {"a file", kArchive, 0, EntryKind::kFile},
      {"a directory", kDir, 0, EntryKind::kDirectory},
      {"a symbolic link to a directory", kDir | kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::kLink},
      {"a symbolic link to a file", kArchive | kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::kLink},
      {"a junction", kDir | kReparse, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::kLink},
      {"a link of WSL", kArchive | kReparse, 0xA000001D, EntryKind::kLink},  // IO_REPARSE_TAG_LX_SYMLINK
      {"Wine's Unix link to a directory", kDir | kReparse, 0, EntryKind::kLink},
      {"a OneDrive folder", kDir | kReparse, 0x9000701A, EntryKind::kDirectory},  // IO_REPARSE_TAG_CLOUD_7
      {"a OneDrive file online only", kArchive | kReparse | kOffline, 0x9000001A, EntryKind::kFile},
      {"a deduplicated file", kArchive | kReparse, 0x80000013, EntryKind::kFile},  // IO_REPARSE_TAG_DEDUP
      {"a compressed system file", kArchive | kReparse, 0x80000017, EntryKind::kFile},  // IO_REPARSE_TAG_WOF
      {"an app's starter", kArchive | kReparse, 0x8000001B, EntryKind::kFile},  // IO_REPARSE_TAG_APPEXECLINK
      {"a tag without the reparse attribute", kDir, IO_REPARSE_TAG_SYMLINK, EntryKind::kDirectory},
  };
  for (const Case& c : cases) EXPECT_EQ(win::KindOfFound(c.attrs, c.tag), c.kind) << c.what;
}

// Symbolic links as the system lists and follows them. Wine makes no such links
// (CreateSymbolicLinkW succeeds and leaves nothing), nor junctions: there the test is
// skipped.
TEST(ListDirWindows, SymbolicLinksAreListedAsLinksAndFollowed) {
  WorkDir dir;
  std::filesystem::create_directories("d/sub");
  // Lies beside d and so is not in its listing; to-file reaches it by a target that is resolved
  // from d, the link's own directory.
  Put("target.json", "{}");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  ::CreateSymbolicLinkW(L"d\\to-dir", L"sub", SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  ::CreateSymbolicLinkW(L"d\\to-file", L"..\\target.json", kUnprivileged);
  ::CreateSymbolicLinkW(L"d\\dangling", L"nowhere.json", kUnprivileged);
  // Looks for the names themselves, since a success from CreateSymbolicLinkW does not prove a
  // link; without all three the list below could not match.
  if (!PathExists("d\\to-dir") || !PathExists("d\\to-file") || !PathExists("d\\dangling")) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  auto list = ListDir("d");
  ASSERT_THAT(list, IsOk());
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const DirEntry& e : list.value) got.emplace_back(e.name, e.kind);
  // sub and to-dir both carry the directory attribute; KindOfFound looks for a link first, so
  // to-dir is not listed as a directory.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, EntryKind>>{{"dangling", EntryKind::kLink},
                                                                 {"sub", EntryKind::kDirectory},
                                                                 {"to-dir", EntryKind::kLink},
                                                                 {"to-file", EntryKind::kLink}}));
  // CreateFileW opens the target and not the link, so the attributes read are those of sub.
  auto to_dir = FollowLinks("d\\to-dir");
  ASSERT_THAT(to_dir, IsOk());
  EXPECT_EQ(to_dir.value, EntryKind::kDirectory);
  auto to_file = FollowLinks("d\\to-file");
  ASSERT_THAT(to_file, IsOk());
  EXPECT_EQ(to_file.value, EntryKind::kFile);
  // The open fails on the missing nowhere.json, although the link itself exists and was listed
  // above.
  auto dangling = FollowLinks("d\\dangling");
  EXPECT_TRUE(dangling.error.is_not_found()) << dangling.error.message();
}

}  // namespace
}  // namespace platform
