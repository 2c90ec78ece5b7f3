#include "pkg/platform/network_path.h"

#include <gtest/gtest.h>

#include "pkg/testing/work_dir.h"

namespace platform {
namespace {

// A file that is not there yet is judged by its folder; a local folder is no share.
TEST(OnNetworkShare, LocalFilesAndFilesToBe) {
  test::WorkDir dir;
  test::Put("here.sqlite", "");
  EXPECT_FALSE(OnNetworkShare("here.sqlite"));
  EXPECT_FALSE(OnNetworkShare("not-yet/deeper/history.sqlite"));
  EXPECT_FALSE(OnNetworkShare(dir / "history.sqlite"));
}

}  // namespace
}  // namespace platform
