// The Linux stand-in of the automation runtime (see automation_standin.h).
#include <map>
#include <mutex>

#include "pkg/platform/automation.h"
#include "pkg/platform/automation_internal.h"
#include "pkg/platform/automation_standin.h"
#include "pkg/util/text.h"

namespace platform::com {
namespace standin {
namespace {

// One thread's apartment. Either both fields are 0 or both are nonzero: CoInitializeSta sets them
// together and CoUninitialize clears id when refs returns to 0.
struct ThreadApartment {
  int refs = 0;
  uint64_t id = 0;
};
thread_local ThreadApartment this_apartment;
// Taken by pre-increment, so the first apartment is 1 and 0 stays free to mean none. Numbers are
// not reused, which lets CheckCaller tell an ended apartment from a later one on the same thread.
std::atomic<uint64_t> last_apartment_id{0};
std::atomic<int> live_objects{0};

struct Class {
  std::string clsid;
  Factory factory;
};

// mu guards by_progid. Keys compare byte by byte, so a ProgID in another case is a different key;
// std::less<> lets find take a string_view without building a string.
struct ClassTable {
  std::mutex mu;
  std::map<std::string, Class, std::less<>> by_progid;
};

ClassTable& classes() {
  static ClassTable* t = new ClassTable();  // used by threads until the process ends
  return *t;
}

// FNV-1a: xor the byte in, then multiply, with 64-bit wraparound intended. Reading bytes as
// unsigned char keeps values above 0x7F from being sign-extended into the xor.
uint64_t Fnv1a(std::string_view s, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Depends on the ProgID alone, so registering it again yields the same id. Two differently seeded
// hashes supply 128 bits: a fills the first three groups (32, 16 and 16 bits), b the last two (16
// and 48). The outer doubled braces are fmt's escape for literal ones.
std::string MakeClassId(std::string_view progid) {
  const uint64_t a = Fnv1a(progid, 0xCBF29CE484222325ull);
  const uint64_t b = Fnv1a(progid, 0x84222325CBF29CE4ull);
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:04X}-{:012X}}}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFFF, b >> 48,
                     b & 0xFFFFFFFFFFFFull);
}

