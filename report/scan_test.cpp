/*
 * Runs the scan, the loading of single files and the writing of the report against real files.
 * Each test makes a WorkDir first, since the paths it then writes and reads are relative.
 * MakeFleet lays out the tree that the scan and report tests share, so the expected counts of
 * records, registers and problems all follow from it. The OutputFile tests go through the steps
 * beneath WriteReport one by one: a temporary file, then a commit that replaces the target.
 */
#include "report/scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/platform/fs.h"
#include "pkg/platform/list_dir.h"
#include "pkg/testing/work_dir.h"
#include "report/output.h"
#include "report/run.h"
#include "report/test_records.h"

namespace report {
namespace {

using test::Put;
using test::Slurp;
using test::WorkDir;

// Expected paths are joined as the platform does it, so comparisons with paths from the walk don't
// depend on the separator.
std::string P(const std::string& a, const std::string& b) { return platform::JoinPath(a, b); }

// A fleet of three workstations; register 0000000007 moved from WS-1 to WS-2.
void MakeFleet() {
  std::filesystem::create_directories(test::Utf8Path("fleet/WS-1/date"));
  std::filesystem::create_directories(test::Utf8Path("fleet/WS-2/date"));
  std::filesystem::create_directories(test::Utf8Path("fleet/Касса-3/date"));
  // Serial numbers 0000000010 to 0000000039, all ten digits long: 30 records, each a register of
  // its own.
  for (int i = 0; i < 30; ++i) {
    const std::string serial = "00000000" + std::to_string(10 + i);
    Put("fleet/WS-1/date/" + serial + ".json",
        testing::RecordJson({{"serialNumber", serial}, {"hostname", "WS-1"}, {"current_time", "2025-06-09 10:00:00"}}));
  }
  Put("fleet/WS-1/date/0000000007.json",
      testing::RecordJson({{"serialNumber", "0000000007"}, {"hostname", "WS-1"}, {"current_time", "2025-06-01 10:00:00"}}));
  // Eight days later than the WS-1 copy, so this record must become the current one while both
  // hosts stay listed.
  Put("fleet/WS-2/date/0000000007.json",
      testing::RecordJson({{"serialNumber", "0000000007"}, {"hostname", "WS-2"}, {"current_time", "2025-06-09 10:00:00"}}));
  Put("fleet/WS-2/date/workstation.json", R"({"hostname": "WS-2"})");  // a donor, no record
  // JSON cut off after the key: the name is a record's, so the file is read and gives a problem
  // instead of a record.
  Put("fleet/WS-2/date/5.json", "{\"serialNumber\": ");
  Put(reinterpret_cast<const char*>(u8"fleet/Касса-3/date/0000000099.json"),
      testing::RecordJson({{"serialNumber", "0000000099"}, {"hostname", "Касса-3"}}));
  // An empty file has a reason of its own, apart from broken JSON.
  Put(reinterpret_cast<const char*>(u8"fleet/Касса-3/date/1.json"), "");
}

TEST(ScanDirectories, TheSameResultWithAnyNumberOfThreads) {
  WorkDir dir;
  MakeFleet();
  // 30 records, two of register 0000000007 and one of 0000000099 make 33; the two of 0000000007
  // share a register, hence 32. The problems are 5.json, the empty 1.json and the missing root.
  const Scan one = ScanDirectories({"fleet", "missing"}, testing::kToday, 1);
  EXPECT_EQ(one.records, 33u);
  EXPECT_EQ(one.registers.size(), 32u);
  ASSERT_EQ(one.problems.size(), 3u);
  // Problems are sorted by path bytes: "WS-2" comes before "Касса-3", whose UTF-8 bytes are above
  // ASCII, and "fleet" before "missing".
  EXPECT_EQ(one.problems[0].path, P(P(P("fleet", "WS-2"), "date"), "5.json"));
  EXPECT_EQ(one.problems[1].path, P(P(P("fleet", "Касса-3"), "date"), "1.json"));
  EXPECT_EQ(one.problems[1].reason, "пустой файл");
  EXPECT_EQ(one.problems[2].path, "missing");
  EXPECT_EQ(one.problems[2].kind, ProblemKind::kRootUnreadable);
  // rfind from position 0 tests for a prefix; what follows is the system's own message, which
  // differs between platforms.
  EXPECT_EQ(one.problems[2].reason.rfind("каталог для отчёта не найден: ", 0), 0u) << one.problems[2].reason;
  for (int threads : {1, 2, 5, 64}) {
    // The fleet has 35 files with a record's name. A batch of 1 passes on at each file; 7 divides
    // 35, so the walk ends with an empty batch; kReadBatch is never filled, so everything goes
    // through the two closing passes.
    for (size_t batch : {size_t{1}, size_t{2}, size_t{7}, kReadBatch}) {
      const Scan many = ScanDirectories({"fleet", "missing"}, testing::kToday, threads, batch);
      const std::string where = std::to_string(threads) + " threads, batches of " + std::to_string(batch);
      EXPECT_EQ(many.records, one.records) << where;
      ASSERT_EQ(many.registers.size(), one.registers.size()) << where;
      // Compared index by index, so the order of the registers is checked along with their
      // content.
      for (size_t i = 0; i < one.registers.size(); ++i) {
        EXPECT_EQ(many.registers[i].current().json(), one.registers[i].current().json()) << where;
        EXPECT_EQ(many.registers[i].current().path, one.registers[i].current().path) << where;
        ASSERT_EQ(many.registers[i].hosts.size(), one.registers[i].hosts.size()) << where;
        for (size_t h = 0; h < one.registers[i].hosts.size(); ++h) {
          EXPECT_EQ(many.registers[i].hosts[h].path, one.registers[i].hosts[h].path) << where;
        }
      }
      ASSERT_EQ(many.problems.size(), one.problems.size()) << where;
      for (size_t p = 0; p < one.problems.size(); ++p) {
        EXPECT_EQ(many.problems[p].path, one.problems[p].path) << where;
        EXPECT_EQ(many.problems[p].reason, one.problems[p].reason) << where;
        EXPECT_EQ(many.problems[p].kind, one.problems[p].kind) << where;
      }
    }
  }
  // Looked up by serial number, because its place among the registers depends on the order of the
  // walk.
  const auto moved = std::find_if(one.registers.begin(), one.registers.end(),
                                  [](const Register& r) { return r.current().text(kSerial) == "0000000007"; });
  ASSERT_NE(moved, one.registers.end());
  EXPECT_EQ(moved->current().text(kHostname), "WS-2");
  EXPECT_EQ(moved->hosts.size(), 2u);
}

TEST(LoadRecord, ARecordFileHoldsAtMostAMebibyte) {
  WorkDir dir;
  const std::string record = R"({"serialNumber": "1"})";
  const size_t limit = static_cast<size_t>(kMaxRecordSize);
  // Padded with blanks to exactly the limit: still accepted. One byte more, in the next file, is
  // refused.
  Put("full.json", record + std::string(limit - record.size(), ' '));
  Put("over.json", record + std::string(limit - record.size() + 1, ' '));
  // Three times the limit, to show that the reason gives the file's full size, 3145728 bytes, and
  // not just how far the reading got.
  Put("big.json", std::string(3 * limit, 'x'));
  LoadBuffers buffers;
  // The second round reads full.json straight after big.json, so anything left in the buffers by
  // the larger file would show.
  for (int round = 0; round < 2; ++round) {  // the buffers kept from one file to the next
    const Loaded full = LoadRecord("full.json", buffers);
    ASSERT_TRUE(full.record);
    // The blanks after the closing brace are no part of the record's text.
    EXPECT_EQ(full.record->json(), record);
    for (const auto& [name, reason] : {std::pair{"over.json", "файл слишком велик для записи ККТ: 1048577 байт"},
                                       std::pair{"big.json", "файл слишком велик для записи ККТ: 3145728 байт"}}) {
      const Loaded over = LoadRecord(name, buffers);
      EXPECT_FALSE(over.record);
      ASSERT_EQ(over.problems.size(), 1u);
      EXPECT_EQ(over.problems[0].kind, ProblemKind::kTooLarge);
      EXPECT_EQ(over.problems[0].reason, reason);
    }
  }
  const Loaded missing = LoadRecord("missing.json", buffers);
  ASSERT_EQ(missing.problems.size(), 1u);
  EXPECT_EQ(missing.problems[0].kind, ProblemKind::kUnreadable);
  EXPECT_EQ(missing.problems[0].reason.rfind("не удалось открыть файл: ", 0), 0u);
}

// A directory given that is no directory, or missing, is told from a folder inside.
TEST(ScanDirectories, DirectoriesGivenThatCannotBeReadAreToldApart) {
  WorkDir dir;
  MakeFleet();
  Put("a-file", "");
  // One root is a file, one ends in a separator and one is missing. The second must still be
  // walked as usual.
  const Scan scan = ScanDirectories({"a-file", P("fleet", ""), "missing"}, testing::kToday, 2);
  EXPECT_EQ(scan.records, 33u);  // "fleet/" read as "fleet"
  std::vector<std::pair<std::string, ProblemKind>> roots;
  for (const Problem& p : scan.problems) {
    // 5.json and 1.json give problems too, but of other kinds; only the roots are wanted here.
    if (p.kind == ProblemKind::kRootUnreadable) roots.emplace_back(p.path, p.kind);
  }
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].first, "a-file");
  EXPECT_EQ(roots[1].first, "missing");
}

