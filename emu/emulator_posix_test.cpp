// The driver emulator against simulated registers: loopback addresses and
// pseudo-terminals only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emu/driver_object.h"
#include "emu/journal.h"
#include "emu/simulator.h"
#include "pkg/testing/matchers.h"
#include "pkg/util/text.h"

namespace drvemu {
namespace {

namespace com = platform::com;
using com::Variant;
using nlohmann::json;
using test::IsOk;

// A driver object called by member names, the way a client calls it.
class Client {
 public:
  // The name is looked up on every call, as a late-bound client does, so members that become
  // unknown at Connect are noticed. A failed lookup returns its HRESULT without reaching Invoke.
  com::Hresult Put(std::string_view name, const Variant& v) {
    int32_t id = 0;
    if (com::Hresult hr = obj_->GetIDsOfNames(util::Utf8ToUtf16(name), &id); hr != com::kS_OK) return hr;
    return obj_->Invoke(id, com::kDISPATCH_PROPERTYPUT, {v}, {com::kDISPID_PROPERTYPUT}, nullptr).hr;
  }
  // `v` may be null, which checks whether a property can be read without fetching it.
  Outcome GetOutcome(std::string_view name, Variant* v) {
    int32_t id = 0;
    if (com::Hresult hr = obj_->GetIDsOfNames(util::Utf8ToUtf16(name), &id); hr != com::kS_OK) return {hr, {}};
    return obj_->Invoke(id, com::kDISPATCH_PROPERTYGET, {}, {}, v);
  }
  Variant Get(std::string_view name) {
    Variant v;
    Outcome o = GetOutcome(name, &v);
    // A failed read is recorded without stopping the test, and the caller then compares an empty
    // Variant.
    EXPECT_EQ(o.hr, com::kS_OK) << name;
    return v;
  }
  Outcome Call(std::string_view name) {
    int32_t id = 0;
    if (com::Hresult hr = obj_->GetIDsOfNames(util::Utf8ToUtf16(name), &id); hr != com::kS_OK) return {hr, {}};
    return obj_->Invoke(id, com::kDISPATCH_METHOD, {}, {}, nullptr);
  }
  int32_t Code() { return static_cast<int32_t>(Get("ResultCode").integer); }
  std::string Description() { return util::Utf16ToUtf8(Get("ResultCodeDescription").text); }

  // The collector's connection sequence.
  void SetTcp(const std::string& endpoint, int32_t password = 47) {
    // Splits at the last colon. Without one, as in "127.0.0", rfind gives npos: the address is the
    // whole text, and because npos + 1 wraps to 0, stoi also starts at the beginning and yields
    // port 127.
    const auto colon = endpoint.rfind(':');
    EXPECT_EQ(Put("ConnectionType", Variant::I4(6)), com::kS_OK);
    EXPECT_EQ(Put("Password", Variant::I4(password)), com::kS_OK);
    EXPECT_EQ(Put("IPAddress", Variant::Bstr(util::Utf8ToUtf16(endpoint.substr(0, colon)))), com::kS_OK);
    EXPECT_EQ(Put("TCPPort", Variant::I4(std::stoi(endpoint.substr(colon + 1)))), com::kS_OK);
    EXPECT_EQ(Put("UseIPAddress", Variant::Bool(true)), com::kS_OK);
  }
  // Leaves "Timeout" alone, so a test sets its own before or after.
  void SetSerial(int32_t com_number, int32_t baud_code, int32_t password = 47) {
    EXPECT_EQ(Put("ConnectionType", Variant::I4(0)), com::kS_OK);
    EXPECT_EQ(Put("Password", Variant::I4(password)), com::kS_OK);
    EXPECT_EQ(Put("ComNumber", Variant::I4(com_number)), com::kS_OK);
    EXPECT_EQ(Put("BaudRate", Variant::I4(baud_code)), com::kS_OK);
  }
  int32_t Connect() {
    // Expects S_OK even for a refused connection, as that shows in the returned code. A register
    // whose Connect raises an exception has to be tested with Call("Connect") instead.
    EXPECT_EQ(Call("Connect").hr, com::kS_OK);
    return Code();
  }
  void Release() { obj_.reset(); }

 private:
  std::unique_ptr<DriverObject> obj_ = std::make_unique<DriverObject>();
};

// A scratch directory for terminal links and journals.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer that it can fill with
    // the unique name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "drvemu-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// `registers` is a JSON array, and a register's position in it is the index later given to
// Endpoint(). The doubled braces are fmt escapes that come out as single ones.
std::unique_ptr<sim::Simulator> StartBench(const std::string& registers) {
  auto bench = sim::ParseBench(fmt::format(R"({{"registers": {}}})", registers));
  EXPECT_THAT(bench, IsOk());
  auto simulator = sim::Simulator::Start(std::move(bench.value));
  EXPECT_THAT(simulator, IsOk());
  return std::move(simulator.value);
}

// One register with an answer for every method and the fields the collector reads.
const char* kFullRegister = R"({
  "tcp": "127.0.0.1:0",
  "answers": {
    "GetDeviceMetrics": {"UDescription": "ШТРИХ-М-01Ф"},
    "GetECRStatus": {"ECRSoftDate": {"date": "2023-01-10"}, "WorkMode": 16, "WorkModeEx": 1},
    "ReadFeatureLicenses": {"License": "FFFF0100"},
    "FNGetFiscalizationResult": {"KKTRegistrationNumber": "0000000001012345", "INN": " 7700000000 ",
                                 "Date": {"date": "2024-03-05"}, "Time": "14:07:09"},
    "FNGetSerial": {"SerialNumber": "9999078900001234"},
    "FNGetExpirationTime": {"Date": {"date": "2025-03-05 00:00:00"}},
    "FNGetImplementation": {"FNImplementation": "fn-2 "}},
  "tables": {"18.1.1": " 0012345678 ", "18.1.7": "ООО Ромашка", "18.1.9": "Москва", "18.1.10": "ОФД",
             "17.1.17": "4", "1.1.1": {"vt": 7, "value": 2.5}}})";

