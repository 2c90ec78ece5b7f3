/*
 * Checks the permission bits of the log, its directories and its backups, and whether the gzip
 * program accepts a backup. Each test drives a RotatingFile on a clock that stands still, so the
 * backup's name follows from the clock, and waits for the clean-up before it looks at the
 * compressed file.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "pkg/logging/rotating_file.h"
#include "pkg/testing/log_file.h"
#include "pkg/testing/work_dir.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using namespace test;

int Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<int>(st.st_mode & 07777);
}

// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {"", -1};
  char buf[65536];
  // Reads to the end before pclose: a child with more output than the pipe holds would otherwise
  // not get rid of it.
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  // A child ended by a signal has no exit status; it gives -1, as a failed popen does.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Restores the process's file-creation mask.
struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

TEST(RotatingFilePosix, FilesAreTheOwnersOnlyAndTheDirectoryIsOpen) {
  Umask mask(0);  // so that the modes asked for are the modes seen
  WorkDir dir;
  FakeClock clock(Utc(2024, 3, 5, 7, 8, 9, 123));
  RotatingFileOptions o;
  o.path = dir / "a/logs/fiskarium.log";
  o.max_size = 64;
  o.now = clock.source();
  RotatingFile w(std::move(o));
  ASSERT_TRUE(w.Write(Lines("x", 60)));
  ASSERT_TRUE(w.Write(Lines("y", 60)));  // rotates
  w.WaitForCleanup();
  const fs::path logs = dir.path() / "a" / "logs";
  EXPECT_EQ(Mode(dir.path() / "a"), 0755);
  EXPECT_EQ(Mode(logs), 0755);
  // This is the file made by the rotation, which copies the bits of the one moved away.
  EXPECT_EQ(Mode(logs / "fiskarium.log"), 0600);
  const fs::path backup = logs / ("fiskarium-" + FormatBackupStamp(clock.now()) + ".log.gz");
  EXPECT_EQ(Mode(backup), 0600);
}

TEST(RotatingFilePosix, GunzipReadsABackupBackExactly) {
  WorkDir dir;
  FakeClock clock(Utc(2024, 3, 5, 7, 8, 9, 123));
  RotatingFileOptions o;
  o.path = dir / "logs/fiskarium.log";
  o.max_size = 300'000;
  o.now = clock.source();
  RotatingFile w(std::move(o));
  std::string written;
  for (int i = 0; written.size() < 290'000; ++i) {
    const std::string line = fmt::format("2024/03/05 10:08:{:02d} Строка журнала номер {} <&>\n", i % 60, i);
    ASSERT_TRUE(w.Write(line));
    written += line;
  }
  // The loop stops just past 290,000 bytes, still below the maximum, so the backup holds exactly
  // `written`.
  ASSERT_TRUE(w.Write(Lines("next", 20'000)));  // rotates
  w.WaitForCleanup();
  const std::string backup = Utf8(dir.path() / "logs" / ("fiskarium-" + FormatBackupStamp(clock.now()) + ".log.gz"));
  ASSERT_TRUE(fs::exists(Utf8Path(backup)));
  // popen passes on standard output only, so the error text is redirected into it.
  const auto [tested, test_status] = Shell("gzip -t '" + backup + "' 2>&1");
  EXPECT_EQ(test_status, 0) << tested;
  const auto [content, status] = Shell("gunzip -c '" + backup + "'");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(content == written) << "gunzip gave " << content.size() << " bytes of " << written.size();
}

}  // namespace
}  // namespace logging
