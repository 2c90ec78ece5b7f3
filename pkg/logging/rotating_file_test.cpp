/*
 * Tests the rotating log file from its parts up to the whole: backup names, gzip compression, the
 * writer with its rotations, and the clean-up. The writer tests go through Writer, whose clock
 * moves only when a test moves it, so the stamp of each backup can be worked out beforehand. The
 * clean-up tests mostly lay out a directory with Backups and call CleanUpBackups in their own
 * thread, so nothing has to be waited for. Where a RotatingFile runs the clean-up in the
 * background, WaitForCleanup has to come before the backups are examined.
 */
#include "pkg/logging/rotating_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "pkg/platform/process.h"
#include "pkg/testing/log_file.h"
#include "pkg/testing/work_dir.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using namespace test;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;

// The plain backup's name for a stamp; tests append ".gz" or a temporary's suffix themselves. It
// relies on FormatBackupStamp, which the next test checks against independently formatted text.
std::string Backup(StampTime t) { return "fiskarium-" + FormatBackupStamp(t) + ".log"; }

// Backup names ------------------------------------------------------------------------

TEST(BackupName, StampIsUtcCalendarTimeWithMilliseconds) {
  // The dates sit at edges: a leap day, a year's last millisecond, 1 March of 2100 (not a leap
  // year) and a time before 1970. The last one, 1969-12-31 23:59:59.001, is -999 ms; rounding down
  // to whole days gives day -1 and a time of day of 86,399,001 ms, where rounding toward zero
  // would give day 0 and a negative time.
  struct Case {
    int y;
    unsigned mo, d;
    int h, mi, s, ms;
  } cases[] = {
      {2024, 3, 5, 7, 8, 9, 123},  {1970, 1, 1, 0, 0, 0, 0},     {1999, 12, 31, 23, 59, 59, 999},
      {2024, 2, 29, 12, 0, 0, 7},  {1969, 12, 31, 23, 59, 59, 1}, {2100, 3, 1, 0, 0, 0, 50},
  };
  for (const Case& c : cases) {
    const std::string want = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}", c.y, c.mo, c.d, c.h, c.mi,
                                         c.s, c.ms);
    const StampTime t = Utc(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    EXPECT_EQ(FormatBackupStamp(t), want);
    // Both finished forms have to give back the same stamp and time; only the kind differs.
    for (const char* suffix : {"", ".gz"}) {
      const auto parsed = ParseBackupName("fiskarium-" + want + ".log" + suffix, "fiskarium", ".log");
      ASSERT_TRUE(parsed.has_value()) << want << suffix;
      EXPECT_EQ(parsed->stamp, want);
      EXPECT_EQ(parsed->time, t) << want;
      EXPECT_EQ(parsed->kind, *suffix ? BackupName::Kind::kCompressed : BackupName::Kind::kPlain);
    }
  }
  // A literal, so that a mistake shared by the format string above and the one under test would
  // still show.
  EXPECT_EQ(FormatBackupStamp(Utc(2024, 3, 5, 7, 8, 9, 123)), "2024-03-05T07-08-09.123");
}