// Dates are expected as automation day numbers: 2023-01-10 is 44936, 2024-03-05 is 45356 and
// 2025-03-05 is 45721. The last is given with a midnight time and must still yield a whole number.
// The blanks around the INN must survive the trip untrimmed.
TEST(Emulator, EachMethodSetsItsAnswers) {
  auto sim = StartBench(fmt::format("[{}]", kFullRegister));
  Client c;
  c.SetTcp(sim->Endpoint(0));
  ASSERT_EQ(c.Connect(), protocol::kOk) << c.Description();
  struct Case {
    const char* method;
    const char* property;
    Variant want;
  } cases[] = {
      {"GetDeviceMetrics", "UDescription", Variant::Bstr(u"ШТРИХ-М-01Ф")},
      {"GetECRStatus", "ECRSoftDate", Variant::Date(44936)},
      {"GetECRStatus", "WorkMode", Variant::I4(16)},
      {"GetECRStatus", "WorkModeEx", Variant::I4(1)},
      {"ReadFeatureLicenses", "License", Variant::Bstr(u"FFFF0100")},
      {"FNGetFiscalizationResult", "KKTRegistrationNumber", Variant::Bstr(u"0000000001012345")},
      {"FNGetFiscalizationResult", "INN", Variant::Bstr(u" 7700000000 ")},
      {"FNGetFiscalizationResult", "Date", Variant::Date(45356)},
      {"FNGetFiscalizationResult", "Time", Variant::Bstr(u"14:07:09")},
      {"FNGetSerial", "SerialNumber", Variant::Bstr(u"9999078900001234")},
      {"FNGetExpirationTime", "Date", Variant::Date(45721)},
      {"FNGetImplementation", "FNImplementation", Variant::Bstr(u"fn-2 ")},
  };
  // The method is called again for each row, so a row does not depend on the outputs of the one
  // before. "Date" is filled by two methods, and its second row sees 45721 in place of 45356.
  for (const auto& k : cases) {
    ASSERT_EQ(c.Call(k.method).hr, com::kS_OK) << k.method;
    EXPECT_EQ(c.Code(), protocol::kOk) << k.method;
    EXPECT_EQ(c.Description(), "Ошибок нет") << k.method;
    // Compares a whole Variant, so the expected values are built with the type the property should
    // have.
    EXPECT_EQ(c.Get(k.property), k.want) << k.method << " " << k.property;
  }
}

// The three numbers put before the call form the key of the register's "tables" entry: table 18,
// row 1, field 7 finds "18.1.7".
TEST(Emulator, ReadTableAnswersFromTheRegistersFields) {
  auto sim = StartBench(fmt::format("[{}]", kFullRegister));
  Client c;
  c.SetTcp(sim->Endpoint(0));
  ASSERT_EQ(c.Connect(), protocol::kOk);
  // The last two rows miss in different ways: 18.1.2 has a known table and row but no such field,
  // and 18.2.1 has a row that is not there.
  struct Case {
    int32_t table, row, field;
    int32_t code;
    Variant want;  // ValueOfFieldString after a success
  } cases[] = {
      {18, 1, 1, protocol::kOk, Variant::Bstr(u" 0012345678 ")},
      {18, 1, 7, protocol::kOk, Variant::Bstr(u"ООО Ромашка")},
      {17, 1, 17, protocol::kOk, Variant::Bstr(u"4")},
      {1, 1, 1, protocol::kOk, Variant::Date(2.5)},  // a field may hold any type
      {18, 1, 2, protocol::kNoSuchField, {}},
      {18, 2, 1, protocol::kNoSuchField, {}},
  };
  for (const auto& k : cases) {
    // All three inputs are put for each row because the bag keeps old values, and a skipped one
    // would silently reuse the previous row's number.
    ASSERT_EQ(c.Put("TableNumber", Variant::I4(k.table)), com::kS_OK);
    ASSERT_EQ(c.Put("RowNumber", Variant::I4(k.row)), com::kS_OK);
    ASSERT_EQ(c.Put("FieldNumber", Variant::I4(k.field)), com::kS_OK);
    ASSERT_EQ(c.Call("ReadTable").hr, com::kS_OK);
    const std::string where = fmt::format("{}.{}.{}", k.table, k.row, k.field);
    EXPECT_EQ(c.Code(), k.code) << where;
    if (k.code == protocol::kOk) {
      EXPECT_EQ(c.Get("ValueOfFieldString"), k.want) << where;
    } else {
      // The error text must name the field that was asked for, such as "18.1.2".
      EXPECT_NE(c.Description().find(where), std::string::npos) << c.Description();
    }
  }
}

