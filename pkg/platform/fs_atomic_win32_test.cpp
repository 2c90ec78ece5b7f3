#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/platform/fs.h"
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
    ASSERT_TRUE(::SetFileAttributesW(L"connect.json", c.attrs)) << c.name;
    EXPECT_FALSE(WriteFileAtomic("connect.json", "new")) << c.name;
    EXPECT_EQ(Slurp("connect.json"), "new") << c.name;
    const DWORD attrs = ::GetFileAttributesW(L"connect.json");
    EXPECT_EQ(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), c.attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY))
        << c.name;
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"connect.json"}) << c.name;
  }
}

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
  const bool in_place_failed = static_cast<bool>(WriteFile("in-place.json", "new"));
  const bool atomic_failed = static_cast<bool>(WriteFileAtomic("atomic.json", "new"));
  EXPECT_EQ(atomic_failed, in_place_failed);
  EXPECT_EQ(Slurp("atomic.json"), Slurp("in-place.json"));
  EXPECT_EQ(Slurp("atomic.json"), in_place_failed ? "old" : "new");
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
  const util::Error err = WriteFileAtomic("f.json", "new");
  ::CloseHandle(h);
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(Slurp("f.json"), "new");
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"f.json"});
}

}  // namespace
}  // namespace platform
