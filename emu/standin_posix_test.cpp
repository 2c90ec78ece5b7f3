// The emulator behind "AddIn.DrvFR" in the Linux automation stand-in, reached the way
// the collector reaches it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "emu/drvemu.h"
#include "emu/simulator.h"
#include "pkg/platform/automation.h"
#include "pkg/platform/automation_standin.h"
#include "pkg/testing/matchers.h"

namespace drvemu {
namespace {

namespace com = platform::com;
using com::Variant;
using test::IsOk;

// Keep one alive around the COM use in a test and declare it before the Dispatch objects: locals
// are destroyed in reverse order, so the objects are released before CoUninitialize runs.
struct Apartment {
  Apartment() { EXPECT_EQ(com::CoInitializeSta(), com::kS_OK); }
  ~Apartment() { com::CoUninitialize(); }
};

// The local unknown drops its reference on return, so the returned Dispatch alone keeps the object
// alive. The LiveObjects checks and the serial port test depend on that.
com::Dispatch NewDriver() {
  auto unknown = com::CreateInstance(kProgID);
  EXPECT_THAT(unknown, IsOk());
  auto dispatch = com::QueryDispatch(unknown.value);
  EXPECT_THAT(dispatch, IsOk());
  return std::move(dispatch.value);
}

std::unique_ptr<sim::Simulator> Start(const std::string& registers) {
  auto bench = sim::ParseBench(fmt::format(R"({{"registers": {}}})", registers));
  EXPECT_THAT(bench, IsOk());
  auto s = sim::Simulator::Start(std::move(bench.value));
  EXPECT_THAT(s, IsOk());
  return std::move(s.value);
}

int32_t ResultCode(const com::Dispatch& d) { return static_cast<int32_t>(d.Get("ResultCode").value.integer); }

// Success of the puts and of the call shows only that the driver took them; whether the connection
// came up is in ResultCode, which the caller must check. An error converts to true, hence
// EXPECT_FALSE.
void ConnectTcp(const com::Dispatch& d, const std::string& endpoint) {
  const auto colon = endpoint.rfind(':');
  EXPECT_FALSE(d.Put("ConnectionType", Variant::I4(6)));
  EXPECT_FALSE(d.Put("Password", Variant::I4(47)));
  EXPECT_FALSE(d.Put("IPAddress", Variant::Text(endpoint.substr(0, colon))));
  EXPECT_FALSE(d.Put("TCPPort", Variant::I4(std::stoi(endpoint.substr(colon + 1)))));
  EXPECT_FALSE(d.Put("UseIPAddress", Variant::Bool(true)));
  EXPECT_FALSE(d.Call("Connect"));
}

class Standin : public ::testing::Test {
 protected:
  // RegisterStandin registers nothing when DRVEMU_ABSENT is set and non-empty, so these tests need
  // it unset.
  void SetUp() override { RegisterStandin(); }
  void TearDown() override { com::standin::UnregisterClass(kProgID); }
};

TEST_F(Standin, TheCollectorsWayThrough) {
  // Port 0 lets the system choose a free port, which is why the address is later taken from
  // Endpoint. The faults cover three outcomes: a call that raises an exception, a name that is not
  // known, and a call that succeeds but leaves code 3 in ResultCode.
  auto sim = Start(R"([{"tcp": "127.0.0.1:0",
      "answers": {"GetECRStatus": {"ECRSoftDate": {"date": "2023-01-10"}, "WorkMode": 16}},
      "faults": {"ReadFeatureLicenses": "call-fails", "GetDeviceMetrics": "unknown",
                 "FNGetSerial": {"code": 3, "description": "ФН отсутствует"}},
      "read_faults": ["Date"]}])");
  Apartment apartment;
  const int live = com::standin::LiveObjects();
  {
    com::Dispatch d = NewDriver();
    EXPECT_EQ(com::standin::LiveObjects(), live + 1);
    ConnectTcp(d, sim->Endpoint(0));
    ASSERT_EQ(ResultCode(d), 0);

    EXPECT_FALSE(d.Call("GetECRStatus"));
    // 2023-01-10 is day 44936 counted from 1899-12-30.
    EXPECT_EQ(d.Get("ECRSoftDate").value, Variant::Date(44936));
    EXPECT_EQ(d.Get("WorkMode").value, Variant::I4(16));

    // a failed call carries the register's description; the result code stays
    util::Error fails = d.Call("ReadFeatureLicenses");
    ASSERT_TRUE(fails);
    EXPECT_EQ(fails.code(), com::kDISP_E_EXCEPTION);
    EXPECT_NE(fails.message().find("Сбой вызова метода ReadFeatureLicenses"), std::string::npos) << fails.message();
    EXPECT_EQ(ResultCode(d), 0);

    util::Error unknown = d.Call("GetDeviceMetrics");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown.code(), com::kDISP_E_UNKNOWNNAME);