TEST(Emulator, OutputsStayUntilALaterSuccessReplacesThem) {
  // Two methods fill the same property with different dates, and a third fails, so it can be seen
  // which call changed "Date" last.
  auto sim = StartBench(R"([{"tcp": "127.0.0.1:0",
    "answers": {"FNGetFiscalizationResult": {"Date": {"date": "2024-03-05"}},
                "FNGetExpirationTime": {"Date": {"date": "2025-03-05"}}},
    "faults": {"FNGetSerial": {"code": 7, "description": "ФН не найден"}}}])");
  Client c;
  EXPECT_EQ(c.Get("Date"), Variant::Date(0)) << "before any method: the type's zero";
  // With nothing in the bag the value follows the member's declared type, so text reads as an
  // empty string and not as an empty Variant.
  EXPECT_EQ(c.Get("UDescription"), Variant::Bstr(u""));
  EXPECT_EQ(c.Get("WorkMode"), Variant::I4(0));
  c.SetTcp(sim->Endpoint(0));
  ASSERT_EQ(c.Connect(), protocol::kOk);
  c.Call("FNGetFiscalizationResult");
  EXPECT_EQ(c.Get("Date"), Variant::Date(45356));
  c.Call("FNGetSerial");  // fails: outputs stay
  EXPECT_EQ(c.Code(), 7);
  EXPECT_EQ(c.Description(), "ФН не найден");
  EXPECT_EQ(c.Get("Date"), Variant::Date(45356));
  c.Call("GetDeviceMetrics");  // succeeds without outputs: the result code is reset, outputs stay
  EXPECT_EQ(c.Code(), protocol::kOk);
  EXPECT_EQ(c.Get("Date"), Variant::Date(45356));
  c.Call("FNGetExpirationTime");
  EXPECT_EQ(c.Get("Date"), Variant::Date(45721));
}

TEST(Emulator, FaultsReachTheCallerAsDriversShowThem) {
  // The bench sets up each way a register can fail: an error code with or without text, a call
  // that fails as such, a missing member and properties that cannot be read.
  auto sim = StartBench(R"([{"tcp": "127.0.0.1:0",
    "answers": {"GetECRStatus": {"WorkMode": 16, "ECRSoftDate": {"date": "2023-01-10"}}},
    "faults": {"FNGetImplementation": {"code": -1, "description": ""},
               "FNGetSerial": {"code": 126, "description": "Неизвестная ошибка"},
               "ReadFeatureLicenses": "call-fails",
               "GetDeviceMetrics": "unknown"},
    "read_faults": ["ECRSoftDate", "Date"]}])");
  Client c;
  // Passing null still runs the read-fault test in Get, so this proves the list is empty before
  // Connect.
  Outcome before = c.GetOutcome("ECRSoftDate", nullptr);
  EXPECT_EQ(before.hr, com::kS_OK) << "the register's faults apply once connected";
  c.SetTcp(sim->Endpoint(0));
  // Connect takes over the register's unknown members and read faults, on which the remaining
  // checks depend.
  ASSERT_EQ(c.Connect(), protocol::kOk);

  // a result code other than 0, with the register's own description (empty included)
  c.Call("FNGetSerial");
  EXPECT_EQ(c.Code(), 126);
  EXPECT_EQ(c.Description(), "Неизвестная ошибка");
  c.Call("FNGetImplementation");
  EXPECT_EQ(c.Code(), -1);
  // An empty description must arrive empty and not be filled in with the emulator's own text for
  // the code.
  EXPECT_EQ(c.Description(), "");

  // the call itself fails with a description; the result code stays as it was
  c.Call("GetECRStatus");
  // This success brings the code from -1 back to 0, so the check after the failing call has a
  // known value to find unchanged.
  ASSERT_EQ(c.Code(), protocol::kOk);
  Outcome fails = c.Call("ReadFeatureLicenses");
  EXPECT_EQ(fails.hr, com::kDISP_E_EXCEPTION);
  ASSERT_TRUE(fails.description.has_value());
  EXPECT_NE(util::Utf16ToUtf8(*fails.description).find("ReadFeatureLicenses"), std::string::npos);
  EXPECT_EQ(c.Code(), protocol::kOk);

  // no such member: the lookup by name fails
  EXPECT_EQ(c.Call("GetDeviceMetrics").hr, com::kDISP_E_UNKNOWNNAME);

  // every get of a listed property fails; the others read
  for (const char* name : {"ECRSoftDate", "Date"}) {
    Variant v;
    Outcome o = c.GetOutcome(name, &v);
    // "Date" was never filled by a method here and still fails, since the fault is looked up
    // before the bag.
    EXPECT_EQ(o.hr, com::kDISP_E_EXCEPTION) << name;
    EXPECT_TRUE(o.description.has_value()) << name;
  }
  // "WorkMode" came in the same answer as the unreadable "ECRSoftDate", so one unreadable property
  // does not cost the others.
  EXPECT_EQ(c.Get("WorkMode"), Variant::I4(16));
}