// A class-id string: braces around 8-4-4-4-12 hexadecimal digits.
bool IsClassIdString(std::string_view s) {
  static constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // The length test keeps the indexing of kShape below in range; "{1234}" already fails here.
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (kShape[i] == 'X') {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    } else if (c != kShape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The creating thread and its apartment number are fixed here for the object's life, so a factory
// has to construct the object on the thread that will call it.
Object::Object() : thread_(std::this_thread::get_id()), apartment_(this_apartment.id) { ++live_objects; }
Object::~Object() { --live_objects; }

void Object::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
void Object::Release() {
  // fetch_sub returns the old count, so 1 means the last reference went. The acquire-release order
  // makes what other threads did before their own release visible to the one that deletes.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void RegisterClass(std::string progid, Factory factory) {
  ClassTable& t = classes();
  std::lock_guard<std::mutex> lock(t.mu);
  // Computed before progid is moved into the map below.
  std::string clsid = MakeClassId(progid);
  t.by_progid.insert_or_assign(std::move(progid), Class{std::move(clsid), std::move(factory)});
}

void UnregisterClass(std::string_view progid) {
  ClassTable& t = classes();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.by_progid.find(progid);
  if (it != t.by_progid.end()) t.by_progid.erase(it);
}

std::string ClassId(std::string_view progid) {
  ClassTable& t = classes();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.by_progid.find(progid);
  return it == t.by_progid.end() ? std::string() : it->second.clsid;
}

int ApartmentRefs() { return this_apartment.refs; }
uint64_t CurrentApartment() { return this_apartment.id; }
int LiveObjects() { return live_objects.load(); }

std::string MessageText(Hresult hr) {
  // Texts as the system gives them; CO_E_CLASSSTRING has none, as under Wine.
  static const std::map<Hresult, std::string_view>* texts = new std::map<Hresult, std::string_view>{
      {kS_FALSE, "Incorrect function."},
      {kE_NOTIMPL, "Not implemented"},
      {kE_NOINTERFACE, "No such interface supported"},
      {kE_POINTER, "Invalid pointer"},
      {kE_FAIL, "Unspecified error"},
      {kE_UNEXPECTED, "Catastrophic failure"},
      {kE_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
      {kE_INVALIDARG, "The parameter is incorrect."},
      {kCO_E_NOTINITIALIZED, "CoInitialize has not been called."},
      {kREGDB_E_CLASSNOTREG, "Class not registered"},
      {kRPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
      {kRPC_E_WRONG_THREAD, "The application called an interface that was marshalled for a different thread."},
      {kDISP_E_UNKNOWNINTERFACE, "Unknown interface."},
      {kDISP_E_MEMBERNOTFOUND, "Member not found."},
      {kDISP_E_PARAMNOTFOUND, "Parameter not found."},
      {kDISP_E_TYPEMISMATCH, "Type mismatch."},
      {kDISP_E_UNKNOWNNAME, "Unknown name."},
      {kDISP_E_EXCEPTION, "Exception occurred."},
      {kDISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
      {static_cast<Hresult>(internal::kERROR_MR_MID_NOT_FOUND),
       "The system cannot find message text for message number 0x%1 in the message file for %2."},
  };
  auto it = texts->find(hr);
  return it == texts->end() ? std::string() : std::string(it->second);
}

}  // namespace standin

util::Error HresultError(Hresult hr) {
  const uint32_t failure = internal::kERROR_MR_MID_NOT_FOUND;
  const std::string text = standin::MessageText(hr);
  // The second lookup runs only when hr itself has no text, as for CO_E_CLASSSTRING.
  const std::string failure_text = text.empty() ? standin::MessageText(static_cast<Hresult>(failure)) : "";
  return util::Error::New(internal::HresultMessage(hr, text, failure, failure_text), util::ErrorKind::kOther, hr);
}

// A nested call returns S_FALSE but still adds a reference, so it needs its own CoUninitialize.
// Only the call that takes refs from 0 to 1 draws a new apartment number.
Hresult CoInitializeSta() {
  standin::ThreadApartment& a = standin::this_apartment;
  if (a.refs > 0) {
    ++a.refs;
    return kS_FALSE;
  }
  a.refs = 1;
  a.id = ++standin::last_apartment_id;
  return kS_OK;
}

Hresult CoInitializeDefault() { return CoInitializeSta(); }

void CoUninitialize() {
  standin::ThreadApartment& a = standin::this_apartment;
  // An unmatched call is ignored, which keeps refs from going negative.
  if (a.refs == 0) return;
  if (--a.refs == 0) a.id = 0;
}

void ObjectRef::reset() {
  if (p_ != nullptr) static_cast<standin::Object*>(p_)->Release();
  p_ = nullptr;
}

namespace {

// Whether the calling thread may call the object now.
Hresult CheckCaller(const void* p) {
  // The order decides which error wins: null first, then a foreign thread, then a missing
  // apartment, and last an apartment begun after the object's own had ended.
  if (p == nullptr) return kE_POINTER;
  const auto* obj = static_cast<const standin::Object*>(p);
  if (obj->thread() != std::this_thread::get_id()) return kRPC_E_WRONG_THREAD;
  if (standin::this_apartment.refs == 0) return kCO_E_NOTINITIALIZED;
  if (obj->apartment() != standin::this_apartment.id) return kRPC_E_WRONG_THREAD;
  return kS_OK;
}

// Checks the caller before touching the object, then resolves the name to a dispatch id and
// invokes that. Only negative results are failures, so S_FALSE passes as success. A failed lookup
// gives the plain HRESULT text; a failed call also carries the description.
util::Result<Variant> Invoke(const void* p, std::string_view name, uint16_t flags, standin::DispParams params) {
  if (const Hresult hr = CheckCaller(p); hr != kS_OK) return HresultError(hr);
  auto* obj = static_cast<standin::Object*>(const_cast<void*>(p));
  int32_t dispid = 0;
  if (const Hresult hr = obj->GetIDsOfNames(util::Utf8ToUtf16(name), &dispid); hr < 0) return HresultError(hr);
  Variant result;
  standin::ExcepInfo excep;
  if (const Hresult hr = obj->Invoke(dispid, flags, params, &result, &excep); hr < 0) {
    return internal::InvokeError(hr, excep.description);
  }
  return result;
}

}  // namespace

util::Error Dispatch::Put(std::string_view name, const Variant& value) const {
  standin::DispParams params;
  params.args.push_back(value);
  // A property put passes its value as an argument named DISPID_PROPERTYPUT.
  params.named_ids.push_back(kDISPID_PROPERTYPUT);
  return Invoke(get(), name, kDISPATCH_PROPERTYPUT, std::move(params)).error;
}

util::Result<Variant> Dispatch::Get(std::string_view name) const {
  return Invoke(get(), name, kDISPATCH_PROPERTYGET, {});
}

util::Error Dispatch::Call(std::string_view name) const {
  return Invoke(get(), name, kDISPATCH_METHOD, {}).error;
}

util::Result<Unknown> CreateInstance(std::string_view progid) {
  // Copied under the lock and called after it is released, so a factory may itself register or
  // look up classes without deadlocking.
  standin::Factory factory;
  {
    standin::ClassTable& t = standin::classes();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.by_progid.find(progid);
    if (it != t.by_progid.end()) {
      factory = it->second.factory;
    } else if (standin::IsClassIdString(progid)) {
      for (const auto& [name, c] : t.by_progid) {
        // Class ids match in either case, unlike ProgIDs, so both sides are raised to upper case.
        if (util::AsciiUpper(c.clsid) == util::AsciiUpper(progid)) {
          factory = c.factory;
          break;
        }
      }
      if (!factory) return HresultError(kREGDB_E_CLASSNOTREG);
    } else {
      return HresultError(kCO_E_CLASSSTRING);
    }
  }
  // Checked after the lookup: an unregistered ProgID on a thread without an apartment reports
  // CO_E_CLASSSTRING, not CO_E_NOTINITIALIZED.
  if (standin::this_apartment.refs == 0) return HresultError(kCO_E_NOTINITIALIZED);
  // Stands when the factory returns null without setting a failure, or when the registered factory
  // is empty.
  Hresult failure = kE_OUTOFMEMORY;
  standin::Object* obj = factory ? factory(&failure) : nullptr;
  if (obj == nullptr) return HresultError(failure);
  return Unknown(ObjectRef::Adopt(obj));
}

util::Result<Dispatch> QueryDispatch(const Unknown& unknown) {
  if (const Hresult hr = CheckCaller(unknown.get()); hr != kS_OK) return HresultError(hr);
  auto* obj = static_cast<standin::Object*>(unknown.get());
  if (!obj->HasDispatch()) return HresultError(kE_NOINTERFACE);
  // The Dispatch owns a reference of its own, so it and the Unknown can be released in either
  // order.
  obj->AddRef();
  return Dispatch(ObjectRef::Adopt(obj));
}

}  // namespace platform::com
