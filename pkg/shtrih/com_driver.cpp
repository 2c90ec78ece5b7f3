#include "pkg/shtrih/com_driver.h"

#include "pkg/logging/log.h"
#include "pkg/platform/thread_pin.h"
#include "pkg/util/text.h"

namespace shtrih {

namespace com = platform::com;

std::unique_ptr<Driver> New(int32_t connectionType, std::string ipAddress, int32_t tcpPort, std::string comName,
                            int32_t comNumber, int32_t baudRate, int32_t password) {
  return std::make_unique<comDriver>(Config{connectionType, std::move(ipAddress), tcpPort, std::move(comName),
                                            comNumber, baudRate, password});
}

namespace {

// What a Connect has taken so far, given back when it is dropped before Commit.
class Taken {
 public:
  Taken() { platform::PinThread(); }
  ~Taken() {
    if (committed_) return;
    for (int i = 0; i < apartment_refs_; ++i) com::CoUninitialize();
    platform::UnpinThread();
  }
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;

  // Initialises a single-threaded apartment; only S_OK counts. Every S_FALSE still
  // holds a reference, which is given back at once.
  util::Error InitApartment() {
    com::Hresult hr = com::CoInitializeSta();
    if (hr == com::kS_OK) {
      apartment_refs_ = 1;
      return {};
    }
    int extra = hr == com::kS_FALSE ? 1 : 0;
    hr = com::CoInitializeDefault();
    if (hr == com::kS_FALSE) ++extra;
    for (int i = 0; i < extra; ++i) com::CoUninitialize();
    if (hr != com::kS_OK) return util::Wrap(com::HresultError(hr), "COM init failed");
    apartment_refs_ = 1;
    return {};
  }

  void Commit() { committed_ = true; }