    auto date = d.Get("Date");
    ASSERT_FALSE(date.ok());
    EXPECT_EQ(date.error.code(), com::kDISP_E_EXCEPTION);

    EXPECT_FALSE(d.Call("FNGetSerial"));
    EXPECT_EQ(ResultCode(d), 3);
    EXPECT_EQ(d.Get("ResultCodeDescription").value, Variant::Text("ФН отсутствует"));

    // a put of the wrong type reaches the caller as a failure and is counted
    const int64_t refused = RefusedPuts();
    // Timeout takes a VT_I8 and refuses the same 200 as VT_I4. The counter is compared with the
    // reading taken just before, so earlier refusals do not matter.
    util::Error bad = d.Put("Timeout", Variant::I4(200));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad.code(), com::kDISP_E_TYPEMISMATCH);
    EXPECT_EQ(RefusedPuts(), refused + 1);
    EXPECT_FALSE(d.Put("Timeout", Variant::I8(200)));
    EXPECT_EQ(RefusedPuts(), refused + 1);
  }
  EXPECT_EQ(com::standin::LiveObjects(), live) << "the last release deletes the object";
}

TEST_F(Standin, ReleasingTheObjectFreesTheSerialPort) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("drvemu-standin-{}", ::getpid());
  // The pid in the name keeps test processes running at the same time out of each other's
  // directory.
  std::filesystem::create_directories(dir);
  ::setenv("FISKARIUM_DOSDEVICES", dir.c_str(), 1);
  // The link is called com3 to match the ComNumber 3 that the probe puts.
  auto sim = Start(fmt::format(R"([{{"serial": {{"link": "{}", "bauds": [4800]}}}}])", (dir / "com3").string()));
  Apartment apartment;
  auto probe = [] {  // the serial probe's attempt: puts, Connect, result code, release; no Disconnect
    com::Dispatch d = NewDriver();
    EXPECT_FALSE(d.Put("ConnectionType", Variant::I4(0)));
    EXPECT_FALSE(d.Put("Password", Variant::I4(47)));
    EXPECT_FALSE(d.Put("ComNumber", Variant::I4(3)));
    EXPECT_FALSE(d.Put("BaudRate", Variant::I4(1)));
    EXPECT_FALSE(d.Put("Timeout", Variant::I8(200)));
    EXPECT_FALSE(d.Call("Connect"));
    // The code is read before d is destroyed; the release at the end of the lambda is what frees
    // the port for the next probe.
    return ResultCode(d);
  };
  EXPECT_EQ(probe(), 0);
  EXPECT_EQ(probe(), 0) << "the first object's release freed the port";
  {
    // holder lives until the closing brace, so the probe inside the block meets an occupied port
    // and the one after it does not. ConnectionType is not put here, and Connect still reports 0.
    com::Dispatch holder = NewDriver();
    EXPECT_FALSE(holder.Put("BaudRate", Variant::I4(1)));
    EXPECT_FALSE(holder.Put("ComNumber", Variant::I4(3)));
    EXPECT_FALSE(holder.Put("Password", Variant::I4(47)));
    EXPECT_FALSE(holder.Call("Connect"));
    ASSERT_EQ(ResultCode(holder), 0);
    EXPECT_EQ(probe(), protocol::kPortBusy) << "while held, the port is busy";
  }
  EXPECT_EQ(probe(), 0);
  ::unsetenv("FISKARIUM_DOSDEVICES");
  // Stopped before its directory is removed, since the link lies in there.
  sim->Stop();
  std::filesystem::remove_all(dir);
}

