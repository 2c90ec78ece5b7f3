/*
 * Serves automation calls by turning a dispatch id and its flags into a read or write of a
 * property bag, or into a request over a link to a register. Invoke checks the member and flags,
 * then hands over to Put, Get or Call. Connect and Method both send through Exchange and copy its
 * answer back into the bag, so link_ must be open before Exchange runs. Register failures normally
 * come back as S_OK with a code in "ResultCode", while an answer marked call_fails comes back as
 * DISP_E_EXCEPTION and leaves that code alone. The names a register lacks or fails to read are
 * collected by Connect and stay in force until the next Connect, even after a Disconnect.
 */
#include "emu/driver_object.h"

#include <algorithm>

#include "emu/journal.h"
#include "pkg/util/text.h"

namespace drvemu {
namespace {

namespace com = platform::com;
using com::Variant;
using nlohmann::json;

std::string VtName(uint16_t vt) {
  switch (vt) {
    case com::kVT_EMPTY: return "VT_EMPTY";
    case com::kVT_NULL: return "VT_NULL";
    case com::kVT_I2: return "VT_I2";
    case com::kVT_I4: return "VT_I4";
    case com::kVT_R4: return "VT_R4";
    case com::kVT_R8: return "VT_R8";
    case com::kVT_CY: return "VT_CY";
    case com::kVT_DATE: return "VT_DATE";
    case com::kVT_BSTR: return "VT_BSTR";
    case com::kVT_DISPATCH: return "VT_DISPATCH";
    case com::kVT_ERROR: return "VT_ERROR";
    case com::kVT_BOOL: return "VT_BOOL";
    case com::kVT_VARIANT: return "VT_VARIANT";
    case com::kVT_UNKNOWN: return "VT_UNKNOWN";
    case com::kVT_DECIMAL: return "VT_DECIMAL";
    case com::kVT_I1: return "VT_I1";
    case com::kVT_UI1: return "VT_UI1";
    case com::kVT_UI2: return "VT_UI2";
    case com::kVT_UI4: return "VT_UI4";
    case com::kVT_I8: return "VT_I8";
    case com::kVT_UI8: return "VT_UI8";
    case com::kVT_INT: return "VT_INT";
    case com::kVT_UINT: return "VT_UINT";
    case com::kVT_INT_PTR: return "VT_INT_PTR";
    case com::kVT_UINT_PTR: return "VT_UINT_PTR";
    default: return fmt::format("VT {:#06x}", vt);
  }
}

Variant ZeroOf(uint16_t vt) {
  if (vt == com::kVT_BSTR) return Variant::Bstr({});
  return Variant::Of(vt);
}

// Baud-rate codes of the driver.
int32_t BitsPerSecond(int32_t code) {
  static constexpr int32_t kSpeeds[] = {4800, 9600, 19200, 38400, 57600, 115200};
  // Code 1 gives 4800 and code 6 gives 115200. Any code outside 1 to 6 gives 0, which Connect
  // takes as a bad parameter before it tries to open a port.
  return code >= 1 && code <= 6 ? kSpeeds[code - 1] : 0;
}

std::u16string U16(std::string_view utf8) { return util::Utf8ToUtf16(utf8); }

Outcome Failed(com::Hresult hr) { return {hr, std::nullopt}; }
Outcome Exception(std::string_view description) { return {com::kDISP_E_EXCEPTION, U16(description)}; }

// An empty detail yields the bare text of the code, without a dangling colon.
std::string WithDetail(int32_t code, std::string_view detail) {
  return detail.empty() ? std::string(protocol::Describe(code)) : fmt::format("{}: {}", protocol::Describe(code), detail);
}

}  // namespace

// What Exchange hands back. `answered` says that a reply with the right id was decoded, not that
// the register succeeded, so callers test `answered`, then `answer.call_fails`, then
// `answer.code`.
struct DriverObject::Exchanged {
  bool answered = false;
  protocol::Answer answer;  // answered
  int32_t code = protocol::kOk;   // not answered: the link's result code
  std::string description;
};

// The result pair is seeded so that a client reading it before any method gets the text for
// success, not the empty string Get would make up for an absent BSTR.
DriverObject::DriverObject() : id_(journal::NextObject()) {
  bag_["ResultCode"] = Variant::I4(protocol::kOk);
  bag_["ResultCodeDescription"] = Variant::Bstr(U16(protocol::Describe(protocol::kOk)));
  journal::Write(id_, {{"event", "create"}});
}

DriverObject::~DriverObject() {
  // Written before CloseLink, because "connected" is taken from link_.
  journal::Write(id_, {{"event", "release"}, {"connected", link_ != nullptr}});
  CloseLink();
}

com::Hresult DriverObject::GetIDsOfNames(std::u16string_view name, int32_t* dispid) const {
  const Member* m = FindMember(name);
  // unknown_ holds the member table's spelling, so the test uses m->name and not the caller's
  // text, which may differ in case.
  if (m == nullptr || unknown_.count(m->name) != 0) {
    *dispid = -1;  // DISPID_UNKNOWN
    return com::kDISP_E_UNKNOWNNAME;
  }
  *dispid = DispatchId(*m);
  return com::kS_OK;
}

Outcome DriverObject::Invoke(int32_t dispid, uint16_t flags, const std::vector<Variant>& args,
                             const std::vector<int32_t>& named_ids, Variant* result) {
  const Member* m = MemberById(dispid);
  // The unknown_ test is repeated here because a client may have looked up the id before Connect
  // filled the set.
  if (m == nullptr || unknown_.count(m->name) != 0) return Failed(com::kDISP_E_MEMBERNOTFOUND);
  if (m->access == Access::kMethod) {
    if (!(flags & com::kDISPATCH_METHOD)) return Failed(com::kDISP_E_MEMBERNOTFOUND);
    if (!args.empty()) return Failed(com::kDISP_E_BADPARAMCOUNT);
    return Call(*m);
  }
  // Put bits are tested before the get bit, so flags that combine both are treated as a put. A put
  // by reference is refused even when the plain put bit is set too.
  if (flags & (com::kDISPATCH_PROPERTYPUT | com::kDISPATCH_PROPERTYPUTREF)) {
    if (flags & com::kDISPATCH_PROPERTYPUTREF) {
      journal::RefusedPut(id_, std::string(m->name), "put by reference (DISPATCH_PROPERTYPUTREF)");
      return Failed(com::kDISP_E_MEMBERNOTFOUND);
    }
    return Put(*m, args, named_ids);
  }
  // Just the get bit is tested, so a client that sets DISPATCH_METHOD together with
  // DISPATCH_PROPERTYGET still reads the property.
  if (flags & com::kDISPATCH_PROPERTYGET) {
    if (!args.empty()) return Failed(com::kDISP_E_BADPARAMCOUNT);
    return Get(*m, result);
  }
  return Failed(com::kDISP_E_MEMBERNOTFOUND);
}

// The checks run in a fixed order (named argument, count, access, type, value) and the first that
// fails decides the HRESULT. A wrongly typed put to "ResultCode" therefore reports a read-only
// property, not a type mismatch. The bag changes only after all of them pass.
Outcome DriverObject::Put(const Member& m, const std::vector<Variant>& args, const std::vector<int32_t>& named_ids) {
  const std::string name(m.name);
  if (named_ids.size() != 1 || named_ids[0] != com::kDISPID_PROPERTYPUT) {
    journal::RefusedPut(id_, name,
                        named_ids.empty() ? "no named DISPID_PROPERTYPUT argument"
                                          : fmt::format("named arguments {}, expected only DISPID_PROPERTYPUT (-3)",
                                                        fmt::join(named_ids, ",")));
    return Failed(com::kDISP_E_PARAMNOTFOUND);
  }
  if (args.size() != 1) {
    journal::RefusedPut(id_, name, fmt::format("{} arguments, expected 1", args.size()));
    return Failed(com::kDISP_E_BADPARAMCOUNT);
  }
  if (m.access != Access::kConnection && m.access != Access::kInput) {
    journal::RefusedPut(id_, name, "read-only property");
    return Failed(com::kDISP_E_MEMBERNOTFOUND);
  }
  const Variant& v = args[0];
  if (v.vt != m.vt) {
    journal::RefusedPut(id_, name, fmt::format("type {}, expected {}", VtName(v.vt), VtName(m.vt)));
    return Failed(com::kDISP_E_TYPEMISMATCH);
  }
  // With 0 and 1 both refused, a stored boolean can only be true. Connect relies on this when it
  // takes the mere presence of "UseIPAddress" as a yes.
  if (m.vt == com::kVT_BOOL && v.integer != com::kVARIANT_TRUE) {
    journal::RefusedPut(id_, name, fmt::format("VT_BOOL {}, expected VARIANT_TRUE (-1)", v.integer));
    return Failed(com::kE_INVALIDARG);
  }
  // The key must be m.name, a view into the member table. A view of the local `name` would dangle
  // once Put returns.
  bag_[m.name] = v;
  return {};
}

Outcome DriverObject::Get(const Member& m, Variant* result) const {
  // Comes before every other source, so a listed property fails even if it was never set and even
  // when `result` is null.
  if (read_faults_.count(m.name) != 0) {
    return Exception(fmt::format("Свойство {} не удалось прочитать из ККТ", m.name));
  }
  Variant v;
  if (m.access == Access::kVersion) {
    const int32_t parts[] = {kVersion.major, kVersion.minor, kVersion.release, kVersion.build};
    static constexpr std::string_view kNames[] = {"DriverMajorVersion", "DriverMinorVersion", "DriverRelease",
                                                  "DriverBuild"};
    // The position in kNames indexes `parts`, so both arrays must keep the same order and each
    // member with kVersion access must be named in kNames.
    const auto at = std::find(std::begin(kNames), std::end(kNames), m.name) - std::begin(kNames);
    v = Variant::I4(parts[at]);
  } else if (auto it = bag_.find(m.name); it != bag_.end()) {
    v = it->second;
  } else if (m.name == "Timeout") {
    v = Variant::I8(kDefaultTimeoutMs);
  } else {
    v = ZeroOf(m.vt);
  }
  if (result != nullptr) *result = std::move(v);
  return {};
}

Outcome DriverObject::Call(const Member& m) {
  if (m.name == "Connect") return Connect();
  if (m.name == "Disconnect") {
    // Disconnect is local: no request is sent, and it reports success even when no link was open.
    CloseLink();
    SetResult(protocol::kOk, std::string(protocol::Describe(protocol::kOk)));
    journal::Write(id_, {{"event", "disconnect"}});
    return {};
  }
  return Method(m);
}

int32_t DriverObject::Int(std::string_view name) const {
  auto it = bag_.find(name);
  // A property that was never put reads as 0. An unset "ConnectionType" therefore selects the
  // serial branch of Connect, where an unset "BaudRate" is then rejected.
  return it == bag_.end() ? 0 : static_cast<int32_t>(it->second.integer);
}

int64_t DriverObject::TimeoutMs() const {
  auto it = bag_.find("Timeout");
  // The clamp keeps `Clock::now()` plus the time-out from overflowing: INT64_MAX becomes
  // 86,400,000 ms and -5 becomes 0.
  return it == bag_.end() ? kDefaultTimeoutMs : std::clamp<int64_t>(it->second.integer, 0, kMaxTimeoutMs);
}

void DriverObject::SetResult(int32_t code, std::string description) {
  bag_["ResultCode"] = Variant::I4(code);
  bag_["ResultCodeDescription"] = Variant::Bstr(U16(description));
}

void DriverObject::CloseLink() { link_.reset(); }

Outcome DriverObject::Connect() {
  // The old link goes first, so a failed attempt leaves the object unconnected and a serial port
  // it held itself can be opened again.
  CloseLink();
  unknown_.clear();
  read_faults_.clear();
  const int32_t type = Int("ConnectionType");
  const auto timeout = std::chrono::milliseconds(TimeoutMs());
  // One deadline covers both the opening and the hello, so a slow opening leaves less time for the
  // register's answer.
  const auto deadline = Clock::now() + timeout;
  json event = {{"event", "connect"}, {"connection_type", type}};
  // Journals the value as it was put, before clamping, or null when the default applies.
  event["timeout_ms"] = bag_.count("Timeout") != 0 ? json(bag_.at("Timeout").integer) : json(nullptr);

  util::Result<std::unique_ptr<Link>> opened = util::Error::New("");
  if (type == 6) {
    auto ip = bag_.find("IPAddress");
    const std::string address = ip == bag_.end() ? "" : util::Utf16ToUtf8(ip->second.text);
    const bool use_ip = bag_.count("UseIPAddress") != 0;
    event["ip_address"] = address;
    event["tcp_port"] = Int("TCPPort");
    event["use_ip_address"] = use_ip;
    if (!use_ip) {
      opened = util::Error::New(WithDetail(protocol::kBadParameters, "UseIPAddress не установлен"),
                                util::ErrorKind::kOther, protocol::kBadParameters);
    } else {
      opened = OpenTcp(address, Int("TCPPort"), deadline);
    }
  } else if (type == 0) {
    event["com_number"] = Int("ComNumber");
    event["baud_rate"] = Int("BaudRate");
    const int32_t bps = BitsPerSecond(Int("BaudRate"));
    if (bps == 0) {
      opened = util::Error::New(WithDetail(protocol::kBadParameters, fmt::format("код скорости {}", Int("BaudRate"))),
                                util::ErrorKind::kOther, protocol::kBadParameters);
    } else {
      opened = OpenSerial(Int("ComNumber"), bps, deadline);
    }
  } else {
    opened = util::Error::New(WithDetail(protocol::kBadParameters, fmt::format("тип подключения {}", type)),
                              util::ErrorKind::kOther, protocol::kBadParameters);
  }

  Outcome outcome;
  if (!opened.ok()) {
    // The error's own code becomes "ResultCode", which is why the branches above pass
    // kBadParameters as the last argument.
    SetResult(static_cast<int32_t>(opened.error.code()), opened.error.message());
  } else {
    // Must precede the hello, since Exchange sends over link_.
    link_ = std::move(opened.value);
    protocol::Request hello;
    hello.op = protocol::Request::Op::kHello;
    hello.password = Int("Password");
    Exchanged x = Exchange(std::move(hello), deadline);
    if (!x.answered) {
      // Exchange keeps the link open after a time-out, so Connect has to drop it here. Where
      // Exchange has closed it already, this does nothing.
      CloseLink();
      SetResult(x.code, x.description);
    } else if (x.answer.call_fails) {
      CloseLink();
      outcome = Exception(x.answer.description);
    } else if (x.answer.code != protocol::kOk) {
      CloseLink();
      SetResult(x.answer.code, x.answer.description);
    } else {
      for (const std::string& name : x.answer.unknown) {
        // The sets hold views, so they take the table's m->name; the strings in the answer die
        // with `x`. Names the table lacks are skipped.
        if (const Member* m = FindMember(name)) unknown_.insert(m->name);
      }
      for (const std::string& name : x.answer.read_faults) {
        if (const Member* m = FindMember(name)) read_faults_.insert(m->name);
      }
      SetResult(protocol::kOk, x.answer.description);
    }
  }
  // A failed call leaves the previous "ResultCode" in the bag, so journaling that code here would
  // be misleading.
  if (outcome.hr == com::kDISP_E_EXCEPTION) {
    event["fault"] = "call-fails";
  } else {
    event["result"] = Int("ResultCode");
  }
  journal::Write(id_, std::move(event));
  return outcome;
}

Outcome DriverObject::Method(const Member& m) {
  json event = {{"event", "call"}, {"method", m.name}};
  Outcome outcome;
  if (link_ == nullptr) {
    SetResult(protocol::kNotConnected, std::string(protocol::Describe(protocol::kNotConnected)));
  } else {
    protocol::Request call;
    call.op = protocol::Request::Op::kCall;
    call.method = std::string(m.name);
    // Sends every input put so far, not just those this method needs. "TableNumber" set for one
    // call goes along with later ones until it is replaced.
    for (const auto& [name, value] : bag_) {
      const Member* in = FindMember(name);
      if (in != nullptr && in->access == Access::kInput) call.inputs.emplace_back(std::string(name), value);
    }
    Exchanged x = Exchange(std::move(call), Clock::now() + std::chrono::milliseconds(TimeoutMs()));
    if (!x.answered) {
      // After a time-out link_ is still open, so the next method can be tried without a new
      // Connect.
      SetResult(x.code, x.description);
    } else if (x.answer.call_fails) {
      outcome = Exception(x.answer.description);
    } else {
      SetResult(x.answer.code, x.answer.description);
      if (x.answer.code == protocol::kOk) {
        // Outputs are stored for code 0 alone, so after an error the earlier ones stay readable.
        // Names whose access is not kOutput are dropped, which keeps an answer from overwriting
        // inputs.
        for (auto& [name, value] : x.answer.outputs) {
          const Member* out = FindMember(name);
          if (out != nullptr && out->access == Access::kOutput) bag_[out->name] = std::move(value);
        }
      }
    }
  }
  if (outcome.hr == com::kDISP_E_EXCEPTION) {
    event["fault"] = "call-fails";
  } else {
    event["result"] = Int("ResultCode");
  }
  journal::Write(id_, std::move(event));
  return outcome;
}

// Needs an open link_. A time-out leaves the link usable, because the answer may still come and be
// skipped by id. A failed send, a closed or failed read and an undecodable line close it.
DriverObject::Exchanged DriverObject::Exchange(protocol::Request request, Clock::time_point deadline) {
  Exchanged x;
  // Ids keep rising across reconnects. If hello is 1 and call 2 times out, call 3 meets the answer
  // with id 2 first, skips it and reads on under its own unchanged deadline.
  request.id = ++last_request_;
  if (util::Error err = link_->Send(protocol::Encode(request), deadline)) {
    CloseLink();
    x.code = protocol::kNoLink;
    x.description = WithDetail(protocol::kNoLink, err.message());
    return x;
  }
  for (;;) {
    Link::Read r = link_->ReadLine(deadline);
    switch (r.status) {
      case Link::Status::kTimeout:
        x.code = protocol::kNoAnswer;
        x.description = protocol::Describe(protocol::kNoAnswer);
        return x;
      case Link::Status::kClosed:
        CloseLink();
        x.code = protocol::kNoLink;
        x.description = WithDetail(protocol::kNoLink, "соединение закрыто");
        return x;
      case Link::Status::kFailed:
        CloseLink();
        x.code = protocol::kNoLink;
        x.description = WithDetail(protocol::kNoLink, r.error);
        return x;
      case Link::Status::kLine:
        break;
    }
    auto answer = protocol::DecodeAnswer(r.line);
    if (!answer.ok()) {
      CloseLink();
      x.code = protocol::kNotARegister;
      x.description = protocol::Describe(protocol::kNotARegister);
      return x;
    }
    if (answer.value.id != request.id) continue;  // a late answer to an earlier request
    x.answered = true;
    x.answer = std::move(answer.value);
    return x;
  }
}

}  // namespace drvemu
