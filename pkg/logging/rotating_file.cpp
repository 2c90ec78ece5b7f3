#include "pkg/logging/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "pkg/platform/list_dir.h"
#include "pkg/platform/process.h"

namespace logging {
namespace {

using std::chrono::milliseconds;

constexpr int kDefaultMaxAgeDays = 7;
constexpr int kFirstFilePerm = 0600;  // a log file made when none was there
constexpr size_t kStampLength = 23;  // 2024-03-05T07-08-09.123
constexpr std::string_view kCompressed = ".gz";
constexpr std::string_view kTemporary = ".gz.tmp-";

// The active file's name split at its last dot: "fiskarium" and ".log".
struct LogName {
  std::string dir;
  std::string base;
  std::string ext;
};

LogName SplitLogPath(const std::string& path) {
  LogName n;
  n.dir = platform::DirName(path);
  const std::string name = platform::BaseName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    n.base = name;
  } else {
    n.base = name.substr(0, dot);
    n.ext = name.substr(dot);
  }
  return n;
}

std::string InDir(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : platform::JoinPath(dir, name);
}

std::string BackupFileName(const LogName& n, std::string_view stamp) {
  std::string out = n.base;
  out += '-';
  out += stamp;
  out += n.ext;
  return out;
}

StampTime ToStamp(SystemTime t) { return std::chrono::floor<milliseconds>(t); }

int Digits(std::string_view s, size_t pos, size_t count) {
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::optional<StampTime> ParseStamp(std::string_view s) {
  using namespace std::chrono;
  if (s.size() != kStampLength) return std::nullopt;
  for (size_t pos : {4u, 7u, 13u, 16u}) {
    if (s[pos] != '-') return std::nullopt;
  }
  if (s[10] != 'T' || s[19] != '.') return std::nullopt;
  const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), se = Digits(s, 17, 2), ms = Digits(s, 20, 3);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || se < 0 || ms < 0) return std::nullopt;
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return StampTime(sys_days(ymd)) + hours{h} + minutes{mi} + seconds{se} + milliseconds{ms};
}

// Owns a deflate stream.
class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (ready_) ::deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool Init() {
    // 15 window bits + 16: a gzip wrapper instead of zlib's own.
    ready_ = ::deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_;
  }
  z_stream* get() { return &zs_; }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

struct Group {
  StampTime time{};
  std::string plain;               // file names in the directory, empty when absent
  std::string compressed;
  std::vector<std::string> temporaries;
};

void RemoveGroup(const std::string& dir, const Group& g) {
  // Partial copies first, the backup itself last: a cut-off removal leaves at worst a
  // backup that the next clean-up handles.
  for (const std::string& t : g.temporaries) (void)platform::RemoveFile(InDir(dir, t));
  if (!g.compressed.empty()) (void)platform::RemoveFile(InDir(dir, g.compressed));
  if (!g.plain.empty()) (void)platform::RemoveFile(InDir(dir, g.plain));
}

void CompressGroup(const std::string& dir, const Group& g, unsigned long pid) {
  const std::string plain = InDir(dir, g.plain);
  const std::string target = plain + std::string(kCompressed);
  const std::string temporary = fmt::format("{}{}{}", plain, kTemporary, pid);
  if (GzipFile(plain, temporary) || platform::RenameFile(temporary, target, /*replace=*/true)) {
    (void)platform::RemoveFile(temporary);
    return;
  }
  // The rename must be on disk before the only other copy goes.
  if (platform::SyncDir(dir.empty() ? "." : dir)) return;
  (void)platform::RemoveFile(plain);
  for (const std::string& t : g.temporaries) {
    if (InDir(dir, t) != temporary) (void)platform::RemoveFile(InDir(dir, t));
  }
}

}  // namespace