TEST(BackupName, OnlyThisLogsBackupsAreRecognised) {
  // Each refused name breaks one rule. With ".1234" the first 23 characters are a valid stamp, but
  // the rest, "4.log", does not begin with the extension. With ".12" the name is one character too
  // short. "+024" is refused because Digits takes nothing but 0 to 9, and a second of 60 because
  // leap seconds are not accepted. A temporary needs at least one digit after the dash.
  struct Case {
    const char* name;
    std::optional<BackupName::Kind> want;
  } cases[] = {
      {"fiskarium-2024-03-05T07-08-09.123.log", BackupName::Kind::kPlain},
      {"fiskarium-2024-03-05T07-08-09.123.log.gz", BackupName::Kind::kCompressed},
      {"fiskarium-2024-03-05T07-08-09.123.log.gz.tmp-4711", BackupName::Kind::kTemporary},
      {"fiskarium.log", std::nullopt},
      {"fiskarium.log.bak", std::nullopt},
      {"notes.txt", std::nullopt},
      {"fiskarium-2024-03-05T07-08-09.123.log.bak", std::nullopt},
      {"fiskarium-2024-03-05T07-08-09.123.log.gz.tmp-", std::nullopt},
      {"fiskarium-2024-03-05T07-08-09.123.log.gz.tmp-12a", std::nullopt},
      {"fiskarium-2024-03-05T07-08-09.123.log.gz.gz", std::nullopt},
      {"fiskarium-2024-03-05T07-08-09.123.txt", std::nullopt},
      {"fiskarium-2024-03-05T07-08-09.12.log", std::nullopt},
      {"fiskarium-2024-03-05T07-08-09.1234.log", std::nullopt},
      {"fiskarium-2024-03-05 07-08-09.123.log", std::nullopt},
      {"fiskarium-2024-03-05T07:08:09.123.log", std::nullopt},
      {"fiskarium-2024-13-05T07-08-09.123.log", std::nullopt},  // month 13
      {"fiskarium-2023-02-29T07-08-09.123.log", std::nullopt},  // no such day
      {"fiskarium-2024-03-05T24-00-00.000.log", std::nullopt},
      {"fiskarium-2024-03-05T23-60-00.000.log", std::nullopt},
      {"fiskarium-2024-03-05T23-59-60.000.log", std::nullopt},
      {"fiskarium-2024-03-05T07-08-0x.123.log", std::nullopt},
      {"fiskarium-+024-03-05T07-08-09.123.log", std::nullopt},
      {"Fiskarium-2024-03-05T07-08-09.123.log", std::nullopt},
      {"other-2024-03-05T07-08-09.123.log", std::nullopt},
      {"fiskarium2024-03-05T07-08-09.123.log", std::nullopt},
      {"xfiskarium-2024-03-05T07-08-09.123.log", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ParseBackupName(c.name, "fiskarium", ".log");
    // An ASSERT, because *c.want below may be read only when both sides agree that there is a
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->kind, *c.want) << c.name;
    }
  }
}

// Compression --------------------------------------------------------------------------

TEST(Gzip, ReadsBackExactly) {
  std::string noise;
  // A linear congruential generator with a fixed start, so each run compresses the same bytes. The
  // unsigned product wraps modulo 2^32 by design, and the top byte is used because the low bits of
  // such a generator repeat after a short period.
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>(x >> 24);
  }
  // The sizes aim at GzipFile's 64 KiB buffers. Empty input goes to Z_FINISH on the first read;
  // 1,000,000 bytes need at least 16 reads; noise comes out about as long as it went in, so it can
  // fill the output buffer and send the inner loop round again. Zero bytes would be lost by code
  // that treats the data as a C string.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one line", "2024/03/05 10:08:09 Логирование настроено.\n"},
      {"several buffers of text", Lines("text", 1'000'000)},
      {"incompressible bytes", noise},
      {"zero bytes", std::string(200'000, '\0')},
  };
  WorkDir dir;
  for (const auto& [what, content] : cases) {
    Put(dir.path() / "in", content);
    // An Error is true when something failed, so false means success here. The cases share one
    // target, so each later one also overwrites the file of the case before.
    ASSERT_FALSE(GzipFile(dir / "in", dir / "out.gz")) << what;
    const std::optional<std::string> back = Gunzip(Slurp(dir.path() / "out.gz").value_or(""));
    ASSERT_TRUE(back.has_value()) << what;
    // Compared inside EXPECT_TRUE, so that a failure does not print up to a megabyte of content.
    EXPECT_TRUE(*back == content) << what;
  }
  // A shorter source over an earlier, longer target leaves no tail of the old one.
  Put(dir.path() / "in", "short\n");
  ASSERT_FALSE(GzipFile(dir / "in", dir / "out.gz"));
  EXPECT_EQ(Gunzip(Slurp(dir.path() / "out.gz").value_or("")), std::optional<std::string>("short\n"));
}

TEST(Gzip, MissingSourceFailsAndMakesNoTarget) {
  WorkDir dir;
  // GzipFile opens the source before the target, so a missing source returns before the target is
  // created.
  const util::Error err = GzipFile(dir / "absent.log", dir / "absent.log.gz");
  EXPECT_TRUE(err.is_not_found()) << err.message();
  EXPECT_FALSE(fs::exists(dir.path() / "absent.log.gz"));
}

// Writing and rotating -------------------------------------------------------------------

struct Writer {
  // A RotatingFile in a directory of its own, on a clock that starts at a fixed time. Members are
  // destroyed in reverse order, so `file` goes before the clock and the directory it was given.
  WorkDir dir;
  FakeClock clock{Utc(2024, 3, 5, 7, 8, 9, 123)};
  std::unique_ptr<RotatingFile> file;

