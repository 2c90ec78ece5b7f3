// The log file: a size-rotating line writer with gzip-compressed backups.
//
// Lines are appended to one active file (logs/fiskarium.log). The file is opened at
// the first line (created with its directory when missing, the file readable and
// writable by its owner only) and stays open. Before a line would take it past the
// maximum size, the active file is moved to a backup name with the UTC time of the
// rotation,
//
//   fiskarium-2024-03-05T07-08-09.123.log   (compressed: ...123.log.gz)
//
// and a new, empty active file with the same permission bits takes its place (an
// administrator who opened the log to a reader keeps that). A backup name is never reused: when
// two rotations fall in one millisecond, the later one takes the next free
// millisecond. A line longer than the maximum size is never written.
//
// A background clean-up, started by the first line and after each rotation (one at a
// time per writer), works on backups only: it removes backups beyond the newest
// `max_backups` (a backup and its .gz count as one; newest by the time stamp in the
// name) and those older than `max_age_days`, and gzips every remaining uncompressed
// backup. A compressed copy is written under a temporary name
// (<backup>.gz.tmp-<process id>), flushed to disk and renamed to <backup>.gz; only
// then is the uncompressed backup removed. A clean-up cut off by the end of the
// process therefore loses nothing, and the next one finishes the work (a leftover
// temporary beside a finished .gz, or without its backup, is removed). Names that are
// not backups of this log (the active file, fiskarium.log.bak, notes.txt, ...) are
// never touched.
//
// Failures (opening, rotating, writing, compressing, removing) are not reported: the
// line concerned is refused and the next line tries again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/logging/log.h"
#include "pkg/platform/fs.h"

namespace logging {

using SystemTime = std::chrono::system_clock::time_point;
using TimeSource = std::function<SystemTime()>;
// Backup time stamps: milliseconds since 1970 in UTC (wide enough for any stamp).
using StampTime = std::chrono::sys_time<std::chrono::milliseconds>;

struct RotatingFileOptions {
  std::string path;                       // the active file, e.g. logs/fiskarium.log
  int64_t max_size = 5 * 1024 * 1024;     // bytes
  int max_backups = 10;                   // kept backups (at least 1)
  int max_age_days = 7;                   // 0 or less means 7
  TimeSource now;                         // the clock; the system clock when empty
};

// The parts of a backup name this log's clean-up recognises.
struct BackupName {
  enum class Kind { kPlain, kCompressed, kTemporary };
  std::string stamp;  // "2024-03-05T07-08-09.123"
  StampTime time;     // the stamp as a UTC time
  Kind kind = Kind::kPlain;
};

// "2024-03-05T07-08-09.123" for a UTC time.
std::string FormatBackupStamp(StampTime time);

// The name's parts when `name` is a backup of the log file named `base` + `ext`
// ("fiskarium", ".log"): base-STAMP.ext, base-STAMP.ext.gz or a clean-up's temporary
// base-STAMP.ext.gz.tmp-DIGITS, the stamp a valid date and time. Otherwise none.
std::optional<BackupName> ParseBackupName(std::string_view name, std::string_view base, std::string_view ext);

// One pass of the clean-up over the backups of `log_path` (see above), done now in the
// calling thread. Every failure is skipped.
void CleanUpBackups(const std::string& log_path, int max_backups, int max_age_days, SystemTime now);

// Compresses `source` into the gzip file `target` (created with mode 0600, or emptied)
// and flushes it to disk before closing it.
util::Error GzipFile(const std::string& source, const std::string& target);

class RotatingFile final : public LineWriter {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  // Does not wait for a running clean-up: the clean-up keeps what it needs alive.
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends one whole line; false when it was not written.
  bool Write(std::string_view line) override;

  // The settings in force (defaults filled in).
  const RotatingFileOptions& options() const { return options_; }

  // Blocks until no clean-up is running or asked for (tests and measurements).
  void WaitForCleanup();

 private:
  struct Cleaner;

  // Opens the active file, made with `perm` when missing.
  bool OpenLocked(int perm);
  bool RotateLocked();
  SystemTime Now() const;

  const RotatingFileOptions options_;
  const std::string dir_;
  const std::shared_ptr<Cleaner> cleaner_;
  std::mutex mu_;
  platform::File file_;
  int64_t size_ = 0;
  bool started_ = false;
  std::optional<StampTime> last_stamp_;  // the latest backup stamp this writer made
};

}  // namespace logging
