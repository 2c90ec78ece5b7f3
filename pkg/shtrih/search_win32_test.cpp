// The serial probe and the network probe against real COM: the driver object is a
// scripted IDispatch registered under "AddIn.DrvFR", served from an apartment of its
// own, so that the probes initialise COM on their threads as in the program. Listeners
// on loopback addresses only.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pkg/platform/thread_pin.h"
#include "pkg/shtrih/com_driver.h"
#include "pkg/shtrih/search_internal.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/testing/tcp_listener.h"

namespace shtrih {
namespace {

using test::IsOk;
using namespace std::chrono_literals;
namespace com = platform::com;
using com::Variant;
using test::Access;
using test::Behaviour;
using test::ScriptedClass;
using Kind = Access::Kind;

// The same value goes into the serial attempts and the sweep, and is expected back in each
// `Config` found, so a probe that drops the password fails the comparisons.
constexpr int32_t kPassword = 31;

// True when the calling thread has no apartment (probed, and left as it was).
bool ThreadHasNoApartment() {
  // S_OK means this call made the apartment. A thread already in a single-threaded one gives
  // S_FALSE, and one in a multithreaded apartment gives RPC_E_CHANGED_MODE; both make the function
  // return false.
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE also counts as success and adds a reference, so it needs its own CoUninitialize. A
  // failed call adds none and must not be balanced.
  if (SUCCEEDED(hr)) ::CoUninitialize();
  return hr == S_OK;
}

// Brackets each test with the same apartment check, so a COM reference or a thread pin left behind
// on the test's thread fails the test that left it, not a later one.
class SearchWin32 : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, whose expectations hold only on a thread that starts
  // without an apartment.
  void SetUp() override { ASSERT_TRUE(ThreadHasNoApartment()); }
  void TearDown() override {
    EXPECT_EQ(platform::PinDepth(), 0);
    EXPECT_TRUE(ThreadHasNoApartment());
  }
};

// "Connect" answers for one pair of port number and baud-rate code.
Behaviour AnswersOn(int32_t port, int32_t code) {
  Behaviour b;
  // The pair is read when "Connect" runs, so both properties must be put before the call. With (2,
  // 1), an attempt on port 2 with code 6 gets -1 and one with code 1 gets 0. The numbers are
  // captured by copy because the lambda outlives this function.
  b.run = [port, code](test::Properties& props) {
    const bool ok = props["ComNumber"].integer == port && props["BaudRate"].integer == code;
    props["ResultCode"] = Variant::I4(ok ? 0 : -1);
    props["ResultCodeDescription"] = Variant::Text(ok ? "Ошибок нет" : "Нет связи");
  };
  return b;
}

TEST_F(SearchWin32, SerialRegisterAt4800AfterASilentFirstAttempt) {
  ScriptedClass driver(kDriverProgID);
  ASSERT_THAT(driver.RegistrationError(), IsOk());
  driver.OnCall("Connect", AnswersOn(2, 1));
  test::LogCapture log;
  std::vector<Config> found;
  searchComPorts([] { return util::Result<std::vector<std::string>>(std::vector<std::string>{"com2"}); }, 200ms,
                 kPassword, found);

  // The port name keeps its lower case, while the number 2 is stored beside it. The baud-rate code
  // is that of the second attempt, and the network fields stay empty.
  EXPECT_EQ(found, (std::vector<Config>{Config{kConnectionSerial, "", 0, "com2", 2, 1, kPassword}}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"--- Начинаю поиск устройств на COM-портах ---",
                                                    "Найдены COM-порты: [com2]. Начинаю проверку...",
                                                    "Проверяю порт com2...",
                                                    "!!! Устройство найдено на порту com2, скорость 4800"}));
  // Each attempt uses a new object and puts all five properties again, in this order. Object 1
  // tries code 6 and is refused; object 2 tries code 1 and connects.
  std::vector<Access> want;
  for (int object : {1, 2}) {
    want.push_back({Kind::kPut, "ConnectionType", Variant::I4(0), object});
    want.push_back({Kind::kPut, "Password", Variant::I4(kPassword), object});
    want.push_back({Kind::kPut, "ComNumber", Variant::I4(2), object});
    want.push_back({Kind::kPut, "BaudRate", Variant::I4(object == 1 ? 6 : 1), object});
    want.push_back({Kind::kPut, "Timeout", Variant::I8(200), object});
  }
  EXPECT_EQ(driver.Puts(), want);
  EXPECT_EQ(driver.Calls(), (std::vector<std::string>{"Connect", "Connect"}));
  EXPECT_EQ(driver.RefusedPuts(), 0);
  EXPECT_EQ(driver.Created(), 2);
  EXPECT_EQ(driver.References(), 0) << "an attempt kept a reference to its object";
}