TEST(Emulator, ConnectOutcomes) {
  // a port that nobody listens on: bind one, take its number, close it
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 from the zeroed struct, so the kernel chooses a free port, which
  // getsockname then reports.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  // The port comes back in network byte order, hence ntohs before it is printed.
  const std::string closed = fmt::format("127.0.0.1:{}", ntohs(a.sin_port));

  // The order matters: the rows below address these registers as Endpoint(0) to Endpoint(4).
  auto sim = StartBench(R"([
    {"tcp": "127.0.0.1:0", "password": 30},
    {"tcp": "127.0.0.1:0", "behaviour": "silent"},
    {"tcp": "127.0.0.1:0", "behaviour": "not-a-register"},
    {"tcp": "127.0.0.1:0", "faults": {"Connect": {"code": 77, "description": "ККТ заблокирована"}}},
    {"tcp": "127.0.0.1:0", "faults": {"Connect": "call-fails"}}])");
  // `hr` defaults to S_OK because most failed connections are reported by result code alone.
  struct Case {
    std::string endpoint;
    int32_t password;
    int32_t code;
    com::Hresult hr = com::kS_OK;
  } cases[] = {
      {sim->Endpoint(0), 30, protocol::kOk},
      {sim->Endpoint(0), 47, protocol::kWrongPassword},
      {sim->Endpoint(1), 47, protocol::kNoAnswer},
      {sim->Endpoint(2), 47, protocol::kNotARegister},
      {sim->Endpoint(3), 47, 77},
      {sim->Endpoint(4), 47, protocol::kOk, com::kDISP_E_EXCEPTION},  // the result code stays
      {closed, 47, protocol::kNoLink},
      {"127.0.0", 47, protocol::kBadParameters},
  };
  for (const auto& k : cases) {
    // A new object per row starts with code 0. That is why the row whose call raises an exception
    // expects kOk: nothing has overwritten the initial value.
    Client c;
    // Bounds the wait for the silent register to 300 ms.
    c.Put("Timeout", Variant::I8(300));
    c.SetTcp(k.endpoint, k.password);
    // Replaces the 300 ms. The clamp turns it into 86,400,000 ms, yet the row ends quickly because
    // a closed loopback port refuses the connection at once.
    if (k.endpoint == closed) c.Put("Timeout", Variant::I8(INT64_MAX));  // no overflow: held to a day
    EXPECT_EQ(c.Call("Connect").hr, k.hr) << k.endpoint;
    EXPECT_EQ(c.Code(), k.code) << k.endpoint << " " << c.Description();
    EXPECT_FALSE(c.Description().empty()) << k.endpoint;
    // a failed connection leaves no link: the register's methods are refused
    c.Call("GetECRStatus");
    // Both conditions are needed: the exception row has code kOk but no link, so its next method
    // must report kNotConnected. The register of the first row has no answer set up for this
    // method and still reports success.
    EXPECT_EQ(c.Code(), k.code == protocol::kOk && k.hr == com::kS_OK ? protocol::kOk : protocol::kNotConnected)
        << k.endpoint;
  }
}

TEST(Emulator, ConnectionParametersThatCannotWork) {
  auto sim = StartBench(R"([{"tcp": "127.0.0.1:0"}])");
  {
    Client c;  // TCP without UseIPAddress
    c.Put("ConnectionType", Variant::I4(6));
    c.Put("IPAddress", Variant::Bstr(util::Utf8ToUtf16(sim->Endpoint(0).substr(0, 9))));
    c.Put("TCPPort", Variant::I4(std::stoi(sim->Endpoint(0).substr(10))));
    EXPECT_EQ(c.Connect(), protocol::kBadParameters);
    // The description has to name the missing property, as several mistakes share the code
    // kBadParameters.
    EXPECT_NE(c.Description().find("UseIPAddress"), std::string::npos);
  }
  // The other TCP settings are complete and point to a live register, so the type alone causes the
  // refusal. 5 and 7 lie on either side of the accepted 6.
  for (int32_t type : {1, 5, 7, -1}) {
    Client c;
    c.SetTcp(sim->Endpoint(0));
    c.Put("ConnectionType", Variant::I4(type));
    EXPECT_EQ(c.Connect(), protocol::kBadParameters) << type;
  }
  // 0 and 7 lie just outside the valid codes 1 to 6. They are rejected before a port is opened, so
  // this works without a serial device.
  for (int32_t code : {0, 7, -6}) {
    Client c;
    c.SetSerial(3, code);
    EXPECT_EQ(c.Connect(), protocol::kBadParameters) << code;
  }
  Client never;
  // A method before any Connect is not an automation error; it shows up in the result code.
  never.Call("FNGetSerial");
  EXPECT_EQ(never.Code(), protocol::kNotConnected);
}