TEST(WriteReport, TheFilesMadeWithTheirDirectoryAndNoTemporaryFileLeft) {
  WorkDir dir;
  MakeFleet();
  const Report report = MakeReport(ScanDirectories({"fleet"}, testing::kToday, 2), testing::kToday, Limits{});
  // None of these three levels exists yet, so WriteReport has to make them all.
  const std::string out = P(P("out", "отчёт"), "2025");
  ASSERT_FALSE(WriteReport(report, out));
  for (const char* name :
       {"index.html", "registers.csv", "registers.json", "registers.prom", "registers.xlsx", "events.csv"}) {
    const auto text = Slurp(P(out, name));
    ASSERT_TRUE(text) << name;
    EXPECT_GT(text->size(), 100u) << name;
  }
  const auto listed = platform::ListDir(out);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value.size(), 6u);  // no temporary file left
  EXPECT_EQ(listed.value[0].name, "events.csv");
  const auto json = util::json::Parse(*Slurp(P(out, "registers.json")));
  ASSERT_TRUE(json.ok()) << json.error.message();
  EXPECT_EQ(json.value.Find("registers")->array().size(), 32u);
  // Two and not three: this scan was given no missing root, so only 5.json and 1.json are left.
  EXPECT_EQ(json.value.Find("problems")->array().size(), 2u);

  // a file in the way of the directory: the writing fails and says where
  Put("blocked", "");
  // "blocked" is a file, so no directory can be made beneath it.
  const util::Error err = WriteReport(report, P("blocked", "out"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("blocked"), std::string::npos) << err.message();
}