TEST_F(Standin, RegisteredUnderItsProgIdOnly) {
  Apartment apartment;
  EXPECT_THAT(com::CreateInstance(kProgID), IsOk());
  EXPECT_FALSE(com::CreateInstance("AddIn.DrvFR2").ok());
  com::standin::UnregisterClass(kProgID);
  EXPECT_FALSE(com::CreateInstance(kProgID).ok());
}

// The refusals the environment asks for: creation fails with the given result (each
// refusal journaled), or the object is made without its automation interface.
TEST_F(Standin, RefusesAsTheEnvironmentSays) {
  // A set but empty variable counts as unset. A create value must be 0x or 0X followed by a
  // nonzero result of at most 32 bits; the missing prefix, missing digits, zero, trailing space
  // and 33-bit number below still refuse creation, but with kE_INVALIDARG.
  struct Case {
    const char* create;      // DRVEMU_CREATE_FAILS, null: unset
    const char* dispatch;    // DRVEMU_NO_DISPATCH, null: unset
    com::Hresult want_create;
    com::Hresult want_query;  // kS_OK: the interface is given
  } cases[] = {
      {nullptr, nullptr, com::kS_OK, com::kS_OK},
      {"", "", com::kS_OK, com::kS_OK},
      {"0x800700C1", nullptr, com::kBAD_EXE_FORMAT, com::kS_OK},
      {"0X800401f0", nullptr, com::kCO_E_NOTINITIALIZED, com::kS_OK},
      {"800700C1", nullptr, com::kE_INVALIDARG, com::kS_OK},
      {"0x", nullptr, com::kE_INVALIDARG, com::kS_OK},
      {"0x0", nullptr, com::kE_INVALIDARG, com::kS_OK},
      {"0x800700C1 ", nullptr, com::kE_INVALIDARG, com::kS_OK},
      {"0x1800700C1", nullptr, com::kE_INVALIDARG, com::kS_OK},
      {nullptr, "1", com::kS_OK, com::kE_NOINTERFACE},
  };
  Apartment apartment;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.create ? c.create : "unset", c.dispatch ? c.dispatch : "unset"));
    c.create ? ::setenv("DRVEMU_CREATE_FAILS", c.create, 1) : ::unsetenv("DRVEMU_CREATE_FAILS");
    c.dispatch ? ::setenv("DRVEMU_NO_DISPATCH", c.dispatch, 1) : ::unsetenv("DRVEMU_NO_DISPATCH");
    // The journal grows from case to case, so the one new line is checked against the count taken
    // here.
    const size_t journaled = JournalLines().size();
    const int live = com::standin::LiveObjects();
    {
      auto unknown = com::CreateInstance(kProgID);
      EXPECT_EQ(unknown.error.code(), c.want_create);
      if (c.want_create != com::kS_OK) {
        EXPECT_EQ(com::standin::LiveObjects(), live);
        const std::vector<std::string> lines = JournalLines();
        ASSERT_EQ(lines.size(), journaled + 1);
        EXPECT_EQ(nlohmann::json::parse(lines.back()),
                  nlohmann::json({{"event", "create-refused"}, {"pid", ::getpid()}, {"object", 0},
                                  {"result", c.want_create}}));
        continue;
      }
      EXPECT_EQ(com::QueryDispatch(unknown.value).error.code(), c.want_query);
    }
    EXPECT_EQ(com::standin::LiveObjects(), live);
  }
  ::unsetenv("DRVEMU_CREATE_FAILS");
  ::unsetenv("DRVEMU_NO_DISPATCH");
}

}  // namespace
}  // namespace drvemu