// Connects the same object twice without putting its properties again, which works because
// Disconnect leaves the bag alone.
TEST(Emulator, DisconnectAndReconnect) {
  auto sim = StartBench(fmt::format("[{}]", kFullRegister));
  Client c;
  c.SetTcp(sim->Endpoint(0));
  ASSERT_EQ(c.Connect(), protocol::kOk);
  ASSERT_EQ(c.Call("Disconnect").hr, com::kS_OK);
  EXPECT_EQ(c.Code(), protocol::kOk);
  c.Call("FNGetSerial");
  // The code goes from 0 after Disconnect to kNotConnected, so the method did not go out over the
  // old link.
  EXPECT_EQ(c.Code(), protocol::kNotConnected);
  ASSERT_EQ(c.Connect(), protocol::kOk);
  c.Call("FNGetSerial");
  EXPECT_EQ(c.Code(), protocol::kOk);
  // The value arrives over the second link. The call before the reconnect was refused and stored
  // nothing.
  EXPECT_EQ(c.Get("SerialNumber"), Variant::Bstr(u"9999078900001234"));
}

TEST(Emulator, ALateAnswerIsNotTakenForTheNextOne) {
  auto sim = StartBench(R"([{"tcp": "127.0.0.1:0", "latency_ms": 400,
    "answers": {"FNGetSerial": {"SerialNumber": "A"}, "GetDeviceMetrics": {"UDescription": "B"}}}])");
  Client c;
  // The hello needs more time than the register's 400 ms latency, so the short time-out is set
  // only after connecting.
  c.Put("Timeout", Variant::I8(3000));
  c.SetTcp(sim->Endpoint(0));
  ASSERT_EQ(c.Connect(), protocol::kOk);
  c.Put("Timeout", Variant::I8(50));  // far below the register's latency
  c.Call("FNGetSerial");
  // The time-out leaves the link open, without which the late answer could not reach the next
  // call.
  EXPECT_EQ(c.Code(), protocol::kNoAnswer);
  EXPECT_EQ(c.Get("SerialNumber"), Variant::Bstr(u""));
  // 5000 ms leaves room for both answers, since the stale one is read within the same deadline.
  c.Put("Timeout", Variant::I8(5000));
  c.Call("GetDeviceMetrics");  // the answer to FNGetSerial arrives first and is dropped
  EXPECT_EQ(c.Code(), protocol::kOk);
  EXPECT_EQ(c.Get("UDescription"), Variant::Bstr(u"B"));
  // The dropped answer carried "A" for this property; an empty value proves it was not stored
  // along the way.
  EXPECT_EQ(c.Get("SerialNumber"), Variant::Bstr(u""));
}

TEST(Emulator, VersionAndDefaults) {
  Client c;
  EXPECT_EQ(c.Get("DriverMajorVersion"), Variant::I4(kVersion.major));
  EXPECT_EQ(c.Get("DriverMinorVersion"), Variant::I4(kVersion.minor));
  EXPECT_EQ(c.Get("DriverRelease"), Variant::I4(kVersion.release));
  EXPECT_EQ(c.Get("DriverBuild"), Variant::I4(kVersion.build));
  EXPECT_EQ(c.Get("ResultCode"), Variant::I4(0));
  // "Timeout" is read as 3000 although nothing was put, since Get supplies the default without
  // storing it.
  EXPECT_EQ(c.Get("Timeout"), Variant::I8(kDefaultTimeoutMs));
  // names are looked up without regard to case; unknown names fail the lookup
  EXPECT_EQ(c.Get("resultcode"), Variant::I4(0));
  int32_t id = 0;
  DriverObject o;
  // A name that is one letter short must not match, so the lookup is not by prefix.
  EXPECT_EQ(o.GetIDsOfNames(u"ResultCod", &id), com::kDISP_E_UNKNOWNNAME);
  EXPECT_EQ(o.GetIDsOfNames(u"", &id), com::kDISP_E_UNKNOWNNAME);
  // a method is called, not read; a property is read, not called
  ASSERT_EQ(o.GetIDsOfNames(u"Connect", &id), com::kS_OK);
  EXPECT_EQ(o.Invoke(id, com::kDISPATCH_PROPERTYGET, {}, {}, nullptr).hr, com::kDISP_E_MEMBERNOTFOUND);
  // The flag is right here, so the check that fails is the argument count: a method takes its
  // inputs from properties and accepts no arguments.
  EXPECT_EQ(o.Invoke(id, com::kDISPATCH_METHOD, {Variant::I4(1)}, {}, nullptr).hr, com::kDISP_E_BADPARAMCOUNT);
  ASSERT_EQ(o.GetIDsOfNames(u"ResultCode", &id), com::kS_OK);
  EXPECT_EQ(o.Invoke(id, com::kDISPATCH_METHOD, {}, {}, nullptr).hr, com::kDISP_E_MEMBERNOTFOUND);
  // An id that belongs to no member gets the same error as a known member used in the wrong way.
  EXPECT_EQ(o.Invoke(999, com::kDISPATCH_PROPERTYGET, {}, {}, nullptr).hr, com::kDISP_E_MEMBERNOTFOUND);
}