 private:
  int apartment_refs_ = 0;
  bool committed_ = false;
};

}  // namespace

util::Error CheckDriverObject() {
  Taken taken;  // never committed: gives back the pin and the apartment
  if (util::Error err = taken.InitApartment()) return err;
  util::Result<com::Unknown> unknown = com::CreateInstance(kDriverProgID);
  if (unknown.error) return util::Wrap(unknown.error, "create COM object failed");
  util::Result<com::Dispatch> disp = com::QueryDispatch(unknown.value);
  if (disp.error) return util::Wrap(disp.error, "query interface failed");
  return {};  // both references are released here, before the apartment is left
}

bool DriverNotInstalled(const util::Error& err) {
  if (!err) return false;
  const int64_t code = err.code();
  return code == com::kCO_E_CLASSSTRING || code == com::kREGDB_E_CLASSNOTREG || code == com::kBAD_EXE_FORMAT;
}

comDriver::~comDriver() {
  // A connected driver that is dropped closes its link (on the connecting thread, as
  // every call on it).
  if (connected) Disconnect();
}

util::Error comDriver::Connect() {
  if (connected) return {};

  Taken taken;
  if (util::Error err = taken.InitApartment()) return err;

  util::Result<com::Dispatch> disp;
  {
    util::Result<com::Unknown> unknown = com::CreateInstance(kDriverProgID);
    if (unknown.error) return util::Wrap(unknown.error, "create COM object failed");
    disp = com::QueryDispatch(unknown.value);
  }  // the first reference is released here, whatever the query gave
  if (disp.error) return util::Wrap(disp.error, "query interface failed");
  dispatch = std::move(disp.value);

  // The outcome of each put is the driver's business: it shows in the result code.
  dispatch.Put("ConnectionType", com::Variant::I4(config.ConnectionType));
  dispatch.Put("Password", com::Variant::I4(config.Password));
  if (config.ConnectionType == kConnectionSerial) {
    dispatch.Put("ComNumber", com::Variant::I4(config.ComNumber));
    dispatch.Put("BaudRate", com::Variant::I4(config.BaudRate));
  } else if (config.ConnectionType == kConnectionTcp) {
    dispatch.Put("IPAddress", com::Variant::Text(config.IPAddress));
    dispatch.Put("TCPPort", com::Variant::I4(config.TCPPort));
    dispatch.Put("UseIPAddress", com::Variant::Bool(true));
  }

  // From here on the disconnect sequence gives everything back.
  taken.Commit();
  if (util::Error err = dispatch.Call("Connect")) {
    disconnectSequence();
    return util::Wrap(err, "connect call failed");
  }
  if (util::Error err = checkError()) {
    disconnectSequence();
    return util::Wrap(err, "driver error on connect");
  }
  connected = true;
  logging::Line("Подключение к ККТ успешно установлено.");
  return {};
}

void comDriver::Disconnect() {
  if (connected) disconnectSequence();
}

void comDriver::disconnectSequence() {
  dispatch.Call("Disconnect");  // the outcome changes nothing: the link is dropped anyway
  dispatch.reset();
  com::CoUninitialize();
  platform::UnpinThread();
  connected = false;
  logging::Line("Соединение с ККТ разорвано.");
}

util::Error comDriver::checkError() const {
  util::Result<int32_t> code = getPropertyInt32("ResultCode");
  if (code.error) return util::Wrap(code.error, "не удалось прочитать ResultCode");
  if (code.value == 0) return {};
  util::Result<std::string> description = getPropertyString("ResultCodeDescription");
  return util::Errorf("ошибка драйвера: [{}] {}", code.value, description.error ? std::string() : description.value);
}

util::Result<com::Variant> comDriver::getPropertyVariant(std::string_view name) const { return dispatch.Get(name); }

util::Result<std::string> comDriver::getPropertyString(std::string_view name) const {
  util::Result<com::Variant> v = getPropertyVariant(name);
  if (v.error) return util::Result<std::string>("", util::Wrapf(v.error, "не удалось получить свойство '{}'", name));
  if (v.value.vt != com::kVT_BSTR) return std::string();
  return util::Utf16ToUtf8(v.value.text);
}

util::Result<int32_t> comDriver::getPropertyInt32(std::string_view name) const {
  util::Result<com::Variant> v = getPropertyVariant(name);
  if (v.error) return util::Result<int32_t>(0, util::Wrapf(v.error, "не удалось получить свойство '{}'", name));
  const com::Variant& value = v.value;
  const int64_t i = value.integer;
  switch (value.vt) {
    case com::kVT_I4:
    case com::kVT_INT:
      return static_cast<int32_t>(i);
    case com::kVT_I2:
      return static_cast<int32_t>(static_cast<int16_t>(i));
    case com::kVT_I1:
      return static_cast<int32_t>(static_cast<int8_t>(i));
    case com::kVT_UI1:
      return static_cast<int32_t>(static_cast<uint8_t>(i));
    case com::kVT_UI2:
      return static_cast<int32_t>(static_cast<uint16_t>(i));
    case com::kVT_UI4:
    case com::kVT_UINT:
    case com::kVT_I8:
    case com::kVT_UI8:
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i)));
    case com::kVT_BSTR: {
      const std::string text = util::Utf16ToUtf8(value.text);
      if (std::optional<int32_t> n = util::ParseInt32(util::TrimSpace(text))) return *n;
      return util::Result<int32_t>(
          0, util::Errorf("не удалось сконвертировать строку '{}' в int32 для свойства {}", text, name));
    }
    case com::kVT_R4:
    case com::kVT_R8:
    case com::kVT_DATE:
    case com::kVT_DISPATCH:
    case com::kVT_BOOL:
    case com::kVT_UNKNOWN:
    case com::kVT_INT_PTR:
    case com::kVT_UINT_PTR:
      return util::Result<int32_t>(0, util::Errorf("неожиданный тип для {}: {}", name, com::TypeName(value.vt)));
    default:
      // VT_EMPTY, VT_NULL, VT_CY, VT_ERROR, VT_VARIANT, VT_DECIMAL, arrays and
      // references: no number, and no error either.
      return 0;
  }
}

}  // namespace shtrih
