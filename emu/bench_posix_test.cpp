/*
 * Checks ParseBench from both sides: one full bench is read back field by field, then a table of
 * broken ones must each fail with a message that points at the mistake. Everything is parsed from
 * text in the test itself, so no files or running registers are needed, and LoadBench is not
 * exercised.
 */
#include "emu/bench.h"

#include <gtest/gtest.h>

#include "pkg/testing/matchers.h"

namespace drvemu::sim {
namespace {

namespace com = platform::com;
using com::Variant;
using test::IsOk;

// The first register sets every key a TCP one can have; the second is serial and leaves most keys
// out, which shows the defaults.
TEST(Bench, ReadsEveryKey) {
  // Odd spellings are deliberate input: "workmodeex" and "date" must come back as WorkModeEx and
  // Date. The date 2023-01-10 must become 44936, its count of days from 30 December 1899.
  auto bench = ParseBench(R"({"registers": [
    {"tcp": "192.168.137.20:7778",
     "password": 30,
     "answers": {
       "GetDeviceMetrics": {"UDescription": "ШТРИХ-М-01Ф"},
       "GetECRStatus": {"ECRSoftDate": {"date": "2023-01-10"}, "WorkMode": 16, "workmodeex": 1},
       "FNGetFiscalizationResult": {"KKTRegistrationNumber": "0000000001", "Time": "14:07:09"}},
     "tables": {"18.1.1": " 0012345 ", "17.1.17": {"vt": 3, "value": 4}},
     "faults": {"FNGetImplementation": {"code": -1, "description": "нет"},
                "ReadFeatureLicenses": "call-fails",
                "GetDeviceMetrics": "unknown",
                "Connect": {"code": 5}},
     "read_faults": ["ECRSoftDate", "date"],
     "latency_ms": 250,
     "behaviour": "silent"},
    {"serial": {"link": "/tmp/x/com3", "bauds": [115200, 4800]}, "behaviour": "not-a-register"}
  ]})");
  // Fatal, like the size check after it: the references below would point at nothing if the bench
  // had not been read.
  ASSERT_THAT(bench, IsOk());
  ASSERT_EQ(bench.value.registers.size(), 2u);
  const Register& tcp = bench.value.registers[0];
  EXPECT_FALSE(tcp.serial);
  EXPECT_EQ(tcp.tcp_host, "192.168.137.20");
  EXPECT_EQ(tcp.tcp_port, 7778);
  EXPECT_EQ(tcp.password, 30);
  EXPECT_EQ(tcp.answers.at("GetDeviceMetrics"), (protocol::Properties{{"UDescription", Variant::Bstr(u"ШТРИХ-М-01Ф")}}));
  // names are taken without regard to case and kept as the driver spells them
  EXPECT_EQ(tcp.answers.at("GetECRStatus"),
            (protocol::Properties{{"ECRSoftDate", Variant::Date(44936)}, {"WorkMode", Variant::I4(16)},
                                  {"WorkModeEx", Variant::I4(1)}}));
  // The spaces around the number must survive, as table texts are kept untrimmed.
  EXPECT_EQ(tcp.tables.at({18, 1, 1}), Variant::Bstr(u" 0012345 "));
  // The long form names the variant type by number: 3 is VT_I4, so the value is an I4 and not a
  // text.
  EXPECT_EQ(tcp.tables.at({17, 1, 17}), Variant::I4(4));
  EXPECT_EQ(tcp.faults.at("FNGetImplementation").kind, Fault::Kind::kCode);
  EXPECT_EQ(tcp.faults.at("FNGetImplementation").code, -1);
  EXPECT_EQ(tcp.faults.at("FNGetImplementation").description, "нет");
  EXPECT_EQ(tcp.faults.at("ReadFeatureLicenses").kind, Fault::Kind::kCallFails);
  // The bench gives no text for "call-fails"; the parser makes one up, and the test asks only that
  // it is there.
  EXPECT_FALSE(tcp.faults.at("ReadFeatureLicenses").description.empty());
  EXPECT_EQ(tcp.faults.at("GetDeviceMetrics").kind, Fault::Kind::kUnknown);
  EXPECT_EQ(tcp.faults.at("Connect").code, 5);
  EXPECT_EQ(tcp.faults.at("Connect").description, "");
  EXPECT_EQ(tcp.read_faults, (std::vector<std::string>{"ECRSoftDate", "Date"}));
  EXPECT_EQ(tcp.latency_ms, 250);
  EXPECT_EQ(tcp.behaviour, Behaviour::kSilent);

  const Register& serial = bench.value.registers[1];
  EXPECT_TRUE(serial.serial);
  EXPECT_EQ(serial.serial_link, "/tmp/x/com3");
  // The order of the list is kept, not sorted.
  EXPECT_EQ(serial.bauds, (std::vector<int32_t>{115200, 4800}));
  EXPECT_EQ(serial.password, 47);  // the collector's default
  EXPECT_EQ(serial.latency_ms, 0);
  EXPECT_EQ(serial.behaviour, Behaviour::kNotARegister);
}

