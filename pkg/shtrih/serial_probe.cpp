// The serial phase of the device search: every listed port at 115200 and then 4800
// baud, each attempt with an apartment and a driver object of its own.

#include <string>

#include "pkg/logging/log.h"
#include "pkg/platform/automation.h"
#include "pkg/platform/thread_pin.h"
#include "pkg/shtrih/com_driver.h"
#include "pkg/shtrih/search_internal.h"
#include "pkg/util/text.h"

namespace shtrih {

namespace com = platform::com;
using logging::Line;
using logging::Printf;

namespace {

// Holds one pin level of the calling thread for its lifetime.
class ThreadPin {
 public:
  ThreadPin() { platform::PinThread(); }
  ~ThreadPin() { platform::UnpinThread(); }
  ThreadPin(const ThreadPin&) = delete;
  ThreadPin& operator=(const ThreadPin&) = delete;
};

// Gives back one apartment reference of the calling thread when it ends.
class ApartmentRef {
 public:
  ApartmentRef() = default;
  ~ApartmentRef() { com::CoUninitialize(); }
  ApartmentRef(const ApartmentRef&) = delete;
  ApartmentRef& operator=(const ApartmentRef&) = delete;
};

// A single-threaded apartment of this attempt's own: CoInitializeEx, failing that
// CoInitialize; only S_OK counts. An S_FALSE (the thread already had an apartment) still
// took a reference, which is given back at once.
bool InitializeApartment() {
  com::Hresult hr = com::CoInitializeSta();
  if (hr == com::kS_OK) return true;
  if (hr == com::kS_FALSE) com::CoUninitialize();
  hr = com::CoInitializeDefault();
  if (hr == com::kS_OK) return true;
  if (hr == com::kS_FALSE) com::CoUninitialize();
  return false;
}

// One connection attempt on one port at one speed; true when a register answered.
// Everything is given back before it returns: interface, object, apartment.
bool TryComPort(int32_t portNumber, int32_t baudCode, int64_t timeoutMs, int32_t password) {
  if (!InitializeApartment()) return false;
  ApartmentRef apartment;  // released last, after the object

  com::Unknown object;
  {
    auto created = com::CreateInstance(kDriverProgID);
    if (!created.ok()) return false;
    object = std::move(created.value);
  }
  auto queried = com::QueryDispatch(object);
  if (!queried.ok()) return false;

  // Puts whose outcome nobody checks: the driver reports through ResultCode.
  const com::Dispatch& dispatch = queried.value;
  (void)dispatch.Put("ConnectionType", com::Variant::I4(kConnectionSerial));
  (void)dispatch.Put("Password", com::Variant::I4(password));
  (void)dispatch.Put("ComNumber", com::Variant::I4(portNumber));
  (void)dispatch.Put("BaudRate", com::Variant::I4(baudCode));
  (void)dispatch.Put("Timeout", com::Variant::I8(timeoutMs));

  const bool call_failed = static_cast<bool>(dispatch.Call("Connect"));
  bool check_failed;
  {
    // The result code is read through a comDriver that holds only the interface; it
    // is not connected, so ending it releases the interface and nothing more.
    comDriver probe(std::move(queried.value));
    check_failed = static_cast<bool>(probe.checkError());
  }
  object.reset();
  // No "Disconnect": releasing the object ends the attempt.
  return !call_failed && !check_failed;
}

std::string PortListText(const std::vector<std::string>& names) {
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ' ';
    text += names[i];
  }
  text += ']';
  return text;
}

}  // namespace

std::optional<int32_t> comPortNumber(std::string_view name) {
  const std::string upper = util::AsciiUpper(name);
  std::string_view number = upper;
  if (number.size() >= 3 && number.substr(0, 3) == "COM") number.remove_prefix(3);
  return util::ParseInt32(number);
}

util::Result<Config> findOnComPort(const std::string& portName, std::chrono::nanoseconds serialTimeout,
                                   int32_t password) {
  ThreadPin pin;  // all COM work of this call stays on this thread
  const std::optional<int32_t> number = comPortNumber(portName);
  if (!number) return util::Errorf("некорректное имя порта: {}", portName);

  const int64_t timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(serialTimeout).count();
  for (const SerialSpeed& speed : kProbeSpeeds) {
    if (!TryComPort(*number, speed.code, timeout_ms, password)) continue;
    Printf("!!! Устройство найдено на порту {}, скорость {}", portName, speed.baud);
    Config config;
    config.ConnectionType = kConnectionSerial;
    config.ComName = portName;
    config.ComNumber = *number;
    config.BaudRate = speed.code;
    config.Password = password;
    return config;
  }
  return util::Errorf("устройство не найдено на порту {}", portName);
}

void searchComPorts(const PortLister& listPorts, std::chrono::nanoseconds serialTimeout, int32_t password,
                    std::vector<Config>& found) {
  Line("--- Начинаю поиск устройств на COM-портах ---");
  auto ports = listPorts();
  if (ports.error) {
    Printf("Не удалось получить список COM-портов: {}", ports.error);
    return;
  }
  if (ports.value.empty()) {
    Line("В системе не найдено COM-портов.");
    return;
  }
  Printf("Найдены COM-порты: {}. Начинаю проверку...", PortListText(ports.value));
  for (const std::string& name : ports.value) {
    Printf("Проверяю порт {}...", name);
    auto config = findOnComPort(name, serialTimeout, password);
    if (config.ok()) found.push_back(config.value);
  }
}

}  // namespace shtrih