std::string FormatBackupStamp(StampTime time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{time - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

std::optional<BackupName> ParseBackupName(std::string_view name, std::string_view base, std::string_view ext) {
  if (name.size() < base.size() + 1 + kStampLength + ext.size()) return std::nullopt;
  if (name.substr(0, base.size()) != base || name[base.size()] != '-') return std::nullopt;
  name.remove_prefix(base.size() + 1);
  const std::optional<StampTime> time = ParseStamp(name.substr(0, kStampLength));
  if (!time) return std::nullopt;
  BackupName out;
  out.stamp = std::string(name.substr(0, kStampLength));
  out.time = *time;
  name.remove_prefix(kStampLength);
  if (name.substr(0, ext.size()) != ext) return std::nullopt;
  name.remove_prefix(ext.size());
  if (name.empty()) {
    out.kind = BackupName::Kind::kPlain;
  } else if (name == kCompressed) {
    out.kind = BackupName::Kind::kCompressed;
  } else if (name.size() > kTemporary.size() && name.substr(0, kTemporary.size()) == kTemporary &&
             std::all_of(name.begin() + kTemporary.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out.kind = BackupName::Kind::kTemporary;
  } else {
    return std::nullopt;
  }
  return out;
}

util::Error GzipFile(const std::string& source, const std::string& target) {
  auto in = platform::File::Open(source, platform::File::Mode::kRead);
  if (in.error) return in.error;
  auto out = platform::File::Open(target, platform::File::Mode::kTruncate, 0600);
  if (out.error) return out.error;
  Deflater deflater;
  if (!deflater.Init()) return util::Errorf("gzip {}: zlib could not start", source);
  z_stream* zs = deflater.get();
  std::vector<char> inbuf(64 * 1024), outbuf(64 * 1024);
  for (bool finished = false; !finished;) {
    auto n = in.value.Read(inbuf.data(), inbuf.size());
    if (n.error) return n.error;
    const int flush = n.value == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs->next_in = reinterpret_cast<Bytef*>(inbuf.data());
    zs->avail_in = static_cast<uInt>(n.value);
    do {
      zs->next_out = reinterpret_cast<Bytef*>(outbuf.data());
      zs->avail_out = static_cast<uInt>(outbuf.size());
      const int rc = ::deflate(zs, flush);
      if (rc == Z_STREAM_ERROR) return util::Errorf("gzip {}: zlib failed", source);
      const size_t produced = outbuf.size() - zs->avail_out;
      if (auto err = out.value.Write(std::string_view(outbuf.data(), produced))) return err;
      finished = rc == Z_STREAM_END;
    } while (zs->avail_out == 0 && !finished);
    if (flush == Z_FINISH && !finished) return util::Errorf("gzip {}: zlib did not finish", source);
  }
  if (auto err = out.value.Sync()) return err;
  return out.value.Close();
}

void CleanUpBackups(const std::string& log_path, int max_backups, int max_age_days, SystemTime now) {
  const LogName log = SplitLogPath(log_path);
  auto entries = platform::ListDir(log.dir.empty() ? "." : log.dir);
  if (entries.error) return;

  std::map<std::string, Group> groups;  // by stamp
  for (const platform::DirEntry& e : entries.value) {
    if (e.kind == platform::EntryKind::kDirectory) continue;
    const std::optional<BackupName> b = ParseBackupName(e.name, log.base, log.ext);
    if (!b) continue;
    Group& g = groups[b->stamp];
    g.time = b->time;
    switch (b->kind) {
      case BackupName::Kind::kPlain: g.plain = e.name; break;
      case BackupName::Kind::kCompressed: g.compressed = e.name; break;
      case BackupName::Kind::kTemporary: g.temporaries.push_back(e.name); break;
    }
  }

  std::vector<const Group*> backups;  // newest first
  for (auto& [stamp, g] : groups) {
    if (g.plain.empty() && g.compressed.empty()) {
      RemoveGroup(log.dir, g);  // partial copies whose backup is gone
      continue;
    }
    backups.push_back(&g);
  }
  std::sort(backups.begin(), backups.end(), [](const Group* a, const Group* b) { return a->time > b->time; });

  const int days = max_age_days > 0 ? max_age_days : kDefaultMaxAgeDays;
  const StampTime oldest = ToStamp(now) - std::chrono::days{days};
  const unsigned long pid = platform::ProcessId();
  // Removals first: they are quick, so that even a run that ends soon after its
  // first line gets them done; then the slow compression, newest backup first.
  std::vector<const Group*> kept;
  for (const Group* g : backups) {
    if (static_cast<int>(kept.size()) >= max_backups || g->time < oldest) {
      RemoveGroup(log.dir, *g);
    } else {
      kept.push_back(g);
    }
  }
  for (const Group* g : kept) {
    if (!g->plain.empty()) {
      CompressGroup(log.dir, *g, pid);
    } else {
      // Compressed already: a temporary beside it is a copy nobody will finish.
      for (const std::string& t : g->temporaries) (void)platform::RemoveFile(InDir(log.dir, t));
    }
  }
}

// RotatingFile -----------------------------------------------------------------------

// The clean-up's own state. Shared with the clean-up thread, so that neither the
// writer's end nor the process's end can pull it from under the thread.
struct RotatingFile::Cleaner {
  std::string path;
  int max_backups = 0;
  int max_age_days = 0;
  TimeSource now;

  std::mutex mu;
  std::condition_variable idle;
  bool running = false;
  bool pending = false;

  static void Request(const std::shared_ptr<Cleaner>& c) {
    {
      std::lock_guard<std::mutex> lock(c->mu);
      if (c->running) {
        c->pending = true;  // the running pass goes round once more
        return;
      }
      c->running = true;
    }
    try {
      std::thread([c] { Run(c); }).detach();
    } catch (...) {
      // No thread to be had: no clean-up this time; the next request tries again.
      std::lock_guard<std::mutex> lock(c->mu);
      c->running = false;
      c->pending = false;
      c->idle.notify_all();
    }
  }

  static void Run(const std::shared_ptr<Cleaner>& c) {
    for (;;) {
      try {
        CleanUpBackups(c->path, c->max_backups, c->max_age_days, c->now());
      } catch (...) {
        // out of memory: this pass is dropped
      }
      std::lock_guard<std::mutex> lock(c->mu);
      if (c->pending) {
        c->pending = false;
        continue;
      }
      c->running = false;
      c->idle.notify_all();
      return;
    }
  }
};

namespace {
TimeSource OrSystemClock(TimeSource now) {
  if (now) return now;
  return [] { return std::chrono::system_clock::now(); };
}
}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options)
    : options_([&] {
        options.now = OrSystemClock(std::move(options.now));
        if (options.max_age_days <= 0) options.max_age_days = kDefaultMaxAgeDays;
        if (options.max_backups < 1) options.max_backups = 1;
        return std::move(options);
      }()),
      dir_(platform::DirName(options_.path)),
      cleaner_(std::make_shared<Cleaner>()) {
  cleaner_->path = options_.path;
  cleaner_->max_backups = options_.max_backups;
  cleaner_->max_age_days = options_.max_age_days;
  cleaner_->now = options_.now;
}

RotatingFile::~RotatingFile() = default;

SystemTime RotatingFile::Now() const { return options_.now(); }

bool RotatingFile::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_) {
    started_ = true;
    Cleaner::Request(cleaner_);
  }
  const int64_t length = static_cast<int64_t>(line.size());
  if (length > options_.max_size) return false;
  if (!file_.is_open() && !OpenLocked(kFirstFilePerm)) return false;
  if (size_ + length > options_.max_size) {
    // When the move fails the old file is open again and the line is refused; a file
    // that vanished meanwhile was made anew and takes it.
    (void)RotateLocked();
    if (!file_.is_open() || size_ + length > options_.max_size) return false;
  }
  if (file_.Write(line)) {
    // The size is unknown now: it is read again when the file is reopened.
    (void)file_.Close();
    return false;
  }
  size_ += length;
  return true;
}