TEST(Emulator, RefusedPutsAreCountedJournaledAndNotStored) {
  TempDir dir;
  const std::string journal_path = (dir.path() / "journal.jsonl").string();
  ::setenv("DRVEMU_JOURNAL", journal_path.c_str(), 1);
  DriverObject o;
  // Fails the test if a name is missing, so a typing error in the table below cannot pass for a
  // refusal.
  auto id = [&](const char16_t* name) {
    int32_t d = 0;
    EXPECT_EQ(o.GetIDsOfNames(name, &d), com::kS_OK);
    return d;
  };
  const std::vector<int32_t> named = {com::kDISPID_PROPERTYPUT};
  // Each row breaks a single rule and keeps the others. The put to "ResultCode", for instance, has
  // the right type and named argument, so its refusal can only come from the access check.
  struct Case {
    const char16_t* property;
    uint16_t flags;
    std::vector<Variant> args;
    std::vector<int32_t> named;
    com::Hresult hr;
    const char* reason;  // a part of the journal's reason
  } cases[] = {
      {u"Timeout", com::kDISPATCH_PROPERTYPUT, {Variant::I8(200)}, {}, com::kDISP_E_PARAMNOTFOUND, "no named"},
      {u"Timeout", com::kDISPATCH_PROPERTYPUT, {Variant::I8(200)}, {5}, com::kDISP_E_PARAMNOTFOUND, "named arguments 5"},
      {u"Timeout", com::kDISPATCH_PROPERTYPUT, {Variant::I4(200)}, named, com::kDISP_E_TYPEMISMATCH, "type VT_I4, expected VT_I8"},
      {u"Timeout", com::kDISPATCH_PROPERTYPUT, {Variant::I8(1), Variant::I8(2)}, named, com::kDISP_E_BADPARAMCOUNT, "2 arguments"},
      {u"UseIPAddress", com::kDISPATCH_PROPERTYPUT, {Variant::Of(com::kVT_BOOL, 1)}, named, com::kE_INVALIDARG, "VT_BOOL 1"},
      {u"UseIPAddress", com::kDISPATCH_PROPERTYPUT, {Variant::Bool(false)}, named, com::kE_INVALIDARG, "VT_BOOL 0"},
      {u"UseIPAddress", com::kDISPATCH_PROPERTYPUT, {Variant::I4(-1)}, named, com::kDISP_E_TYPEMISMATCH, "type VT_I4"},
      {u"ComNumber", com::kDISPATCH_PROPERTYPUT, {Variant::I8(3)}, named, com::kDISP_E_TYPEMISMATCH, "expected VT_I4"},
      {u"IPAddress", com::kDISPATCH_PROPERTYPUT, {Variant::I4(1)}, named, com::kDISP_E_TYPEMISMATCH, "expected VT_BSTR"},
      {u"ResultCode", com::kDISPATCH_PROPERTYPUT, {Variant::I4(0)}, named, com::kDISP_E_MEMBERNOTFOUND, "read-only"},
      {u"DriverBuild", com::kDISPATCH_PROPERTYPUT, {Variant::I4(0)}, named, com::kDISP_E_MEMBERNOTFOUND, "read-only"},
      {u"TableNumber", com::kDISPATCH_PROPERTYPUTREF, {Variant::I4(18)}, named, com::kDISP_E_MEMBERNOTFOUND, "by reference"},
  };
  // The counter and the journal are shared by the whole process and may already hold entries of
  // earlier tests, so the checks are relative to these starting values.
  const int64_t before = RefusedPuts();
  const size_t lines_before = JournalLines().size();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    const std::string name = util::Utf16ToUtf8(k.property);
    Variant was;
    // Taken through Invoke, so for a property never put this is the default a client would see,
    // such as 3000 for "Timeout".
    o.Invoke(id(k.property), com::kDISPATCH_PROPERTYGET, {}, {}, &was);
    EXPECT_EQ(o.Invoke(id(k.property), k.flags, k.args, k.named, nullptr).hr, k.hr) << name;
    // Each refusal counts exactly once: after the third row, where i is 2, the counter stands at
    // `before` + 3.
    EXPECT_EQ(RefusedPuts(), before + static_cast<int64_t>(i) + 1) << name;
    // The last line belongs to the put just made, because reading a property writes nothing to the
    // journal.
    const json line = json::parse(JournalLines().back());
    EXPECT_EQ(line.at("event"), "put-refused");
    EXPECT_EQ(line.at("property"), name);
    EXPECT_NE(line.at("reason").get<std::string>().find(k.reason), std::string::npos) << line.dump();
    Variant now;
    o.Invoke(id(k.property), com::kDISPATCH_PROPERTYGET, {}, {}, &now);
    EXPECT_EQ(now, was) << name << ": a refused put changes nothing";
  }
  // the well-formed puts pass and count nothing
  const int64_t refused = RefusedPuts();
  EXPECT_EQ(o.Invoke(id(u"Timeout"), com::kDISPATCH_PROPERTYPUT, {Variant::I8(200)}, named, nullptr).hr, com::kS_OK);
  EXPECT_EQ(o.Invoke(id(u"UseIPAddress"), com::kDISPATCH_PROPERTYPUT, {Variant::Bool(true)}, named, nullptr).hr, com::kS_OK);
  EXPECT_EQ(o.Invoke(id(u"Password"), com::kDISPATCH_PROPERTYPUT, {Variant::I4(47)}, named, nullptr).hr, com::kS_OK);
  // Accepted puts leave the counter alone, which also means that they add no lines after the
  // refusals compared below.
  EXPECT_EQ(RefusedPuts(), refused);
  Variant timeout;
  o.Invoke(id(u"Timeout"), com::kDISPATCH_PROPERTYGET, {}, {}, &timeout);
  // Reading 200 instead of the default 3000 shows that an accepted put is stored.
  EXPECT_EQ(timeout, Variant::I8(200));

  // the file holds the same lines as the memory
  std::ifstream in(journal_path, std::ios::binary);
  std::vector<std::string> file_lines;
  for (std::string l; std::getline(in, l);) file_lines.push_back(l);
  const auto memory = JournalLines();
  // Guards the iterator arithmetic below, which steps back by the number of cases from the end.
  ASSERT_GE(memory.size(), lines_before + std::size(cases));
  // Just the last twelve lines, one per case, are compared, because the memory may also hold lines
  // written before the journal file was set.
  EXPECT_EQ(std::vector<std::string>(memory.end() - static_cast<std::ptrdiff_t>(std::size(cases)), memory.end()),
            std::vector<std::string>(file_lines.end() - static_cast<std::ptrdiff_t>(std::size(cases)), file_lines.end()));
  ::unsetenv("DRVEMU_JOURNAL");
}