  explicit Writer(int64_t max_size, int max_backups = 10) {
    RotatingFileOptions o;
    o.path = dir / "logs" + std::string(1, platform::kPathSeparator) + "fiskarium.log";
    o.max_size = max_size;
    o.max_backups = max_backups;
    o.max_age_days = 7;
    o.now = clock.source();
    file = std::make_unique<RotatingFile>(std::move(o));
  }
  ~Writer() {
    // The RotatingFile's destructor does not wait for its clean-up thread, so the wait is here,
    // while the directory and the clock still exist.
    if (file) file->WaitForCleanup();
  }
  fs::path logs() const { return dir.path() / "logs"; }
  // A missing file reads as empty, so a test that must tell the two apart has to look at the
  // directory as well.
  std::string active() const { return Slurp(logs() / "fiskarium.log").value_or(""); }
  // Every backup's content by name (compressed ones read back), after the clean-up.
  std::map<std::string, std::string> backups() {
    // Without the wait the clean-up could rename or remove files between the listing and the
    // reading.
    file->WaitForCleanup();
    std::map<std::string, std::string> out;
    // A writer whose only line was refused for its length has never made the directory.
    if (!fs::exists(logs())) return out;
    for (const std::string& name : Names(logs())) {
      const auto b = ParseBackupName(name, "fiskarium", ".log");
      if (!b) continue;
      std::string content = Slurp(logs() / name).value_or("");
      if (b->kind == BackupName::Kind::kCompressed) content = Gunzip(content).value_or("<broken>");
      // The key is the plain name whatever the form, so tests can compare with Backup(t) without
      // knowing whether the file was compressed.
      out["fiskarium-" + b->stamp + ".log"] = content;
    }
    return out;
  }
};

TEST(RotatingFile, OpensNothingBeforeTheFirstLine) {
  Writer w(100);
  // The constructor only stores settings; the directory and the file come with the first Write.
  EXPECT_FALSE(fs::exists(w.logs()));
  EXPECT_TRUE(w.file->Write("first\n"));
  EXPECT_EQ(w.active(), "first\n");
  EXPECT_EQ(Names(w.logs()), std::set<std::string>{"fiskarium.log"});
}

TEST(RotatingFile, RotatesOnlyWhenALineWouldPassTheMaximum) {
  constexpr int64_t kMax = 100;
  // A rotation needs the sum to exceed the maximum: 60 + 40 = 100 still fits, 61 + 40 = 101 does
  // not. A line of 101 bytes is refused by its length alone, before the file is opened or rotated,
  // so it must not push out what is already there.
  struct Case {
    const char* what;
    size_t before;  // bytes already in the file
    size_t line;    // length of the next line
    bool written;
    bool rotated;
  } cases[] = {
      {"fills the file exactly", 60, 40, true, false},
      {"one byte past", 61, 40, true, true},
      {"a maximum line into an empty file", 0, kMax, true, false},
      {"a maximum line after one byte", 1, kMax, true, true},
      {"longer than the maximum", 0, kMax + 1, false, false},
      {"longer than the maximum, file not empty", 50, kMax + 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w(kMax);
    const std::string first = Lines("a", c.before);
    // With nothing to write beforehand the file is not even created, so the line under test is the
    // writer's first.
    if (c.before > 0) {
      ASSERT_TRUE(w.file->Write(first));
    }
    const std::string line = Lines("b", c.line);
    EXPECT_EQ(w.file->Write(line), c.written);
    const auto backups = w.backups();
    if (c.rotated) {
      ASSERT_EQ(backups.size(), 1u);
      // The clock has not moved and no earlier stamp exists, so the first rotation takes the
      // current time unchanged.
      EXPECT_EQ(backups.begin()->first, Backup(w.clock.now()));
      EXPECT_EQ(backups.begin()->second, first);
      EXPECT_EQ(w.active(), line);
    } else {
      EXPECT_TRUE(backups.empty());
      EXPECT_EQ(w.active(), first + (c.written ? line : ""));
    }
  }
}

TEST(RotatingFile, ExistingOversizedFileIsRotatedByTheFirstLine) {
  Writer w(1000);
  fs::create_directories(w.logs());
  // 995 bytes are within the maximum, but with the 9 of the new line they make 1004. The writer
  // can know this only by reading the size of the file it finds when it opens it.
  const std::string old = Lines("old", 995);
  Put(w.logs() / "fiskarium.log", old);
  ASSERT_TRUE(w.file->Write("new line\n"));
  EXPECT_EQ(w.active(), "new line\n");
  const auto backups = w.backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups.begin()->second, old);
}

