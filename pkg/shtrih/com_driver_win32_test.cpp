// comDriver against real COM: the driver object is a scripted IDispatch registered
// under "AddIn.DrvFR" for the test, served from an apartment of its own so that
// Connect initialises COM on the test's thread as it does in the program.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pkg/platform/thread_pin.h"
#include "pkg/shtrih/com_driver.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"

namespace shtrih {
namespace {

namespace com = platform::com;
using com::Variant;
using test::Access;
using test::IsOk;
using test::ScriptedClass;

// Builds the expected text through HresultError instead of spelling it out, so a test pins which
// code is reported and not its wording.
std::string Text(com::Hresult hr) { return com::HresultError(hr).message(); }

// True when the calling thread has no apartment (probed, and left as it was).
bool ThreadHasNoApartment() {
  // CoInitializeEx gives S_OK only when it creates the apartment. S_FALSE (already initialised) is
  // a success too and takes a reference, so it is given back below but still answers false.
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) ::CoUninitialize();
  return hr == S_OK;
}

// Brackets a test with the same probe: a leftover apartment stops it before it starts, and
// afterwards neither an apartment nor a thread pin may remain.
class ComDriverWin32 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ThreadHasNoApartment()); }
  void TearDown() override {
    EXPECT_EQ(platform::PinDepth(), 0);
    EXPECT_TRUE(ThreadHasNoApartment());
  }
  test::LogCapture log;
};

// The serial fields (COM9, 4, 5) are filled although the type is TCP, so a put of one of them
// would show in the recorded accesses. Password 30 differs from kDefaultPassword, which shows that
// the Config's value is sent.
const Config kTcp{kConnectionTcp, "192.168.137.111", 7778, "COM9", 4, 5, 30};

TEST_F(ComDriverWin32, DriverNotInstalled) {
  CLSID clsid;
  if (SUCCEEDED(::CLSIDFromProgID(L"AddIn.DrvFR", &clsid))) GTEST_SKIP() << "AddIn.DrvFR is registered here";
  comDriver d(kTcp);
  util::Error err = d.Connect();
  EXPECT_EQ(err.message(), "create COM object failed: " + Text(com::kCO_E_CLASSSTRING));
  // rfind from position 0 is a prefix test. -2147221005 is 0x800401F3 (CO_E_CLASSSTRING) as a
  // signed 32-bit number.
  EXPECT_EQ(err.message().rfind("create COM object failed: error -2147221005 (FormatMessage failed with: ", 0), 0u);
  EXPECT_FALSE(d.connected);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ComDriverWin32, ConnectAndDisconnectLeaveNoReference) {
  ScriptedClass drv(kDriverProgID);
  ASSERT_THAT(drv.RegistrationError(), IsOk());
  comDriver d(kTcp);
  ASSERT_THAT(d.Connect(), IsOk());
  EXPECT_EQ(platform::PinDepth(), 1);
  // The probe finds the apartment that Connect opened, gets S_FALSE and releases its own
  // reference.
  EXPECT_FALSE(ThreadHasNoApartment());
  EXPECT_GT(drv.References(), 0);
  d.Disconnect();

  // Compares the whole record, order included: the settings are put before the Connect call, and
  // the result code is read after it.
  EXPECT_EQ(drv.Accesses(),
            (std::vector<Access>{
                {Access::Kind::kPut, "ConnectionType", Variant::I4(6), 1},
                {Access::Kind::kPut, "Password", Variant::I4(30), 1},
                {Access::Kind::kPut, "IPAddress", Variant::Text("192.168.137.111"), 1},
                {Access::Kind::kPut, "TCPPort", Variant::I4(7778), 1},
                {Access::Kind::kPut, "UseIPAddress", Variant::Of(com::kVT_BOOL, com::kVARIANT_TRUE), 1},
                {Access::Kind::kCall, "Connect", {}, 1},
                {Access::Kind::kGet, "ResultCode", {}, 1},
                {Access::Kind::kCall, "Disconnect", {}, 1},
            }));
  EXPECT_EQ(drv.RefusedPuts(), 0);
  EXPECT_EQ(drv.ForeignCalls(), 0);
  EXPECT_EQ(drv.Alive(), 0);
  EXPECT_EQ(drv.References(), 0);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Подключение к ККТ успешно установлено.", "Соединение с ККТ разорвано."}));
}

// The cases stop Connect at different steps, and no Disconnect follows, so the zero counts prove
// that a failed Connect cleans up by itself.
TEST_F(ComDriverWin32, FailedConnectsGiveEverythingBack) {
  struct Case {
    const char* what;
    std::function<void(ScriptedClass&)> script;
    std::string want;
  } cases[] = {
      {"the Connect call fails",
       [](ScriptedClass& d) { d.OnCall("Connect", {.fail = com::kDISP_E_EXCEPTION, .description = "Порт занят"}); },
       "connect call failed: " + Text(com::kDISP_E_EXCEPTION) + " (Порт занят)"},
      {"the register does not answer",
       [](ScriptedClass& d) { d.OnCall("Connect", {.result_code = -1, .result_description = ""}); },
       "driver error on connect: ошибка драйвера: [-1] "},
      {"no automation interface", [](ScriptedClass& d) { d.WithoutDispatch(); },
       "query interface failed: " + Text(com::kE_NOINTERFACE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before d, so that d is destroyed while the class still exists; the registration
    // lasts one pass of the loop.
    ScriptedClass drv(kDriverProgID);
    ASSERT_THAT(drv.RegistrationError(), IsOk());
    c.script(drv);
    comDriver d(kTcp);
    EXPECT_EQ(d.Connect().message(), c.want);
    EXPECT_FALSE(d.connected);
    EXPECT_EQ(platform::PinDepth(), 0);
    EXPECT_TRUE(ThreadHasNoApartment());
    EXPECT_EQ(drv.Alive(), 0);
    EXPECT_EQ(drv.References(), 0);
  }
}

// COM initialised on the thread by other code: Connect fails and gives back its pin and
// the references its two S_FALSE initialisations took.
TEST_F(ComDriverWin32, ComAlreadyInitialisedFailsAndGivesItsReferencesBack) {
  ScriptedClass drv(kDriverProgID);
  ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  comDriver d(kTcp);
  EXPECT_EQ(d.Connect().message(), "COM init failed: " + Text(com::kS_FALSE));
  EXPECT_EQ(platform::PinDepth(), 0);
  EXPECT_EQ(drv.Created(), 0);
  ::CoUninitialize();  // the test's own reference: the last one
  // S_OK from the probe means the uninitialise above was the last; a reference kept by Connect
  // would give S_FALSE here.
  EXPECT_TRUE(ThreadHasNoApartment());
}

}  // namespace
}  // namespace shtrih