TEST(Emulator, JournalShowsTheConnectionButNeverThePassword) {
  // Six digits make the password easy to search for: a port number has at most five, so it cannot
  // contain this text by chance.
  auto sim = StartBench(R"([{"tcp": "127.0.0.1:0", "password": 918273}])");
  size_t from = JournalLines().size();
  {
    // The inner scope ends the object's life before the journal is read; otherwise the "release"
    // line would be missing.
    Client c;
    c.Put("Timeout", Variant::I8(700));
    c.SetTcp(sim->Endpoint(0), 918273);
    ASSERT_EQ(c.Connect(), protocol::kOk);
    c.Call("GetECRStatus");
    c.Call("Disconnect");
  }
  std::vector<json> events;
  const auto lines = JournalLines();
  for (size_t i = from; i < lines.size(); ++i) {
    // Searches the raw line and not chosen fields, so the password would be found under any key or
    // inside a message.
    EXPECT_EQ(lines[i].find("918273"), std::string::npos) << lines[i];
    events.push_back(json::parse(lines[i]));
  }
  // Five events for the whole session: the puts, including that of the password, are accepted and
  // leave no line.
  ASSERT_EQ(events.size(), 5u);
  std::vector<std::string> kinds;
  for (const json& e : events) {
    kinds.push_back(e.at("event"));
    // All five lines carry the same object number, by which a reader can tell the lines of several
    // objects apart.
    EXPECT_EQ(e.at("object"), events[0].at("object"));
    EXPECT_EQ(e.at("pid"), ::getpid());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"create", "connect", "call", "disconnect", "release"}));
  const auto colon = sim->Endpoint(0).rfind(':');
  EXPECT_EQ(events[1].at("connection_type"), 6);
  EXPECT_EQ(events[1].at("ip_address"), sim->Endpoint(0).substr(0, colon));
  EXPECT_EQ(events[1].at("tcp_port"), std::stoi(sim->Endpoint(0).substr(colon + 1)));
  EXPECT_EQ(events[1].at("use_ip_address"), true);
  EXPECT_EQ(events[1].at("timeout_ms"), 700);
  EXPECT_EQ(events[1].at("result"), 0);
  EXPECT_EQ(events[2].at("method"), "GetECRStatus");
  EXPECT_EQ(events[2].at("result"), 0);
  // Disconnect had already dropped the link. An object released while still connected would show
  // true here.
  EXPECT_EQ(events[4].at("connected"), false);
}

TEST(Emulator, FiftyClientsAtOnce) {
  // as the network search does: 50 driver objects, each on a thread of its own
  auto sim = StartBench(fmt::format("[{}]", kFullRegister));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 50; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      Client c;
      c.SetTcp(sim->Endpoint(0));
      // A failed connection just leaves `good` short, and the final comparison reports it.
      if (c.Connect() != protocol::kOk) return;
      c.Put("TableNumber", Variant::I4(18));
      c.Put("RowNumber", Variant::I4(1));
      // Even threads ask for field 1 and odd ones for field 7, so an answer delivered to the wrong
      // client would show as a wrong value.
      c.Put("FieldNumber", Variant::I4(i % 2 == 0 ? 1 : 7));
      c.Call("ReadTable");
      const Variant want = Variant::Bstr(i % 2 == 0 ? u" 0012345678 " : u"ООО Ромашка");
      if (c.Code() == protocol::kOk && c.Get("ValueOfFieldString") == want) ++good;
    });
  }
  // All threads must end before `good` is read and before the simulator goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 50);
}

// Serial registers ---------------------------------------------------------------------