TEST(RotatingFile, BackupNamesAreNeverReused) {
  // The clock stands still, then steps back: every rotation still gets a name of its
  // own, later than the one before, and a backup left by an earlier run is kept.
  Writer w(10, /*max_backups=*/100);
  const StampTime t = w.clock.now();
  fs::create_directories(w.logs());
  // Takes the name for time t in its compressed form only. The rotation has to look for the .gz as
  // well, or the clean-up would later replace this file with the new backup's copy.
  Put(w.logs() / (Backup(t) + ".gz"), "earlier run");
  std::vector<std::string> lines;
  for (int i = 0; i < 6; ++i) {
    lines.push_back("line " + std::to_string(i) + "\n");  // 7 bytes: one line per file
    ASSERT_TRUE(w.file->Write(lines.back()));
    // From here the clock is behind the last stamp, so the next names come from that stamp plus 1
    // ms and not from the clock.
    if (i == 3) w.clock.set(t - hours(1));
  }
  w.file->WaitForCleanup();
  EXPECT_EQ(Slurp(w.logs() / (Backup(t) + ".gz")).value_or(""), "earlier run");
  std::map<std::string, std::string> want;
  for (int i = 0; i < 5; ++i) want[Backup(t + milliseconds(i + 1))] = lines[static_cast<size_t>(i)];
  want[Backup(t)] = "<broken>";  // the foreign content under a backup name is no gzip
  EXPECT_EQ(w.backups(), want);
  EXPECT_EQ(w.active(), lines.back());
}

TEST(RotatingFile, LinesFromManyThreadsAreNeitherLostNorSplit) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 1500;
  // The limit of 1000 backups is far above what the lines can fill, so the clean-up removes none
  // and every line can be found again.
  Writer w(16 * 1024, /*max_backups=*/1000);
  // The threads count refusals instead of asserting: a fatal assertion would leave only the
  // lambda, not the test.
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, &refused, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        // Lines of varying length, so that rotations fall at varying places.
        const std::string pad(static_cast<size_t>((i * 7 + t) % 40), 'x');
        const std::string line = fmt::format("thread {} line {} {}|\n", t, i, pad);
        if (!w.file->Write(line)) ++refused;
        // Time moves on only now and then, so many rotations share a millisecond and depend on the
        // writer to keep the stamps rising.
        if (i % 97 == 0) w.clock.advance(milliseconds(1));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused.load(), 0);

  const auto backups = w.backups();
  // The 12,000 lines average about 40 bytes, some 477,000 in all, which fills about 29 files of 16
  // KiB; 20 leaves a margin.
  EXPECT_GT(backups.size(), 20u);
  for (const std::string& name : Names(w.logs())) {
    const auto b = ParseBackupName(name, "fiskarium", ".log");
    if (b) {
      // A rotation during a running pass only marks it as pending. A plain file or a temporary
      // left here would mean that the extra pass did not take place.
      EXPECT_EQ(b->kind, BackupName::Kind::kCompressed) << name;
    }
  }
  std::string all;
  for (const auto& [name, content] : backups) {  // oldest first: names sort by time
    EXPECT_LE(content.size(), 16u * 1024) << name;
    EXPECT_TRUE(!content.empty() && content.back() == '\n') << name;
    all += content;
  }
  // The active file holds the newest lines, so it comes after all backups; the order check below
  // depends on that.
  all += w.active();

  std::vector<int> next(kThreads, 0);
  size_t count = 0;
  for (size_t pos = 0; pos < all.size();) {
    const size_t end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    int t = -1, i = -1;
    // The closing "|" keeps the third field from being empty when the padding is. The longest tail
    // is 39 + 1 characters, well within the 63 that the format reads.
    char tail[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
    // Checked before `t` is used as an index into `next`.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    const std::string pad(static_cast<size_t>((i * 7 + t) % 40), 'x');
    // Building the line again from its own numbers shows any mixing or cutting: the padding's
    // length depends on both the thread and the line.
    EXPECT_EQ(line, fmt::format("thread {} line {} {}|", t, i, pad));
    EXPECT_EQ(i, next[static_cast<size_t>(t)]) << "out of order or lost: " << line;
    next[static_cast<size_t>(t)] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kLinesEach));
}

