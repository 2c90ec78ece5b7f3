/*
 * Checks the directory-based port listing against real entries in a temporary directory. The
 * fixture creates that directory and removes it together with the environment variable, so no test
 * sees the state of another. One test goes through entry names and kinds, the other through the
 * ways the directory can be absent or unusable.
 */
#include "pkg/platform/serial_ports.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pkg/testing/matchers.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test::IsOk;

class SerialPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/fisk-dosdevices-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ::unsetenv("FISKARIUM_DOSDEVICES");
    // With an error_code, remove_all reports a failed removal there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(SerialPortsTest, ListsTheComEntriesInAscendingNumberOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> links;  // entries made as symbolic links to /dev/null
    std::vector<std::string> others;  // entries made as plain files or directories (ending in /)
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"empty directory", {}, {}, {}},
      {"numbers, not names, decide the order", {"com10", "com2", "com1", "com33"}, {}, {"COM1", "COM2", "COM10", "COM33"}},
      {"other shapes are no ports",
       {"com3", "lpt1", "COM4", "com", "com0", "com05", "com6x", "com-7", "com+8", "acom9", "c:"},
       {},
       {"COM3"}},
      {"dangling links, files and directories count", {"com4"}, {"com2", "com9/"}, {"COM2", "COM4", "COM9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, or entries of the case before would show up in its
    // list.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // The link's target is not created here, so the port has to be listed from the entry's name
    // alone.
    for (const std::string& l : c.links) fs::create_symlink("/nonexistent/ttyS" + l, dir_ / l);
    for (const std::string& o : c.others) {
      if (o.back() == '/') {
        // The final slash only marks a directory and is cut off: "com9/" creates com9.
        fs::create_directory(dir_ / o.substr(0, o.size() - 1));
      } else {
        std::ofstream(dir_ / o) << "x";
      }
    }
    ::setenv("FISKARIUM_DOSDEVICES", dir_.c_str(), 1);
    auto ports = ListSerialPorts();
    ASSERT_THAT(ports, IsOk());
    EXPECT_EQ(ports.value, c.want);
  }
}

TEST_F(SerialPortsTest, NoDirectoryMeansNoPortsAndAnUnreadableOneIsAnError) {
  ::unsetenv("FISKARIUM_DOSDEVICES");
  auto unset = ListSerialPorts();
  EXPECT_THAT(unset, IsOk());
  EXPECT_TRUE(unset.value.empty());

  ::setenv("FISKARIUM_DOSDEVICES", "", 1);
  auto empty = ListSerialPorts();
  EXPECT_THAT(empty, IsOk());
  EXPECT_TRUE(empty.value.empty());

  ::setenv("FISKARIUM_DOSDEVICES", (dir_ / "missing").c_str(), 1);
  auto missing = ListSerialPorts();
  EXPECT_THAT(missing, IsOk());
  EXPECT_TRUE(missing.value.empty());

  // Opening a plain file as a directory fails with ENOTDIR whatever the user's rights, so the
  // error path is reached for root as well.
  std::ofstream(dir_ / "file") << "x";
  ::setenv("FISKARIUM_DOSDEVICES", (dir_ / "file").c_str(), 1);
  auto not_dir = ListSerialPorts();
  ASSERT_TRUE(not_dir.error);
  EXPECT_TRUE(not_dir.value.empty());
  EXPECT_EQ(not_dir.error.message(), std::string("Could not enumerate serial ports: ") + std::strerror(ENOTDIR));
}

}  // namespace
}  // namespace platform