// Each row is a list of registers with a mistake and a piece of the message that must name it.
// Most pieces are places, so a change to how paths are built shows up here. The last row has a
// good entry before the bad one: the index must be 1, and one bad entry fails the whole bench.
TEST(Bench, MistakesAreNamedWithTheirPlace) {
  struct Case {
    const char* registers;  // the list of registers
    const char* where;      // a part of the message
  } cases[] = {
      {R"([{}])", "registers[0]: needs either"},
      {R"([{"tcp": "127.0.0.1:1", "serial": {"link": "x", "bauds": [4800]}}])", "needs either"},
      {R"([{"tcp": "127.0.0.1"}])", "registers[0].tcp"},
      {R"([{"tcp": "localhost:7778"}])", "registers[0].tcp"},
      {R"([{"tcp": "127.0.0.1:65536"}])", "registers[0].tcp"},
      {R"([{"tcp": "127.0.0.1:+1"}])", "registers[0].tcp"},
      {R"([{"serial": {"link": "x", "bauds": [2400]}}])", "registers[0].serial.bauds"},
      {R"([{"serial": {"link": "x", "bauds": []}}])", "registers[0].serial.bauds"},
      {R"([{"serial": {"bauds": [4800]}}])", "registers[0].serial.link"},
      {R"([{"tcp": "127.0.0.1:1", "pasword": 47}])", "unknown key \"pasword\""},
      {R"([{"tcp": "127.0.0.1:1", "password": "47"}])", "registers[0].password"},
      {R"([{"tcp": "127.0.0.1:1", "answers": {"GetDeviceMetric": {}}}])", "GetDeviceMetric"},
      {R"([{"tcp": "127.0.0.1:1", "answers": {"UDescription": {}}}])", "not a method"},
      {R"([{"tcp": "127.0.0.1:1", "answers": {"GetDeviceMetrics": {"UDescripton": "x"}}}])", "UDescripton"},
      {R"([{"tcp": "127.0.0.1:1", "answers": {"GetDeviceMetrics": {"ResultCode": 1}}}])", "ResultCode"},
      {R"([{"tcp": "127.0.0.1:1", "answers": {"GetDeviceMetrics": {"UDescription": 1.5}}}])",
       "answers.GetDeviceMetrics.UDescription"},
      {R"([{"tcp": "127.0.0.1:1", "answers": {"ReadTable": {"ValueOfFieldString": "x"}}}])", "ReadTable"},
      {R"([{"tcp": "127.0.0.1:1", "tables": {"18.1": "x"}}])", "tables.18.1"},
      {R"([{"tcp": "127.0.0.1:1", "tables": {"18.1.1.1": "x"}}])", "tables.18.1.1.1"},
      {R"([{"tcp": "127.0.0.1:1", "tables": {"18.a.1": "x"}}])", "tables.18.a.1"},
      {R"([{"tcp": "127.0.0.1:1", "faults": {"GetECRStatus": "fails"}}])", "faults.GetECRStatus"},
      {R"([{"tcp": "127.0.0.1:1", "faults": {"GetECRStatus": {"code": 0}}}])", "faults.GetECRStatus.code"},
      {R"([{"tcp": "127.0.0.1:1", "faults": {"GetECRStatus": {"description": "x"}}}])", "needs \"code\""},
      {R"([{"tcp": "127.0.0.1:1", "faults": {"Connect": "unknown"}}])", "faults.Connect"},
      {R"([{"tcp": "127.0.0.1:1", "faults": {"Disconnect": {"code": 1}}}])", "faults.Disconnect"},
      {R"([{"tcp": "127.0.0.1:1", "faults": {"Disconnect": "call-fails"}}])", "faults.Disconnect"},
      {R"([{"tcp": "127.0.0.1:1", "read_faults": ["Dates"]}])", "Dates"},
      {R"([{"tcp": "127.0.0.1:1", "read_faults": ["Connect"]}])", "a method"},
      {R"([{"tcp": "127.0.0.1:1", "latency_ms": -1}])", "latency_ms"},
      {R"([{"tcp": "127.0.0.1:1", "behaviour": "mute"}])", "behaviour"},
      {R"([{"tcp": "127.0.0.1:1"}, 5])", "registers[1]"},
  };
  for (const auto& c : cases) {
    // Doubled braces stand for single ones in the format; the braces inside c.registers are an
    // argument and stay untouched.
    auto bench = ParseBench(fmt::format(R"({{"registers": {}}})", c.registers));
    // Stops at the first row that is wrongly accepted, since it has no message to search; a wrong
    // message only marks the row and the loop goes on.
    ASSERT_FALSE(bench.ok()) << c.registers;
    EXPECT_NE(bench.error.message().find(c.where), std::string::npos) << c.registers << " -> " << bench.error.message();
  }
  // Mistakes above the registers: no JSON at all, a list as the root, the list missing, an object
  // in its place, and an unknown key beside a valid empty list.
  for (const char* root : {"", "[]", "{}", R"({"registers": {}})", R"({"registers": [], "x": 1})"}) {
    EXPECT_FALSE(ParseBench(root).ok()) << root;
  }
}

}  // namespace
}  // namespace drvemu::sim