class SerialBench : public ::testing::Test {
 protected:
  // Points the emulator at the scratch directory, where an entry named com3 stands for serial port
  // 3. It is set for each test, before any client opens a port.
  void SetUp() override { ::setenv("FISKARIUM_DOSDEVICES", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("FISKARIUM_DOSDEVICES"); }
  // The path at which the simulator is to place its link. The name has to match the port number
  // the client uses, as com3 does for "ComNumber" 3.
  std::string Link(const char* name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
};

TEST_F(SerialBench, AnswersOnlyAtItsSpeeds) {
  auto sim = StartBench(fmt::format(R"([{{"serial": {{"link": "{}", "bauds": [4800, 38400]}},
      "answers": {{"FNGetSerial": {{"SerialNumber": "S-1"}}}}}}])",
                                    Link("com3")));
  // The register listens at 4800 and 38400, which are codes 1 and 4. The other four codes stand
  // for 9600, 19200, 57600 and 115200 and must run into the time-out. Mixing the order shows that
  // a wrong speed does not spoil a later right one.
  struct Case {
    int32_t code;  // the driver's baud-rate code
    int32_t want;
  } cases[] = {{6, protocol::kNoAnswer}, {1, protocol::kOk}, {2, protocol::kNoAnswer}, {4, protocol::kOk},
               {5, protocol::kNoAnswer}, {3, protocol::kNoAnswer}};
  for (const auto& k : cases) {
    Client c;
    // Four of the six rows wait out the full time-out, so it is kept short.
    c.Put("Timeout", Variant::I8(200));
    // The client of the previous row is gone by now, so the port is free to be opened at another
    // speed.
    c.SetSerial(3, k.code);
    EXPECT_EQ(c.Connect(), k.want) << "code " << k.code << ": " << c.Description();
    if (k.want == protocol::kOk) {
      c.Call("FNGetSerial");
      EXPECT_EQ(c.Code(), protocol::kOk);
      EXPECT_EQ(c.Get("SerialNumber"), Variant::Bstr(u"S-1"));
    }
  }
}

TEST_F(SerialBench, ReleaseFreesThePortWithoutDisconnect) {
  auto sim = StartBench(fmt::format(R"([{{"serial": {{"link": "{}", "bauds": [115200]}}}}])", Link("com7")));
  // Held by pointer so that the test can destroy it at a chosen moment.
  auto first = std::make_unique<Client>();
  first->SetSerial(7, 6);
  ASSERT_EQ(first->Connect(), protocol::kOk);
  {
    Client second;  // the port is held by the first object
    second.SetSerial(7, 6);
    // The second object gets a code of its own for a busy port, distinct from kNoLink for a port
    // that is not there.
    EXPECT_EQ(second.Connect(), protocol::kPortBusy);
  }
  first.reset();  // the last reference goes, as after the serial probe: no Disconnect
  Client third;
  third.SetSerial(7, 6);
  // Succeeds only if destroying the first object closed its link.
  EXPECT_EQ(third.Connect(), protocol::kOk) << third.Description();
}

TEST_F(SerialBench, PortsThatDoNotLeadToARegister) {
  // The register on com4 expects password 1 while SetSerial sends 47 by default, which gives the
  // wrong-password row. Port 9 has no entry in the directory at all.
  auto sim = StartBench(fmt::format(R"([{{"serial": {{"link": "{}", "bauds": [115200]}}, "behaviour": "silent"}},
      {{"serial": {{"link": "{}", "bauds": [115200]}}, "behaviour": "not-a-register"}},
      {{"serial": {{"link": "{}", "bauds": [115200]}}, "password": 1}}])",
                                    Link("com1"), Link("com2"), Link("com4")));
  struct Case {
    int32_t port;
    int32_t code;
  } cases[] = {{1, protocol::kNoAnswer}, {2, protocol::kNotARegister}, {4, protocol::kWrongPassword},
               {9, protocol::kNoLink}};
  for (const auto& k : cases) {
    Client c;
    // The silent register on port 1 would otherwise hold the test for the default three seconds.
    c.Put("Timeout", Variant::I8(200));
    c.SetSerial(k.port, 6);
    EXPECT_EQ(c.Connect(), k.code) << "COM" << k.port << ": " << c.Description();
  }
  ::unsetenv("FISKARIUM_DOSDEVICES");
  Client c;
  // The link for port 4 still exists, but without the variable the emulator cannot find it. The
  // description has to name the variable, so that the cause can be told from a missing port.
  c.SetSerial(4, 6);
  EXPECT_EQ(c.Connect(), protocol::kNoLink);
  EXPECT_NE(c.Description().find("FISKARIUM_DOSDEVICES"), std::string::npos);
}

TEST_F(SerialBench, TheLinkGoesWithTheSimulator) {
  auto sim = StartBench(fmt::format(R"([{{"serial": {{"link": "{}", "bauds": [115200]}}}}])", Link("com5")));
  // For a serial register, Endpoint() is the path of the terminal to which the link leads.
  EXPECT_EQ(std::filesystem::read_symlink(Link("com5")).string(), sim->Endpoint(0));
  sim->Stop();
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left behind that points to a closed terminal.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link("com5"))));
  // a file in the link's place is not replaced
  std::ofstream(Link("com6")) << "x";
  auto bench = sim::ParseBench(fmt::format(R"({{"registers": [{{"serial": {{"link": "{}", "bauds": [4800]}}}}]}})",
                                           Link("com6")));
  ASSERT_THAT(bench, IsOk());
  // The bench itself parses, so the failure comes from starting: an ordinary file occupies the
  // place of the link.
  EXPECT_FALSE(sim::Simulator::Start(std::move(bench.value)).ok());
}

}  // namespace
}  // namespace drvemu
