/*
 * Checks what a file replaced through WriteFileAtomic keeps on Windows: its attributes, its second
 * hard link, and its usability while a reader holds it open. A read-only file is compared with the
 * plain WriteFile instead of with a fixed result, and the last test covers how ListDir and
 * RemoveFile treat symbolic links. Each test makes its WorkDir first, because the relative names
 * given to Put, Slurp and the raw Win32 calls must resolve inside it. A util::Error is true on
 * failure, so EXPECT_FALSE around a write means that it succeeded.
 */
#include <windows.h>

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



TEST(AtomicWriteWindows, AnExistingFileKeepsItsAttributes) {
  struct Case {
    const char* name;
    DWORD attrs;
  } cases[] = {
      {"archive", FILE_ATTRIBUTE_ARCHIVE},
      {"hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    Put("connect.json", "old");
    // If the attributes could not be set, the comparison below would prove nothing, so the test
    // stops here.
    ASSERT_TRUE(::SetFileAttributesW(L"connect.json", c.attrs)) << c.name;
    EXPECT_FALSE(WriteFileAtomic("connect.json", "new")) << c.name;
    EXPECT_EQ(Slurp("connect.json"), "new") << c.name;
    const DWORD attrs = ::GetFileAttributesW(L"connect.json");
    // The archive bit is masked out because Windows sets it by itself when a file is written. The
    // "archive" case therefore expects 0, the "hidden" case FILE_ATTRIBUTE_HIDDEN.
    EXPECT_EQ(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), c.attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY))
        << c.name;
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"}) << c.name;
  }
}

// The link count is 2 here, which sends the write in place. A move would bind a.json to a new file
// and leave "old" under b.json.
TEST(AtomicWriteWindows, AFileWithTwoNamesIsWrittenInPlace) {
  WorkDir dir;
  Put("a.json", "old");
  ASSERT_TRUE(::CreateHardLinkW(L"b.json", L"a.json", nullptr));
  EXPECT_FALSE(WriteFileAtomic("a.json", "both"));
  EXPECT_EQ(Slurp("a.json"), "both");
  EXPECT_EQ(Slurp("b.json"), "both");
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a.json", "b.json"}));
}

TEST(AtomicWriteWindows, AReadOnlyFileFaresAsWithTheInPlaceWrite) {
  // Windows refuses both writes; Wine run by root allows both: the outcome must agree
  WorkDir dir;
  Put("in-place.json", "old");
  Put("atomic.json", "old");
  ASSERT_TRUE(::SetFileAttributesW(L"in-place.json", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(::SetFileAttributesW(L"atomic.json", FILE_ATTRIBUTE_READONLY));
  // True means that the write failed. The plain write serves as the control for the atomic one.
  const bool in_place_failed = static_cast<bool>(WriteFile("in-place.json", "new"));
  const bool atomic_failed = static_cast<bool>(WriteFileAtomic("atomic.json", "new"));
  EXPECT_EQ(atomic_failed, in_place_failed);
  EXPECT_EQ(Slurp("atomic.json"), Slurp("in-place.json"));
  EXPECT_EQ(Slurp("atomic.json"), in_place_failed ? "old" : "new");
  // The read-only bit must survive whether the write was refused or allowed.
  EXPECT_EQ(::GetFileAttributesW(L"atomic.json") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"atomic.json", "in-place.json"}));
  ::SetFileAttributesW(L"in-place.json", FILE_ATTRIBUTE_NORMAL);  // so that the directory can be removed
  ::SetFileAttributesW(L"atomic.json", FILE_ATTRIBUTE_NORMAL);
}

TEST(AtomicWriteWindows, AFileOpenForReadingIsStillReplaced) {
  WorkDir dir;
  Put("f.json", "old");
  // as an editor or a viewer keeps it open: reading, sharing reads, writes and deletes
  HANDLE h = ::CreateFileW(L"f.json", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The result is kept so that the handle can be closed before the checks; it has to be open only
  // during the write.
  const util::Error err = WriteFileAtomic("f.json", "new");
  ::CloseHandle(h);
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(Slurp("f.json"), "new");
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"f.json"});
}

// Symbolic links are entries of their own: never directories, and removed without
// their targets. Wine makes no such links (CreateSymbolicLinkW succeeds and leaves
// nothing); there the test is skipped, and the end-to-end suite shows how the program
// fares with a Unix link under Wine.
TEST(ListDirWindows, LinksAreNoDirectoriesAndGoWithoutTheirTargets) {
  WorkDir dir;
  std::filesystem::create_directories("d/sub");
  Put("d/sub/inside.json", "kept");
  Put("target.json", "kept too");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  ::CreateSymbolicLinkW(L"d\\to-dir.json", L"sub", SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  ::CreateSymbolicLinkW(L"d\\to-file.json", L"..\\target.json", kUnprivileged);
  // The links are looked for by name because a reported success does not prove that they were
  // made.
  if (!PathExists("d\\to-dir.json") || !PathExists("d\\to-file.json")) {
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  auto list = ListDir("d");
  ASSERT_THAT(list, IsOk());
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const DirEntry& e : list.value) got.emplace_back(e.name, e.kind);
  // The order counts as well as the kinds, and to-dir.json must be kLink although it points at a
  // directory.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, EntryKind>>{
                     {"sub", EntryKind::kDirectory}, {"to-dir.json", EntryKind::kLink}, {"to-file.json", EntryKind::kLink}}));
  EXPECT_THAT(RemoveFile("d\\to-dir.json"), IsOk());
  EXPECT_THAT(RemoveFile("d\\to-file.json"), IsOk());
  // This entry is a directory without a reparse point, so RemoveFile passes it to DeleteFileW,
  // which refuses directories.
  EXPECT_TRUE(RemoveFile("d\\sub")) << "a directory is no file";
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"d", "d/sub", "d/sub/inside.json", "target.json"}));
  EXPECT_EQ(Slurp("d/sub/inside.json"), "kept");
  EXPECT_EQ(Slurp("target.json"), "kept too");
}

}  // namespace
}  // namespace platform