// Two runs writing the same file at once each write a temporary file of their own; the
// one that commits last wins whole.
TEST(OutputFile, EachWriterHasATemporaryFileOfItsOwn) {
  WorkDir dir;
  Put("index.html", "old");
  OutputFile first("index.html"), second("index.html");
  EXPECT_NE(first.temp_path(), second.temp_path());
  // The temporary file's name starts with the target's, which puts it in the same directory.
  EXPECT_EQ(first.temp_path().rfind("index.html.", 0), 0u);
  EXPECT_EQ(first.temp_path().substr(first.temp_path().size() - 4), ".tmp");
  first.Append("first");
  second.Append("second");
  ASSERT_FALSE(first.Finish());
  ASSERT_FALSE(second.Finish());
  // Finish completes the temporary file only; readers of the target see the old text until Commit.
  EXPECT_EQ(*Slurp("index.html"), "old");
  // Committed in the reverse order of creation, so that "first" can only win by being the last to
  // commit.
  ASSERT_FALSE(second.Commit());
  ASSERT_FALSE(first.Commit());
  EXPECT_EQ(*Slurp("index.html"), "first");
  {
    // Finished but never committed: leaving the scope must drop the temporary file and keep the
    // target.
    OutputFile dropped("index.html");
    dropped.Append("never");
    ASSERT_FALSE(dropped.Finish());
  }
  EXPECT_EQ(*Slurp("index.html"), "first");
  EXPECT_EQ(platform::ListDir(".").value.size(), 1u);
}

// A library that writes the file by its name writes the temporary file; a failure it
// reports replaces nothing and leaves nothing behind.
TEST(OutputFile, AFileWrittenByAnotherWriter) {
  WorkDir dir;
  Put("registers.xlsx", "old");
  {
    OutputFile failed("registers.xlsx", OutputFile::Writer::kByName);
    // Stands in for the library: it writes half a file under the temporary name before the failure
    // is reported.
    ASSERT_FALSE(platform::WriteFile(failed.temp_path(), "half"));
    failed.Fail(util::Errorf("диск заполнен"));
    const util::Error err = failed.Commit();
    ASSERT_TRUE(err);
    // The message names the target, not the temporary file, and carries the reason given to Fail.
    EXPECT_EQ(err.message(), "не удалось записать файл registers.xlsx: диск заполнен");
  }
  EXPECT_EQ(*Slurp("registers.xlsx"), "old");
  EXPECT_EQ(platform::ListDir(".").value.size(), 1u);

  OutputFile written("registers.xlsx", OutputFile::Writer::kByName);
  EXPECT_EQ(platform::ListDir(".").value.size(), 1u) << "nothing opened before the writer";
  ASSERT_FALSE(platform::WriteFile(written.temp_path(), "new"));
  // With this kind of writer Commit comes without a Finish before it.
  ASSERT_FALSE(written.Commit());
  EXPECT_EQ(*Slurp("registers.xlsx"), "new");
  EXPECT_EQ(platform::ListDir(".").value.size(), 1u);
}

}  // namespace
}  // namespace report