// The clean-up --------------------------------------------------------------------------

struct Backups {
  // A log directory filled by hand for direct calls of CleanUpBackups. The declaration order
  // matters, since `logs` is built from `dir` and `log_path` from `logs`.
  WorkDir dir;
  fs::path logs = dir.path() / "logs";
  std::string log_path = Utf8(logs / "fiskarium.log");
  StampTime now = Utc(2024, 3, 5, 7, 8, 9, 123);

  Backups() { fs::create_directories(logs); }
  // Makes a backup (plain, compressed, or both) with content of its own; returns it.
  std::string Make(StampTime t, bool plain, bool compressed) {
    // The text is made from the stamp, so content that ended up under another backup's name would
    // be noticed.
    const std::string content = Lines(FormatBackupStamp(t), 3000);
    if (plain) Put(logs / Backup(t), content);
    if (compressed) {
      // The source lies in the log directory for a moment and is removed again, because tests
      // compare or count all names there.
      Put(logs / "src", content);
      EXPECT_FALSE(GzipFile(Utf8(logs / "src"), Utf8(logs / (Backup(t) + ".gz"))));
      fs::remove(logs / "src");
    }
    return content;
  }
  void ExpectCompressed(StampTime t, const std::string& content) {
    const std::string name = Backup(t);
    // Both halves matter: the original is gone and the .gz gives back its exact content.
    EXPECT_FALSE(fs::exists(logs / name)) << name;
    EXPECT_EQ(Gunzip(Slurp(logs / (name + ".gz")).value_or("")), std::optional<std::string>(content)) << name;
  }
  void ExpectGone(StampTime t) {
    EXPECT_FALSE(fs::exists(logs / Backup(t))) << Backup(t);
    EXPECT_FALSE(fs::exists(logs / (Backup(t) + ".gz"))) << Backup(t);
  }
};

TEST(CleanUp, KeepsTheTenNewestCompressed) {
  Backups b;
  std::vector<std::pair<StampTime, std::string>> made;
  // Written newest first, so that the files' own times disagree with their names.
  for (int i = 11; i >= 0; --i) {
    const StampTime t = b.now - hours(1) - milliseconds(1) * i * 1001;
    made.emplace_back(t, b.Make(t, true, false));
  }
  CleanUpBackups(b.log_path, 10, 7, SystemTime(b.now));
  for (const auto& [t, content] : made) {
    // Twelve backups exist, i = 0 the newest. The limit is the stamp of i = 9 and the comparison
    // is strict, so only i = 10 and 11 count as too many and ten remain.
    const bool oldest_two = t < b.now - hours(1) - milliseconds(1) * 9 * 1001;
    if (oldest_two) {
      b.ExpectGone(t);
    } else {
      b.ExpectCompressed(t, content);
    }
  }
  EXPECT_EQ(Names(b.logs).size(), 10u);
}

TEST(CleanUp, ABackupAndItsCompressedFormCountAsOne) {
  Backups b;
  // Eleven backups, most of them in both forms: only the oldest one goes.
  std::vector<std::pair<StampTime, std::string>> made;
  for (int i = 0; i < 11; ++i) {
    const StampTime t = b.now - days(1) + milliseconds(i);
    // The eleven backups make 14 files: four plain, four compressed and three in both forms.
    // Counting files instead of stamps would remove more than one backup.
    const int form = i % 3;  // 0 plain, 1 compressed, 2 both
    made.emplace_back(t, b.Make(t, /*plain=*/form != 1, /*compressed=*/form != 0));
  }
  CleanUpBackups(b.log_path, 10, 7, SystemTime(b.now));
  b.ExpectGone(made[0].first);
  // For a backup in both forms the plain file is compressed again over the existing .gz and then
  // removed.
  for (size_t i = 1; i < made.size(); ++i) b.ExpectCompressed(made[i].first, made[i].second);
  EXPECT_EQ(Names(b.logs).size(), 10u);
}