// Both initialisations give S_FALSE on a thread that has an apartment; each one's
// reference is given back, so one CoUninitialize of the test's own ends the apartment.
TEST_F(SearchWin32, AnApartmentAlreadyOnTheThreadIsLeftAsItWas) {
  ScriptedClass driver(kDriverProgID);
  ASSERT_THAT(driver.RegistrationError(), IsOk());
  // The driver would accept any connection, so the "not found" error below cannot come from a
  // refusal; the zero count of created objects shows that the probe stopped before reaching the
  // driver.
  driver.OnCall("Connect", {.result_code = 0});
  ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);

  auto found = findOnComPort("COM1", 200ms, kPassword);
  EXPECT_EQ(found.error.message(), "устройство не найдено на порту COM1");
  EXPECT_EQ(driver.Created(), 0);
  ::CoUninitialize();
}

// The network phase on loopback: one register and one port where the driver refuses.
TEST_F(SearchWin32, NetworkPhaseConfirmsOnlyWhereTheDriverConnects) {
  struct Case {
    std::string name;
    bool driver_connects;
  };
  for (const Case& c : {Case{"a confirmed register", true}, Case{"an open port where the driver refuses", false}}) {
    SCOPED_TRACE(c.name);
    // Port 0 lets the system pick a free port, which is read back for the sweep. The address lies
    // under the second prefix, so finding it also shows that the sweep goes past the first
    // network.
    test::Socket listener = test::Bind("127.38.2.20", 0, 16);
    ASSERT_TRUE(listener.valid());
    const int32_t port = test::LocalPort(listener);
    const std::string endpoint = "127.38.2.20:" + std::to_string(port);

    ScriptedClass driver(kDriverProgID);
    ASSERT_THAT(driver.RegistrationError(), IsOk());
    // The description stays "Нет связи" even when the code is 0, so the confirmed case passes only
    // if success is judged by the code and not by the text.
    driver.OnCall("Connect", {.result_code = c.driver_connects ? 0 : -1, .result_description = "Нет связи"});
    test::LogCapture log;
    SearchPlan plan;
    plan.listPorts = [] { return util::Result<std::vector<std::string>>(std::vector<std::string>{}); };
    plan.sweep.prefixes = {"127.38.1.", "127.38.2."};
    plan.sweep.port = port;
    plan.sweep.password = kPassword;
    auto found = SearchWith(plan, 200ms, 200ms);

    std::vector<std::string> want_log = {"--- Начинаю поиск устройств на COM-портах ---",
                                         "В системе не найдено COM-портов.",
                                         "--- Начинаю поиск устройств в RNDIS-сетях ---",
                                         "Найден открытый порт на " + endpoint + ". Проверяю совместимость..."};
    std::vector<Config> want_found;
    if (c.driver_connects) {
      want_log.push_back("Подключение к ККТ успешно установлено.");
      want_log.push_back("!!! Найдено и подтверждено устройство по TCP/IP: " + endpoint);
      want_found.push_back(Config{kConnectionTcp, "127.38.2.20", port, "", 0, 0, kPassword});
    }
    // Expected in both cases: the probe disconnects after a refused "Connect" too, which is why
    // the call list below is the same for both.
    want_log.push_back("Соединение с ККТ разорвано.");
    want_log.push_back("--- Поиск завершен. Всего найдено устройств: " + std::to_string(want_found.size()) + " ---");
    EXPECT_EQ(log.messages(), want_log);
    EXPECT_EQ(found.value, want_found);
    // A refusal by the driver is not an error of the search: the result is still OK, with an empty
    // list.
    EXPECT_THAT(found, IsOk());
    EXPECT_EQ(driver.Calls(), (std::vector<std::string>{"Connect", "Disconnect"}));
    EXPECT_EQ(driver.Get("IPAddress"), Variant::Text("127.38.2.20"));
    EXPECT_EQ(driver.Get("TCPPort"), Variant::I4(port));
    // The sweep covers 508 addresses, 254 per prefix, but a driver object is made only for the one
    // whose port is open.
    EXPECT_EQ(driver.Created(), 1);
    EXPECT_EQ(driver.References(), 0);
  }
}

}  // namespace
}  // namespace shtrih
