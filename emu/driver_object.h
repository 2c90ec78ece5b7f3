// The driver object "AddIn.DrvFR" as the emulator makes it, independent of the COM
// runtime that hosts it (the Linux automation stand-in or the Windows COM server).
//
// A property bag: properties put before a method are its inputs; after each method
// "ResultCode" holds 0 or an error code and "ResultCodeDescription" its Russian text;
// the outputs of a successful method stay readable until a later method replaces them.
// "Connect" opens the link the connection properties describe (type 6 with
// "UseIPAddress": TCP to "IPAddress":"TCPPort"; type 0: serial port "ComNumber" at the
// speed of the code "BaudRate") within "Timeout" milliseconds (kDefaultTimeoutMs when
// none was put), then opens a session with the register with "Password". Every other
// register method is one request and its answer, each within the same time-out.
//
// Strict where a caller could be wrong unnoticed: a put without the one named argument
// DISPID_PROPERTYPUT, of a type other than the property's own, of a read-only property,
// or of "UseIPAddress" other than VARIANT_TRUE (-1), is refused, counted (RefusedPuts)
// and journaled.
//
// One object is used by one thread at a time (its apartment's).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emu/link.h"
#include "emu/members.h"
#include "emu/protocol.h"
#include "pkg/platform/automation.h"

namespace drvemu {

struct Version {
  int32_t major, minor, release, build;
};
// What "DriverMajorVersion", "DriverMinorVersion", "DriverRelease" and "DriverBuild" report.
inline constexpr Version kVersion{1, 3, 5, 7};

inline constexpr int64_t kDefaultTimeoutMs = 3000;
// A "Timeout" above this (a day) counts as this; below 0 as 0.
inline constexpr int64_t kMaxTimeoutMs = 86'400'000;

// The outcome of one Invoke. DISP_E_EXCEPTION comes with a description.
struct Outcome {
  platform::com::Hresult hr = platform::com::kS_OK;
  std::optional<std::u16string> description;
};

class DriverObject {
 public:
  DriverObject();
  ~DriverObject();  // closes the link (the port is free for the next opener)
  DriverObject(const DriverObject&) = delete;
  DriverObject& operator=(const DriverObject&) = delete;

  // S_OK, or DISP_E_UNKNOWNNAME for a name the object (or, once connected, the
  // register's driver) does not have.
  platform::com::Hresult GetIDsOfNames(std::u16string_view name, int32_t* dispid) const;
  // `args` in the order Invoke receives them (last argument first); `named_ids` the
  // dispatch ids of the named arguments. `result` may be null.
  Outcome Invoke(int32_t dispid, uint16_t flags, const std::vector<platform::com::Variant>& args,
                 const std::vector<int32_t>& named_ids, platform::com::Variant* result);

 private:
  struct Exchanged;

  Outcome Put(const Member& m, const std::vector<platform::com::Variant>& args, const std::vector<int32_t>& named_ids);
  Outcome Get(const Member& m, platform::com::Variant* result) const;
  Outcome Call(const Member& m);
  Outcome Connect();
  Outcome Method(const Member& m);
  Exchanged Exchange(protocol::Request request, Clock::time_point deadline);

  int32_t Int(std::string_view name) const;
  int64_t TimeoutMs() const;
  void SetResult(int32_t code, std::string description);
  void CloseLink();

  const int64_t id_;
  std::map<std::string_view, platform::com::Variant> bag_;  // keyed by the member table's names
  std::unique_ptr<Link> link_;
  int64_t last_request_ = 0;
  std::set<std::string_view> unknown_;      // of the connected register's driver
  std::set<std::string_view> read_faults_;  // of the connected register
};

}  // namespace drvemu
