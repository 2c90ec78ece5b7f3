/*
 * Drives the COM methods of Object as a client would, and the VARIANT conversion directly. Probe
 * stands behind the COM surface: a test puts a Reply in `next` or sets a throw flag, calls Invoke,
 * then reads back the converted arguments and the counters. Each Probe starts with one reference,
 * and its test ends with a Release that must give 0, which both deletes it and shows that no call
 * kept a reference.
 */
#include "pkg/dispatch/object_win32.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "pkg/platform/com_win32.h"

namespace dispatch {
namespace {

using platform::com::win::UniqueBstr;
using platform::com::win::UniqueVariant;

// An object with one member, "Value" (id 7), whose calls give what the test sets.
class Probe final : public Object {
 public:
  // Returned by each Call until a test replaces it, so a case must set it before calling Invoke.
  Reply next;
  bool throw_bad_alloc = false;
  bool throw_other = false;
  int unusual = 0;
  // Starts at 1 to match the reference an object is born with; Referenced then keeps it in step
  // with the real count.
  int references = 1;
  std::vector<Variant> args;
  std::vector<int32_t> named;

 private:
  HRESULT IdOfName(std::u16string_view name, int32_t* id) override {
    if (name != u"Value") return DISP_E_UNKNOWNNAME;
    *id = 7;
    return S_OK;
  }
  Reply Call(int32_t, uint16_t, const std::vector<Variant>& a, const std::vector<int32_t>& n) override {
    // Thrown before anything is recorded, so `args` and `named` keep the values of the last call
    // that got through.
    if (throw_bad_alloc) throw std::bad_alloc();
    if (throw_other) throw std::runtime_error("broken");
    args = a;
    named = n;
    return next;
  }
  void Unusual() override { ++unusual; }
  void Referenced(int delta) override { references += delta; }
};

// A failed call's reply, with the EXCEPINFO it asks for when `scode` is not 0.
Reply Failed(HRESULT hr, SCODE scode = 0, std::u16string source = {}, std::optional<std::u16string> description = {},
             bool deferred = false) {
  // With `scode` 0 the reply has no exception at all, and the texts passed along are ignored.
  Reply r;
  r.hr = hr;
  if (scode != 0) {
    r.exception.emplace();
    r.exception->scode = scode;
    r.exception->source = std::move(source);
    r.exception->description = std::move(description);
    r.exception->deferred = deferred;
  }
  return r;
}

// Asks for the ids of `names` in one call. The ids start as 0, so a DISPID_UNKNOWN found
// afterwards was written by the call.
HRESULT Ids(Probe* p, std::vector<const wchar_t*> names, std::vector<DISPID>* ids, REFIID iid = IID_NULL) {
  ids->assign(names.size(), 0);
  return p->GetIDsOfNames(iid, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()),
                          LOCALE_USER_DEFAULT, ids->data());
}

TEST(DispatchObject, NamesOneAtATimeAndCountsWhatNoCarefulClientDoes) {
  auto* p = new Probe;
  std::vector<DISPID> ids;
  EXPECT_EQ(Ids(p, {L"Value"}, &ids), S_OK);
  EXPECT_EQ(ids, (std::vector<DISPID>{7}));
  EXPECT_EQ(p->unusual, 0);
  EXPECT_EQ(Ids(p, {L"Other"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{DISPID_UNKNOWN}));
  // The known name still gets its id although the call as a whole fails.
  EXPECT_EQ(Ids(p, {L"Value", L"Named"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{7, DISPID_UNKNOWN}));
  EXPECT_EQ(p->unusual, 1);
  // The foreign interface id is refused before any lookup, but it is counted, taking the count
  // from 1 to 2.
  EXPECT_EQ(Ids(p, {L"Value"}, &ids, IID_IDispatch), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(p->unusual, 2);
  // One name in the default locale is an ordinary request, so the null array reaches the argument
  // check and is not counted as unusual.
  EXPECT_EQ(p->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_USER_DEFAULT, ids.data()), E_INVALIDARG);
  EXPECT_EQ(p->Release(), 0u);
}

TEST(DispatchObject, CountsEveryReferenceAndGivesNoTypeInformation) {
  auto* p = new Probe;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // A non-null start value shows that a refused interface sets the pointer to null.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(p->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // One reference from `new` and one from the IUnknown request; the refused request added none.
  EXPECT_EQ(p->references, 2);
  EXPECT_EQ(unknown->Release(), 1u);
  UINT count = 5;
  EXPECT_EQ(p->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(p->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(p->references, 1);
  EXPECT_EQ(p->Release(), 0u);
}

TEST(DispatchObject, InvokePassesTheArgumentsAndGivesTheResultOrTheFailure) {
  auto* p = new Probe;
  UniqueVariant arg;
  arg.get()->vt = VT_BSTR;
  arg.get()->bstrVal = UniqueBstr::FromUtf16(u"Касса").release();
  // A property put passes its new value as an argument named DISPID_PROPERTYPUT, hence one
  // argument and one named id.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{arg.get(), &put, 1, 1};
  p->next.result = Variant::I4(30);
  UniqueVariant result;
  EXPECT_EQ(p->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, result.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(p->args, (std::vector<Variant>{Variant::Bstr(u"Касса")}));
  EXPECT_EQ(p->named, (std::vector<int32_t>{DISPID_PROPERTYPUT}));
  EXPECT_EQ(result.get()->vt, VT_I4);
  EXPECT_EQ(result.get()->lVal, 30);

  // Each case gives the reply that Call returns and what the caller must then find in EXCEPINFO.
  // `filled` tells whether the structure was written at all.
  struct Case {
    const char* what;
    Reply reply;
    std::wstring source, description;
    bool filled;
  } cases[] = {
      {"a description", Failed(E_FAIL, E_FAIL, u"X", u"сломано"), L"X", L"сломано", true},
      {"deferred", Failed(DISP_E_EXCEPTION, E_FAIL, {}, u"Нет связи", true), L"", L"Нет связи", true},
      {"no exception", Failed(DISP_E_MEMBERNOTFOUND), L"", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p->next = c.reply;
    EXCEPINFO excep{};
    excep.wCode = 99;  // stays when nothing is filled
    const HRESULT hr = p->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr, nullptr, &excep, nullptr);
    EXPECT_EQ(hr, c.reply.hr);
    // Fill resets the whole structure, so 99 turns into 0 exactly when the reply carries an
    // exception.
    EXPECT_EQ(excep.wCode, c.filled ? 0 : 99);
    // The description must be absent until the fill-in function is called, which then moves it
    // into place.
    if (excep.pfnDeferredFillIn != nullptr) {
      EXPECT_EQ(excep.bstrDescription, nullptr);
      EXPECT_EQ(excep.pfnDeferredFillIn(&excep), S_OK);
    }
    // The strings belong to the caller after the call, so these owners take them over and free
    // them.
    UniqueBstr source(excep.bstrSource), description(excep.bstrDescription);
    EXPECT_EQ(std::wstring(source.get() ? source.get() : L""), c.source);
    EXPECT_EQ(std::wstring(description.get() ? description.get() : L""), c.description);
  }
  // The calls so far used IID_NULL and the default locale, and a null DISPPARAMS is not counted
  // either.
  EXPECT_EQ(p->unusual, 0);
  EXPECT_EQ(p->Invoke(7, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(p->unusual, 1);
  // Claims one argument but has no array to hold it.
  DISPPARAMS broken{nullptr, nullptr, 1, 0};
  EXPECT_EQ(p->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &broken, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  p->next = Failed(DISP_E_TYPEMISMATCH);
  // Any value but 0 would do: it shows that the index is really written.
  UINT arg_err = 5;
  EXPECT_EQ(p->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, &arg_err),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 0u);
  p->throw_bad_alloc = true;
  EXPECT_EQ(p->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            E_OUTOFMEMORY);
  // Must be cleared first, since Call tests this flag before the other one.
  p->throw_bad_alloc = false;
  p->throw_other = true;
  EXPECT_EQ(p->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            E_UNEXPECTED);
  EXPECT_EQ(p->Release(), 0u);
}

TEST(DispatchVariant, ValuesCrossBothWaysAndWhatHasNoPayloadKeepsItsType) {
  // Values picked where a wrong width or sign would show: 0xFFFFFFFF must come back as 4294967295
  // and not as -1, and -(2^40) does not fit in 32 bits. The string has a zero in the middle, so a
  // conversion that stopped there would return one character instead of three.
  const Variant values[] = {Variant::I4(-7),
                            Variant::Of(VT_I1, -100),
                            Variant::Of(VT_UI4, 0xFFFFFFFF),
                            Variant::I8(-(int64_t{1} << 40)),
                            Variant::Of(VT_INT_PTR, -5),
                            Variant::Bool(true),
                            Variant::R8(-1.25),
                            Variant::Date(45000.25),
                            Variant::Bstr(std::u16string(u"a\0b", 3)),
                            Variant::Empty(),
                            Variant::Null()};
  for (const Variant& v : values) {
    SCOPED_TRACE(v.vt);
    UniqueVariant out;
    ASSERT_EQ(ToVariant(v, out.get()), S_OK);
    EXPECT_EQ(FromVariant(*out.get()), v);
  }
  // Only the type makes the round trip: the array created has no elements, and reading it back
  // looks at nothing but `vt`.
  UniqueVariant array;
  ASSERT_EQ(ToVariant(Variant::Of(VT_ARRAY | VT_I4), array.get()), S_OK);
  EXPECT_EQ(array.get()->vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(FromVariant(*array.get()), Variant::Of(VT_ARRAY | VT_I4));
  UniqueVariant refused;
  EXPECT_EQ(ToVariant(Variant::Of(VT_BYREF | VT_I4), refused.get()), DISP_E_TYPEMISMATCH);
  // A refused value leaves the VARIANT empty, so there is nothing in it to free.
  EXPECT_EQ(refused.get()->vt, VT_EMPTY);
}

}  // namespace
}  // namespace dispatch
