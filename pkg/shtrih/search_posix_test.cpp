// The serial phase and the network phase against driver objects of the Linux stand-in,
// with listeners on loopback addresses only.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pkg/platform/automation.h"
#include "pkg/platform/automation_standin.h"
#include "pkg/platform/tcp.h"
#include "pkg/platform/thread_pin.h"
#include "pkg/shtrih/com_driver.h"
#include "pkg/shtrih/search_internal.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/testing/tcp_listener.h"
#include "pkg/util/text.h"

namespace shtrih {
namespace {

using test::IsOk;
using namespace std::chrono_literals;
namespace com = platform::com;
namespace standin = platform::com::standin;
using com::Variant;
using test::Access;
using test::Behaviour;
using test::ScriptedClass;
using Kind = Access::Kind;

// Differs from the default 0 of NetworkSweep::password, so a password lost on its way to the
// driver or into a Config fails the comparisons.
constexpr int32_t kPassword = 31;

// The code is the driver's own number for a speed, as in kProbeSpeeds: 6 for 115200 baud, 1 for
// 4800. The name is kept as listed, so "com3" stays in lower case beside the number 3.
Config SerialConfig(const std::string& name, int32_t number, int32_t code) {
  return Config{kConnectionSerial, "", 0, name, number, code, kPassword};
}

// The serial fields stay empty or zero, because checkIP fills in just the connection type,
// address, port and password.
Config TcpConfig(const std::string& address, int32_t port) {
  return Config{kConnectionTcp, address, port, "", 0, 0, kPassword};
}

// The return converts the vector into a successful Result, so a case table can hold either this or
// a util::Error in the same field.
util::Result<std::vector<std::string>> Ports(std::vector<std::string> names) { return names; }

// Leaves no apartment, pin or object behind on this thread or anywhere.
void ExpectNothingLeft() {
  // The pin and apartment counts belong to the calling thread, so this has to run on the thread
  // that did the serial work or started the search. It is called while the driver double is still
  // registered: a registration alone is not a live object.
  EXPECT_EQ(standin::ApartmentRefs(), 0);
  EXPECT_EQ(platform::PinDepth(), 0);
  EXPECT_EQ(standin::LiveObjects(), 0);
}

TEST(SerialProbeTest, PortNumberOfAListedName) {
  struct Case {
    const char* name;
    std::optional<int32_t> want;
  };
  // The prefix is cut once and in any case of letters, so COMCOM3 leaves "COM3", which is no
  // number. A sign is accepted, blanks are not trimmed, 2147483648 is one past the 32-bit maximum,
  // and the last name has a digit that is not ASCII.
  const std::vector<Case> cases = {
      {"COM3", 3},   {"com12", 12}, {"cOm7", 7},    {"5", 5},          {"COM+4", 4},           {"COM-2", -2},
      {"COM0", 0},   {"COM", {}},   {"", {}},       {"COM3A", {}},     {"COM 3", {}},          {" COM3", {}},
      {"XCOM3", {}}, {"CO3", {}},   {"COMCOM3", {}}, {"COM2147483647", 2147483647}, {"COM2147483648", {}},
      {"COM0x1", {}}, {"COM٣", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(comPortNumber(c.name), c.want);
  }
}

// A serial driver double: "Connect" answers (ResultCode 0) for the listed pairs of port
// number and baud-rate code, otherwise reports -1 "Нет связи".
Behaviour SerialRegisters(std::set<std::pair<int32_t, int32_t>> answering) {
  Behaviour b;
  // The set is captured by copy, since the behaviour outlives this function's parameter.
  b.run = [answering](test::Properties& props) {
    // The pair is read from the properties of the object at the moment of the call, so the double
    // answers only if the port number and speed were put before Connect.
    const std::pair<int32_t, int32_t> key{static_cast<int32_t>(props["ComNumber"].integer),
                                          static_cast<int32_t>(props["BaudRate"].integer)};
    const bool answers = answering.count(key) > 0;
    // A register that does not answer is reported through ResultCode while the Connect call itself
    // succeeds, which is how this case differs from a failing call.
    props["ResultCode"] = Variant::I4(answers ? 0 : -1);
    props["ResultCodeDescription"] = Variant::Text(answers ? "Ошибок нет" : "Нет связи");
  };
  return b;
}

// The serial phase from the listing to the finds: messages, the Config of each find,
// and what reached the driver objects.
TEST(SerialProbeTest, SerialPhase) {
  struct Case {
    std::string name;
    // Either the listed names or the error of the listing itself.
    util::Result<std::vector<std::string>> ports;
    std::set<std::pair<int32_t, int32_t>> answering;  // (port number, baud-rate code)
    std::vector<Config> want;
    std::vector<std::string> log;
    std::vector<int32_t> tried_codes;  // BaudRate put on each object made, in order
  };
  const std::string header = "--- Начинаю поиск устройств на COM-портах ---";
  // Several cases offer a register that would answer if the code went too far: port 1 behind a
  // failed listing, port 3 behind the name COM3A. The codes follow from the speeds tried. With
  // COM1, COM7 and COM3 listed and only port 7 answering at code 6, COM1 costs 6 and 1, COM7 stops
  // at 6, and COM3 costs 6 and 1, giving {6, 1, 6, 6, 1}.
  const std::vector<Case> cases = {
      {"listing error",
       util::Error::New("Could not enumerate serial ports: Access is denied."),
       {{1, 6}},
       {},
       {header, "Не удалось получить список COM-портов: Could not enumerate serial ports: Access is denied."},
       {}},
      {"no ports", Ports({}), {{1, 6}}, {}, {header, "В системе не найдено COM-портов."}, {}},
      {"a lower-case name, found at 115200 at once",
       Ports({"com3"}),
       {{3, 6}, {3, 1}},
       {SerialConfig("com3", 3, 6)},
       {header, "Найдены COM-порты: [com3]. Начинаю проверку...", "Проверяю порт com3...",
        "!!! Устройство найдено на порту com3, скорость 115200"},
       {6}},
      {"a bare number",
       Ports({"5"}),
       {{5, 6}},
       {SerialConfig("5", 5, 6)},
       {header, "Найдены COM-порты: [5]. Начинаю проверку...", "Проверяю порт 5...",
        "!!! Устройство найдено на порту 5, скорость 115200"},
       {6}},
      {"COM alone makes no driver object",
       Ports({"COM", "COM3A"}),
       {{3, 6}},
       {},
       {header, "Найдены COM-порты: [COM COM3A]. Начинаю проверку...", "Проверяю порт COM...",
        "Проверяю порт COM3A..."},
       {}},
      {"found at 4800 after a silent first attempt",
       Ports({"COM2"}),
       {{2, 1}},
       {SerialConfig("COM2", 2, 1)},
       {header, "Найдены COM-порты: [COM2]. Начинаю проверку...", "Проверяю порт COM2...",
        "!!! Устройство найдено на порту COM2, скорость 4800"},
       {6, 1}},
      {"three ports, the second answers",
       Ports({"COM1", "COM7", "COM3"}),
       {{7, 6}},
       {SerialConfig("COM7", 7, 6)},
       {header, "Найдены COM-порты: [COM1 COM7 COM3]. Начинаю проверку...", "Проверяю порт COM1...",
        "Проверяю порт COM7...", "!!! Устройство найдено на порту COM7, скорость 115200", "Проверяю порт COM3..."},
       {6, 1, 6, 6, 1}},
      {"two registers, in listing order",
       Ports({"COM9", "COM4"}),
       {{9, 1}, {4, 6}},
       {SerialConfig("COM9", 9, 1), SerialConfig("COM4", 4, 6)},
       {header, "Найдены COM-порты: [COM9 COM4]. Начинаю проверку...", "Проверяю порт COM9...",
        "!!! Устройство найдено на порту COM9, скорость 4800", "Проверяю порт COM4...",
        "!!! Устройство найдено на порту COM4, скорость 115200"},
       {6, 1, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new class for each case, so the counts of objects, puts and calls start from zero.
    ScriptedClass driver(kDriverProgID);
    driver.OnCall("Connect", SerialRegisters(c.answering));
    test::LogCapture log;
    std::vector<Config> found;
    searchComPorts([&] { return c.ports; }, 200ms, kPassword, found);

    EXPECT_EQ(found, c.want);
    EXPECT_EQ(log.messages(), c.log);
    EXPECT_EQ(driver.Created(), static_cast<int>(c.tried_codes.size()));
    // Each attempt has an object of its own: five puts, then "Connect", never "Disconnect".
    std::vector<Access> want_puts;
    // The case table has no port number per attempt, so the numbers come from the recorded puts. A
    // wrong number for an answering port shows up in the finds, because the double answers by
    // number.
    std::vector<int32_t> numbers;
    for (const Access& a : driver.Puts()) {
      if (a.name == "ComNumber") numbers.push_back(static_cast<int32_t>(a.value.integer));
    }
    // Stops the test on a mismatch, since the loop below indexes numbers by attempt.
    ASSERT_EQ(numbers.size(), c.tried_codes.size());
    for (size_t i = 0; i < c.tried_codes.size(); ++i) {
      // Objects are numbered from 1 in the order they were made.
      const int object = static_cast<int>(i) + 1;
      want_puts.push_back({Kind::kPut, "ConnectionType", Variant::I4(0), object});
      want_puts.push_back({Kind::kPut, "Password", Variant::I4(kPassword), object});
      want_puts.push_back({Kind::kPut, "ComNumber", Variant::I4(numbers[i]), object});
      want_puts.push_back({Kind::kPut, "BaudRate", Variant::I4(c.tried_codes[i]), object});
      // The time-out travels as a 64-bit integer in milliseconds, unlike the 32-bit values before
      // it; 200ms becomes 200.
      want_puts.push_back({Kind::kPut, "Timeout", Variant::I8(200), object});
    }
    EXPECT_EQ(driver.Puts(), want_puts);
    EXPECT_EQ(driver.Calls(), std::vector<std::string>(c.tried_codes.size(), "Connect"));
    EXPECT_EQ(driver.RefusedPuts(), 0);
    ExpectNothingLeft();
  }
}

// Every way an attempt can fail costs that speed only, gives back what it took, and
// logs nothing; the port then counts as "not found".
TEST(SerialProbeTest, FailedAttemptsGiveBackWhatTheyTook) {
  struct Case {
    std::string name;
    std::function<void(ScriptedClass&)> script;
    // 0 when creation itself fails, otherwise 2: one object for each entry of kProbeSpeeds, since
    // a failure at the first speed must not stop the second.
    int created;  // objects made over both speeds
  };
  const std::vector<Case> cases = {
      {"the object cannot be made", [](ScriptedClass& d) { d.FailCreate(com::kREGDB_E_CLASSNOTREG); }, 0},
      {"the object has no automation interface", [](ScriptedClass& d) { d.WithoutDispatch(); }, 2},
      {"the Connect call fails though the result code is 0",
       [](ScriptedClass& d) {
         // ResultCode already reads 0, so nothing but the failing call can make this attempt fail.
         // Code that looked at the result code alone would report a find here.
         d.Set("ResultCode", Variant::I4(0));
         d.OnCall("Connect", {.fail = com::kDISP_E_EXCEPTION, .description = "порт занят"});
       },
       2},
      {"the result code is not 0",
       [](ScriptedClass& d) { d.OnCall("Connect", {.result_code = 2, .result_description = "Нет связи"}); }, 2},
      {"the result code cannot be read",
       [](ScriptedClass& d) { d.Fail("ResultCode", com::kDISP_E_MEMBERNOTFOUND); }, 2},
      {"the result code is no number", [](ScriptedClass& d) { d.Set("ResultCode", Variant::Text("ok")); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClass driver(kDriverProgID);
    c.script(driver);
    test::LogCapture log;
    auto found = findOnComPort("COM6", 200ms, kPassword);
    ASSERT_TRUE(found.error);
    EXPECT_EQ(found.error.message(), "устройство не найдено на порту COM6");
    EXPECT_EQ(driver.Created(), c.created);
    EXPECT_TRUE(log.messages().empty());
    // Objects that were made but could not be used, such as those without an automation interface,
    // must have been released as well.
    EXPECT_EQ(driver.Alive(), 0);
    ExpectNothingLeft();
  }

  // A name without a port number is turned down before any driver object is made and has a message
  // of its own, unlike the failures above, which all end as "not found".
  ScriptedClass driver(kDriverProgID);
  auto bad = findOnComPort("COM", 200ms, kPassword);
  EXPECT_EQ(bad.error.message(), "некорректное имя порта: COM");
  EXPECT_EQ(driver.Created(), 0);
  ExpectNothingLeft();
}

// The COM work of an attempt runs pinned, in an apartment of its own; the pin and the
// apartment are gone once the call returns.
TEST(SerialProbeTest, WorksPinnedInAnApartmentOfItsOwnAndSetsTheTimeOutInMilliseconds) {
  struct Case {
    std::chrono::nanoseconds timeout;
    int64_t want_ms;
  };
  // The conversion to milliseconds cuts and does not round: 1999us gives 1, and 999us gives 0.
  for (const Case& c : {Case{200ms, 200}, Case{999us, 0}, Case{1999us, 1}, Case{5s, 5000}, Case{0ns, 0}}) {
    SCOPED_TRACE(c.want_ms);
    ScriptedClass driver(kDriverProgID);
    // -1 is neither expected value, so the checks fail if Connect never runs.
    int pin_at_connect = -1, apartment_at_connect = -1;
    Behaviour connect;
    connect.result_code = 0;
    // Runs inside the driver call, the one moment at which the pin and the apartment can be seen
    // from outside; both are gone again when findOnComPort returns.
    connect.run = [&](test::Properties&) {
      pin_at_connect = platform::PinDepth();
      apartment_at_connect = standin::ApartmentRefs();
    };
    driver.OnCall("Connect", connect);
    auto found = findOnComPort("COM1", c.timeout, kPassword);
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(pin_at_connect, 1);
    EXPECT_EQ(apartment_at_connect, 1);
    EXPECT_EQ(driver.Get("Timeout"), Variant::I8(c.want_ms));
    ExpectNothingLeft();
  }
}

// A thread that already has an apartment: both initialisations give S_FALSE, the speed
// is skipped, and each S_FALSE's reference is given back, so the caller's apartment is
// left exactly as it was.
TEST(SerialProbeTest, AnApartmentAlreadyOnTheThreadIsLeftAsItWas) {
  ScriptedClass driver(kDriverProgID);
  // Connect would answer at once, so an attempt that went on in the caller's apartment would show
  // up as a find and as a created object.
  driver.OnCall("Connect", {.result_code = 0});
  // The first initialisation on this thread gives S_OK and holds the one reference that must still
  // be there after the probe.
  ASSERT_EQ(com::CoInitializeSta(), com::kS_OK);
  platform::PinThread();

  auto found = findOnComPort("COM1", 200ms, kPassword);
  EXPECT_EQ(found.error.message(), "устройство не найдено на порту COM1");
  EXPECT_EQ(driver.Created(), 0);
  // One reference and one pin are the caller's own. A 2 would mean that the probe kept one of its
  // own, a 0 that it gave back one it had not taken.
  EXPECT_EQ(standin::ApartmentRefs(), 1);
  EXPECT_EQ(platform::PinDepth(), 1);

  // The test gives back its own pin and apartment, so that later tests on this thread start clean.
  platform::UnpinThread();
  com::CoUninitialize();
  ExpectNothingLeft();
}

// ---- networks ----

// A driver double for network registers, one state per object (the probes run at
// once, each on its own object): "Connect" answers for the listed endpoints. Serial
// connections answer for the listed port numbers at 115200.
class DriverDouble {
 public:
  DriverDouble(std::set<std::string> endpoints, std::set<int32_t> serial_ports)
      : endpoints_(std::move(endpoints)), serial_ports_(std::move(serial_ports)) {
    // The factory keeps a pointer to this double and makes a separate Object for each creation, so
    // concurrent probes do not share properties. The double therefore has to outlive the search
    // that creates the objects.
    standin::RegisterClass(kDriverProgID, [this](com::Hresult*) { return new Object(this); });
  }
  // Takes the factory away before its pointer to this double goes stale.
  ~DriverDouble() { standin::UnregisterClass(kDriverProgID); }

  struct Event {
    std::string what;  // "connect <endpoint> ok" / "connect <endpoint> refused" / "disconnect <endpoint>"
    int pin = 0;       // pin depth and apartment references of the calling thread
    int apartment = 0;
  };
  // Returns a copy made under the lock, because probe threads append to the list.
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // An endpoint that never saw Connect gives an empty map, and at() on that map then throws, so a
  // missing connection cannot pass as a match.
  std::map<std::string, Variant> puts_of(const std::string& endpoint) {
    std::lock_guard lock(mu_);
    return puts_[endpoint];
  }
  int refused_puts() {
    std::lock_guard lock(mu_);
    return refused_puts_;
  }

 private:
  // One driver object. Its names and properties need no lock, because each probe works on its own
  // object from one thread; what it writes to the owner is guarded by the owner's mutex.
  class Object : public standin::Object {
   public:
    explicit Object(DriverDouble* owner) : owner_(owner) {}
    // Hands out identifiers from 1 in the order names are first asked for, and the same one when a
    // name is asked for again. No name is refused, so a misspelt property is noticed in the
    // recorded puts and not here.
    com::Hresult GetIDsOfNames(std::u16string_view name, int32_t* dispid) override {
      auto it = std::find(names_.begin(), names_.end(), name);
      // The iterator is taken from insert, because growing the vector invalidates the old one.
      if (it == names_.end()) it = names_.insert(names_.end(), std::u16string(name));
      *dispid = static_cast<int32_t>(it - names_.begin()) + 1;
      return com::kS_OK;
    }
    com::Hresult Invoke(int32_t dispid, uint16_t flags, const standin::DispParams& params, Variant* result,
                        standin::ExcepInfo*) override {
      // Undoes the numbering of GetIDsOfNames: identifier 1 is names_[0]. An identifier that was
      // never handed out makes at() throw.
      const std::string name = util::Utf16ToUtf8(names_.at(dispid - 1));
      // Automation requires a property put to carry exactly one argument, named
      // DISPID_PROPERTYPUT. Anything else is counted and refused, and the test expects the count
      // to stay 0.
      if (flags == com::kDISPATCH_PROPERTYPUT) {
        if (params.args.size() != 1 || params.named_ids != std::vector<int32_t>{com::kDISPID_PROPERTYPUT}) {
          std::lock_guard lock(owner_->mu_);
          ++owner_->refused_puts_;
          return com::kDISP_E_PARAMNOTFOUND;
        }
        props_[name] = params.args[0];
        return com::kS_OK;
      }
      // A property that was never put reads as a default Variant, and the read itself adds it to
      // props_.
      if (flags == com::kDISPATCH_PROPERTYGET) {
        *result = props_[name];
        return com::kS_OK;
      }
      // Neither a put nor a get, so this is a method call. The endpoint comes from this object's
      // own properties and needs no lock; the lock taken next covers the owner's records, which
      // all probe threads share.
      const std::string endpoint = Endpoint();
      std::lock_guard lock(owner_->mu_);
      if (name == "Connect") {
        bool ok;
        // A serial register answers at code 6 only, so a port that is not listed is tried at both
        // speeds and refused twice.
        if (props_["ConnectionType"].integer == kConnectionSerial) {
          ok = owner_->serial_ports_.count(static_cast<int32_t>(props_["ComNumber"].integer)) > 0 &&
               props_["BaudRate"].integer == 6;
        } else {
          ok = owner_->endpoints_.count(endpoint) > 0;
          // Copied before the result properties are written, so puts_of shows the state in which
          // Connect was called.
          owner_->puts_[endpoint] = props_;
        }
        props_["ResultCode"] = Variant::I4(ok ? 0 : -1);
        props_["ResultCodeDescription"] = Variant::Text(ok ? "Ошибок нет" : "Нет связи");
        // Pin depth and apartment references are read here, on the thread making the call, which
        // shows whether the probe did its COM work on a prepared thread.
        owner_->events_.push_back({"connect " + endpoint + (ok ? " ok" : " refused"), platform::PinDepth(),
                                   standin::ApartmentRefs()});
      } else if (name == "Disconnect") {
        owner_->events_.push_back({"disconnect " + endpoint, platform::PinDepth(), standin::ApartmentRefs()});
      }
      return com::kS_OK;
    }

   private:
    std::string Endpoint() {
      // Built from the port number and not from the listed name, so serial events read COM4 or
      // COM5.
      if (props_["ConnectionType"].integer == kConnectionSerial) return "COM" + std::to_string(props_["ComNumber"].integer);
      return util::Utf16ToUtf8(props_["IPAddress"].text) + ":" + std::to_string(props_["TCPPort"].integer);
    }
    // Not owned; the double outlives its objects.
    DriverDouble* owner_;
    // The position plus one is the identifier already given to the caller, so entries must not be
    // moved or removed.
    std::vector<std::u16string> names_;
    std::map<std::string, Variant> props_;
  };

  // Guards events_, puts_ and refused_puts_, which probe threads change at the same time. The two
  // sets are const and need no guard.
  std::mutex mu_;
  const std::set<std::string> endpoints_;
  const std::set<int32_t> serial_ports_;
  std::vector<Event> events_;
  std::map<std::string, std::map<std::string, Variant>> puts_;
  int refused_puts_ = 0;
};

// Listeners on loopback addresses, all on one port that the system picks.
class Listeners {
 public:
  explicit Listeners(const std::vector<std::string>& addresses, int backlog = 16) {
    for (const std::string& address : addresses) {
      // The first bind asks for port 0 and lets the system choose; the following addresses reuse
      // that port, because a sweep probes a single port on all its addresses.
      sockets_.push_back(test::Bind(address, port_, backlog));
      EXPECT_TRUE(sockets_.back().valid()) << address;
      if (port_ == 0) port_ = test::LocalPort(sockets_.back());
    }
  }
  // Free port for a sweep without listeners: bound but not listening, so refused.
  Listeners() : Listeners({"127.38.9.1"}, -1) {}

  uint16_t port() const { return port_; }
  test::Socket& at(size_t i) { return sockets_[i]; }

 private:
  uint16_t port_ = 0;
  // Held for the life of the object, so that the port stays taken while the sweep runs.
  std::vector<test::Socket> sockets_;
};

// The whole search over loopback networks: the serial phase, the sweep, the hand-over
// and the summary. All cases in one test, so that no other test process sweeps these
// addresses at the same time.
TEST(NetworkSearchTest, FindsConfirmedRegistersOnly) {
  const std::vector<std::string> prefixes = {"127.38.1.", "127.38.2."};
  struct Case {
    std::string name;
    std::vector<std::string> serial_ports;
    std::set<int32_t> serial_registers;
    std::vector<std::string> open;       // addresses that accept TCP
    std::vector<std::string> registers;  // of those, where the driver connects
    std::vector<std::string> full;       // addresses whose accept queue is full: the connect times out
    std::vector<std::string> serial_log;
  };
  const std::vector<Case> cases = {
      {"nothing found", {}, {}, {}, {}, {}, {"В системе не найдено COM-портов."}},
      {"an open port where the driver refuses", {}, {}, {"127.38.1.10"}, {}, {}, {"В системе не найдено COM-портов."}},
      {"a confirmed register", {}, {}, {"127.38.2.20"}, {"127.38.2.20"}, {}, {"В системе не найдено COM-портов."}},
      {"a port that does not answer within the time-out", {}, {}, {}, {}, {"127.38.1.77"},
       {"В системе не найдено COM-портов."}},
      {"several registers behind one serial register",
       {"COM4", "COM5"},
       {4},
       {"127.38.1.1", "127.38.1.2", "127.38.1.99", "127.38.2.254"},
       {"127.38.1.1", "127.38.1.99", "127.38.2.254"},
       {},
       {"Найдены COM-порты: [COM4 COM5]. Начинаю проверку...", "Проверяю порт COM4...",
        "!!! Устройство найдено на порту COM4, скорость 115200", "Проверяю порт COM5..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listeners listeners = c.open.empty() ? Listeners() : Listeners(c.open);
    const int32_t port = listeners.port();
    // A listener with no room left: backlog 0 holding one connection already.
    std::vector<test::Socket> full_listeners;
    std::vector<platform::TcpConnection> fillers;
    for (const std::string& address : c.full) {
      full_listeners.push_back(test::Bind(address, static_cast<uint16_t>(port), 0));
      ASSERT_TRUE(full_listeners.back().valid());
      const std::string endpoint = address + ":" + std::to_string(port);
      // Dials until a connection no longer gets through within 300 ms, which shows that the queue
      // is full. The probe of this address then runs into its 200 ms time-out and must leave no
      // line in the log.
      for (auto conn = platform::DialTcp(endpoint, 300ms); conn.ok(); conn = platform::DialTcp(endpoint, 300ms)) {
        fillers.push_back(std::move(conn.value));
      }
    }
    std::set<std::string> register_endpoints;
    for (const std::string& a : c.registers) register_endpoints.insert(a + ":" + std::to_string(port));
    DriverDouble driver(register_endpoints, c.serial_registers);
    test::LogCapture log;

    SearchPlan plan;
    plan.listPorts = [&] { return Ports(c.serial_ports); };
    plan.sweep.prefixes = prefixes;
    plan.sweep.port = port;
    plan.sweep.password = kPassword;
    // No probe or limiter is set in the plan, so the real checkIP runs, with the default of 50
    // slots.
    auto found = SearchWith(plan, 200ms, 200ms);
    const std::vector<std::string> lines = log.messages();

    // The finds: serial first, then the network ones in any order.
    EXPECT_THAT(found, IsOk());
    std::vector<Config> want;
    for (int32_t n : c.serial_registers) want.push_back(SerialConfig("COM" + std::to_string(n), n, 6));
    // Stops the test before the iterators below could run past the end.
    ASSERT_GE(found.value.size(), want.size());
    std::vector<Config> network(found.value.begin() + static_cast<long>(want.size()), found.value.end());
    EXPECT_EQ(std::vector<Config>(found.value.begin(), found.value.begin() + static_cast<long>(want.size())), want);
    std::vector<Config> want_network;
    for (const std::string& a : c.registers) want_network.push_back(TcpConfig(a, port));
    // Probes finish in any order, so both lists are sorted. Plain string order is enough, as it
    // only has to be the same on both sides.
    auto by_address = [](const Config& a, const Config& b) { return a.IPAddress < b.IPAddress; };
    std::sort(network.begin(), network.end(), by_address);
    std::sort(want_network.begin(), want_network.end(), by_address);
    EXPECT_EQ(network, want_network);

    // The log: serial phase, network header, the probes' lines, the summary.
    ASSERT_GE(lines.size(), 3 + c.serial_log.size());
    std::vector<std::string> head(lines.begin(), lines.begin() + 2 + static_cast<long>(c.serial_log.size()));
    std::vector<std::string> want_head = {"--- Начинаю поиск устройств на COM-портах ---"};
    want_head.insert(want_head.end(), c.serial_log.begin(), c.serial_log.end());
    want_head.push_back("--- Начинаю поиск устройств в RNDIS-сетях ---");
    EXPECT_EQ(head, want_head);
    EXPECT_EQ(lines.back(), "--- Поиск завершен. Всего найдено устройств: " +
                                std::to_string(c.serial_registers.size() + c.registers.size()) + " ---");
    // What lies between the network header and the summary was logged by the probes. With nothing
    // found there are 4 lines in all and this is empty.
    std::vector<std::string> probe_lines(lines.begin() + static_cast<long>(head.size()), lines.end() - 1);

    // A multiset, because lines of concurrent probes interleave and the disconnect line repeats.
    // Four open addresses with three registers give 4 * 2 + 3 * 2 = 14 lines.
    std::multiset<std::string> want_probe_lines;
    for (const std::string& a : c.open) {
      const std::string endpoint = a + ":" + std::to_string(port);
      want_probe_lines.insert("Найден открытый порт на " + endpoint + ". Проверяю совместимость...");
      want_probe_lines.insert("Соединение с ККТ разорвано.");  // Connect's clean-up, or Disconnect
      if (register_endpoints.count(endpoint) > 0) {
        want_probe_lines.insert("Подключение к ККТ успешно установлено.");
        want_probe_lines.insert("!!! Найдено и подтверждено устройство по TCP/IP: " + endpoint);
      }
    }
    EXPECT_EQ(std::multiset<std::string>(probe_lines.begin(), probe_lines.end()), want_probe_lines);
    // With one open address a single probe logs, so the order is fixed: the find is logged before
    // the disconnect, since checkIP keeps the connection until the searching task has taken the
    // Config.
    if (c.open.size() == 1) {  // one probe: its lines in their order
      const std::string endpoint = c.open[0] + ":" + std::to_string(port);
      std::vector<std::string> want_order = {"Найден открытый порт на " + endpoint + ". Проверяю совместимость..."};
      if (!c.registers.empty()) {
        want_order.push_back("Подключение к ККТ успешно установлено.");
        want_order.push_back("!!! Найдено и подтверждено устройство по TCP/IP: " + endpoint);
      }
      want_order.push_back("Соединение с ККТ разорвано.");
      EXPECT_EQ(probe_lines, want_order);
    }

    // The driver saw one connect per open port, and a disconnect after each confirmed
    // one, each on a pinned thread with an apartment of its own.
    std::multiset<std::string> want_events;
    // No disconnect is expected for serial ports, found or not; the serial attempts make just the
    // Connect call.
    for (int32_t n : c.serial_registers) want_events.insert("connect COM" + std::to_string(n) + " ok");
    for (const std::string& p : c.serial_ports) {
      // Cuts "COM" off the listed name to get the number. A port without a register is refused
      // once per speed, hence the two equal entries.
      if (c.serial_registers.count(std::stoi(p.substr(3))) == 0) {
        want_events.insert("connect " + p + " refused");
        want_events.insert("connect " + p + " refused");
      }
    }
    for (const std::string& a : c.open) {
      const std::string endpoint = a + ":" + std::to_string(port);
      const bool ok = register_endpoints.count(endpoint) > 0;
      want_events.insert("connect " + endpoint + (ok ? " ok" : " refused"));
      want_events.insert("disconnect " + endpoint);  // Disconnect, or Connect's clean-up
      const auto puts = driver.puts_of(endpoint);
      EXPECT_EQ(puts.at("ConnectionType"), Variant::I4(kConnectionTcp));
      EXPECT_EQ(puts.at("Password"), Variant::I4(kPassword));
      EXPECT_EQ(puts.at("IPAddress"), Variant::Text(a));
      EXPECT_EQ(puts.at("TCPPort"), Variant::I4(port));
      EXPECT_EQ(puts.at("UseIPAddress"), Variant::Bool(true));
      // The network time-out limits the bare TCP connect alone and is not passed to the driver;
      // the serial probe is the one that puts Timeout.
      EXPECT_EQ(puts.count("Timeout"), 0u);
    }
    std::multiset<std::string> events;
    for (const DriverDouble::Event& e : driver.events()) {
      events.insert(e.what);
      // Exactly 1: a 0 would mean unprepared COM work, a 2 something left over from an earlier
      // attempt on the same thread.
      EXPECT_EQ(e.pin, 1) << e.what;
      EXPECT_EQ(e.apartment, 1) << e.what;
    }
    EXPECT_EQ(events, want_events);
    EXPECT_EQ(driver.refused_puts(), 0);
    // Checked on the thread that ran the serial phase, after SearchWith has joined its own
    // threads.
    ExpectNothingLeft();
  }
}

}  // namespace
}  // namespace shtrih