TEST(CleanUp, RemovesBackupsOlderThanTheMaximumAge) {
  struct Case {
    int setting;  // log_days as configured
    int days;     // what it means
  } settings[] = {{0, 7}, {-3, 7}, {1, 1}, {14, 14}};
  for (const Case& s : settings) {
    for (bool plain : {true, false}) {
      SCOPED_TRACE(fmt::format("log_days {} {}", s.setting, plain ? "plain" : "compressed"));
      Backups b;
      // The limit itself is still young enough, as only stamps strictly before it are removed; one
      // millisecond less is too old. With four backups and room for ten, age alone decides.
      const StampTime limit = b.now - days(s.days);
      const StampTime too_old = limit - milliseconds(1);
      const StampTime much_too_old = limit - days(400);
      const StampTime just_young_enough = limit;
      const StampTime young = limit + hours(1);
      for (StampTime t : {too_old, much_too_old}) b.Make(t, plain, !plain);
      const std::string kept1 = b.Make(just_young_enough, plain, !plain);
      const std::string kept2 = b.Make(young, plain, !plain);
      // The raw setting is passed on, so this also checks that CleanUpBackups itself turns 0 and
      // -3 into 7 days, without the help of RotatingFile's constructor.
      CleanUpBackups(b.log_path, 10, s.setting, SystemTime(b.now));
      b.ExpectGone(too_old);
      b.ExpectGone(much_too_old);
      b.ExpectCompressed(just_young_enough, kept1);
      b.ExpectCompressed(young, kept2);
    }
  }
}

TEST(CleanUp, NeverTouchesOtherNames) {
  Backups b;
  // 300 days is far past the limit of 7, so any of these names wrongly taken for a backup would be
  // deleted and noticed.
  const std::string old_stamp = FormatBackupStamp(b.now - days(300));
  const std::map<std::string, std::string> foreign = {
      {"fiskarium.log", "the active log\n"},
      {"fiskarium.log.bak", "a copy\n"},
      {"notes.txt", "notes\n"},
      {"fiskarium-2024-13-01T00-00-00.000.log", "not a date\n"},
      {"fiskarium-" + old_stamp + ".log.bak", "a copy of an old backup\n"},
      {"fiskarium-" + old_stamp + ".txt", "other extension\n"},
      {"other-" + old_stamp + ".log", "another log's backup\n"},
      {"fiskarium-" + old_stamp + ".log.gz.tmp-x1", "not our temporary\n"},
  };
  for (const auto& [name, content] : foreign) Put(b.logs / name, content);
  // The name is a perfect backup name; only the entry's kind keeps it from being handled as one.
  fs::create_directories(b.logs / ("fiskarium-" + old_stamp + ".log"));  // a directory
  // Real backups, all too old, show that the pass did its work; none of their names is in `want`.
  for (int i = 0; i < 3; ++i) b.Make(b.now - days(400) + milliseconds(i), true, true);

  CleanUpBackups(b.log_path, 1, 7, SystemTime(b.now));

  std::set<std::string> want{"fiskarium-" + old_stamp + ".log"};
  for (const auto& [name, content] : foreign) {
    EXPECT_EQ(Slurp(b.logs / name).value_or(""), content) << name;
    want.insert(name);
  }
  EXPECT_TRUE(fs::is_directory(b.logs / ("fiskarium-" + old_stamp + ".log")));
  EXPECT_EQ(Names(b.logs), want);
}

TEST(CleanUp, FinishesWhatAnEarlierRunLeftUndone) {
  // A run that ended in the middle of a clean-up leaves a half-written temporary, or a
  // finished .gz beside its original; a temporary whose backup is gone is litter.
  Backups b;
  const StampTime half = b.now - hours(3);
  const StampTime both = b.now - hours(2);
  const StampTime orphan = b.now - hours(1);
  const std::string half_content = b.Make(half, true, false);
  Put(b.logs / (Backup(half) + ".gz.tmp-12345"), "\x1f\x8b half a gzip");
  // This temporary has the very name the pass will write to, so it has to be emptied and reused.
  // The one with the other number is removed only after the new .gz is in place.
  Put(b.logs / (Backup(half) + ".gz.tmp-" + std::to_string(platform::ProcessId())), "\x1f\x8b ours");
  const std::string both_content = b.Make(both, true, true);
  // There is neither a plain nor a compressed file with this stamp, so the group consists of a
  // temporary alone and is removed whole.
  Put(b.logs / (Backup(orphan) + ".gz.tmp-777"), "litter");

  CleanUpBackups(b.log_path, 10, 7, SystemTime(b.now));

  b.ExpectCompressed(half, half_content);
  b.ExpectCompressed(both, both_content);
  EXPECT_EQ(Names(b.logs), (std::set<std::string>{Backup(half) + ".gz", Backup(both) + ".gz"}));
}