bool RotatingFile::OpenLocked(int perm) {
  if (!dir_.empty()) (void)platform::MakeDirs(dir_, 0755);
  auto f = platform::File::Open(options_.path, platform::File::Mode::kAppend, perm);
  if (f.error) return false;
  auto size = f.value.Size();
  if (size.error) return false;
  file_ = std::move(f.value);
  size_ = size.value;
  return true;
}

bool RotatingFile::RotateLocked() {
  const util::Result<int> perm = file_.Permissions();
  (void)file_.Close();
  const LogName log = SplitLogPath(options_.path);
  StampTime stamp = ToStamp(Now());
  // Backup names follow one another even if the clock steps back or two rotations
  // fall in one millisecond; an existing backup is never replaced.
  if (last_stamp_ && stamp <= *last_stamp_) stamp = *last_stamp_ + milliseconds{1};
  bool moved = false;
  for (int attempt = 0; attempt < 1000; ++attempt, stamp += milliseconds{1}) {
    const std::string backup = InDir(log.dir, BackupFileName(log, FormatBackupStamp(stamp)));
    if (platform::PathExists(backup) || platform::PathExists(backup + std::string(kCompressed))) continue;
    if (!platform::RenameFile(options_.path, backup, /*replace=*/false)) {
      moved = true;
      last_stamp_ = stamp;
      break;
    }
    if (!platform::PathExists(backup)) break;  // not a name clash: give up this time
  }
  if (!moved || perm.error) {
    (void)OpenLocked(kFirstFilePerm);
    return moved;
  }
  // The new file gets the old one's bits exactly, whatever the file-creation mask.
  if (OpenLocked(perm.value)) (void)file_.SetPermissions(perm.value);
  Cleaner::Request(cleaner_);
  return true;
}

void RotatingFile::WaitForCleanup() {
  std::unique_lock<std::mutex> lock(cleaner_->mu);
  cleaner_->idle.wait(lock, [this] { return !cleaner_->running && !cleaner_->pending; });
}

}  // namespace logging
