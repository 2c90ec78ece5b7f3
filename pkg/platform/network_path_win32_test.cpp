#include "pkg/platform/network_path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Names that say where they are without asking a server: shares by their form, the
// local drive by its type.
TEST(OnNetworkShare, UncPathsAndLocalDrives) {
  struct Case {
    const char* path;
    bool share;
  } cases[] = {
      {R"(\\server\share\history.sqlite)", true},
      {"//server/share/history.sqlite", true},
      {R"(\\?\UNC\server\share\history.sqlite)", true},
      {R"(C:\fiskarium\history.sqlite)", false},
      {R"(\\?\C:\fiskarium\history.sqlite)", false},
      {R"(\\.\C:\fiskarium\history.sqlite)", false},
      {"history.sqlite", false},  // the working directory: a local drive here
  };
  for (const Case& c : cases) EXPECT_EQ(OnNetworkShare(c.path), c.share) << c.path;
}

}  // namespace
}  // namespace platform