TEST(CleanUp, TheOriginalStaysUntilItsCompressedCopyIsInPlace) {
  // The compressed name is held by a directory: the copy cannot be put in place, so
  // the original must stay, and no partial copy is left behind.
  Backups b;
  const StampTime t = b.now - hours(1);
  const std::string content = b.Make(t, true, false);
  // As a directory, the .gz is not listed as part of the backup, so the pass compresses the
  // original and fails only at the rename. The entry inside shows afterwards that the directory
  // was left as it was.
  fs::create_directories(b.logs / (Backup(t) + ".gz") / "inside");
  CleanUpBackups(b.log_path, 10, 7, SystemTime(b.now));
  EXPECT_EQ(Slurp(b.logs / Backup(t)).value_or(""), content);
  EXPECT_EQ(Names(b.logs), (std::set<std::string>{Backup(t), Backup(t) + ".gz"}));
  EXPECT_EQ(Names(b.logs / (Backup(t) + ".gz")), std::set<std::string>{"inside"});
}

TEST(CleanUp, MissingDirectoryIsNoFailure) {
  WorkDir dir;
  // The listing fails and the pass returns at once; it must not create the directory.
  CleanUpBackups(dir / "nowhere" + std::string(1, platform::kPathSeparator) + "fiskarium.log", 10, 7,
                 std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(RotatingFile, FailuresRefuseTheLineAndTheNextLineTriesAgain) {
  // Room for 5000 backups, so that the clean-up leaves the 1000 placeholders below alone.
  Writer w(20, /*max_backups=*/5000);
  // A file where the directory belongs: nothing can be opened.
  Put(w.logs(), "in the way");
  // The refusal leaves the writer without an open file, so the next Write tries to open it again.
  EXPECT_FALSE(w.file->Write("one\n"));
  fs::remove(w.logs());
  EXPECT_TRUE(w.file->Write("two\n"));
  EXPECT_EQ(w.active(), "two\n");

  // Every name a rotation could take is taken: the move fails, the line that would
  // have passed the maximum is refused, and the file stays within it.
  w.file->WaitForCleanup();
  const StampTime t = w.clock.now();
  // A rotation tries 1000 stamps, one millisecond apart, from the current time on; these files
  // take exactly t to t + 999 ms.
  for (int i = 0; i < 1000; ++i) Put(w.logs() / (Backup(t + milliseconds(i)) + ".gz"), "taken");
  // 4 + 16 = 20 bytes fill the file exactly, so this line needs no rotation and the next one does.
  ASSERT_TRUE(w.file->Write(Lines("three", 16)));
  EXPECT_FALSE(w.file->Write("four\n"));
  EXPECT_EQ(w.active(), "two\n" + Lines("three", 16));
  // A free name again: the next line rotates and is written.
  fs::remove(w.logs() / (Backup(t + milliseconds(500)) + ".gz"));
  // The failed rotation recorded no stamp, so the search starts at t again, passes 500 taken names
  // and moves the file to t + 500 ms.
  EXPECT_TRUE(w.file->Write("five\n"));
  EXPECT_EQ(w.active(), "five\n");
  EXPECT_EQ(w.backups()[Backup(t + milliseconds(500))], "two\n" + Lines("three", 16));
}

TEST(RotatingFile, FirstLineStartsTheCleanUp) {
  Writer w(1000);
  fs::create_directories(w.logs());
  const StampTime recent = w.clock.now() - hours(5);
  const StampTime old = w.clock.now() - days(8);
  const std::string content = Lines("recent", 500);
  Put(w.logs() / Backup(recent), content);
  Put(w.logs() / Backup(old), "old\n");
  // Returns at once, since nothing has asked for a clean-up yet; the recent backup must still be
  // uncompressed.
  w.file->WaitForCleanup();
  EXPECT_TRUE(fs::exists(w.logs() / Backup(recent))) << "a clean-up ran before any line";
  ASSERT_TRUE(w.file->Write("first\n"));
  // backups() waits for the clean-up started by the first line, so it has to come before the names
  // are listed below. The backup of 8 days ago is past the limit of 7 and is gone; the recent one
  // is only compressed.
  EXPECT_EQ(w.backups(), (std::map<std::string, std::string>{{Backup(recent), content}}));
  EXPECT_EQ(Names(w.logs()), (std::set<std::string>{"fiskarium.log", Backup(recent) + ".gz"}));
}

}  // namespace
}  // namespace logging
