/*
 * Exercises the COM automation layer against COM objects that a ScriptedClass registers and that
 * record what reached them. The tests go from CreateInstance through QueryDispatch to a Dispatch,
 * then use Put, Get and Call and compare results and error texts with that record. Expected system
 * texts are fetched at run time, so they hold in whatever language the system speaks. COM
 * apartments belong to threads, so a test enters one in the fixture or on a thread of its own, and
 * objects must be released before the apartment is left and the class's counters are checked.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pkg/platform/automation.h"
#include "pkg/platform/com_win32.h"
#include "pkg/platform/win32_util.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"

namespace platform::com {
namespace {

using test::Access;
using test::Hosting;
using test::IsOk;
using test::ScriptedClass;

// Expected messages are built through HresultError itself, so the tests that use this check what
// the layer adds and not the system's wording.
std::string Text(Hresult hr) { return HresultError(hr).message(); }

// The system's own text, straight from FormatMessageW; empty when it has none.
std::string RawSystemText(DWORD id, DWORD* failure) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer and stores its address in
  // buf, which is why the address of the pointer is passed as the text argument. The caller then
  // owns the buffer and frees it with LocalFree.
  wchar_t* buf = nullptr;
  // IGNORE_INSERTS leaves placeholders such as %1 in the text; without it the call would want
  // arguments for them, and none are passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, id, 0,
      reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  *failure = n == 0 ? ::GetLastError() : 0;
  std::wstring text = n == 0 ? std::wstring() : std::wstring(buf, n);
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return platform::win::Narrow(text);
}

// Runs `f` on a new thread with a single-threaded apartment of its own.
template <typename F>
void InNewApartment(F&& f) {
  // Capturing by reference is fine because the thread is joined before this function returns.
  std::thread t([&] {
    // A failing ASSERT only returns from the lambda, so both f and the matching CoUninitialize are
    // skipped.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // COM pointers local to f are released as it returns, while the apartment still exists.
    f();
    ::CoUninitialize();
  });
  t.join();
}

TEST(HresultErrorWin32, SystemTextTrimmedOrTheFallback) {
  const Hresult cases[] = {kE_INVALIDARG, kE_FAIL,          kE_OUTOFMEMORY,    kCO_E_CLASSSTRING,
                           kREGDB_E_CLASSNOTREG, kDISP_E_EXCEPTION, kDISP_E_UNKNOWNNAME, kS_FALSE,
                           static_cast<Hresult>(0x80041234)};
  // Counts the codes the system does have text for, so that the test cannot pass with every case
  // taking the fallback branch.
  int with_text = 0;
  for (Hresult hr : cases) {
    SCOPED_TRACE(hr);
    DWORD failure = 0;
    const std::string text = RawSystemText(static_cast<DWORD>(hr), &failure);
    const util::Error err = HresultError(hr);
    EXPECT_EQ(err.code(), hr);
    if (!text.empty()) {
      ++with_text;
      EXPECT_EQ(err.message(), text);
    } else {
      // The fallback names two failures: the code asked about, and the reason the lookup itself
      // failed, which is again turned into system text.
      DWORD unused = 0;
      EXPECT_EQ(err.message(), "error " + std::to_string(hr) + " (FormatMessage failed with: " +
                                   RawSystemText(failure, &unused) + ")");
    }
    EXPECT_EQ(err.message().find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_GT(with_text, 0);
  // Wine has no text for it; Windows neither for a ProgID lookup that found nothing.
  EXPECT_EQ(Text(kCO_E_CLASSSTRING).rfind("error -2147221005 (FormatMessage failed with: ", 0), 0u);
}

TEST(ApartmentWin32, OnlyTheFirstInitialisationIsNewAndEveryOneHoldsAReference) {
  // COM counts initialisations per thread, so the sequence runs on a new thread where the count
  // starts at zero.
  std::thread t([] {
    EXPECT_EQ(CoInitializeSta(), kS_OK);
    // S_FALSE also adds a reference that must be given back. Three are taken, two returned, one
    // taken and two returned, which leaves none, so the S_OK further down marks a new apartment.
    EXPECT_EQ(CoInitializeDefault(), kS_FALSE);
    EXPECT_EQ(CoInitializeSta(), kS_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeSta(), kS_FALSE);  // one reference still held
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeSta(), kS_OK);  // all given back: a new apartment
    CoUninitialize();
    // The raw call puts the thread into the multithreaded apartment, and the model cannot change
    // while that reference is held. The two refused calls add no reference, so a single
    // CoUninitialize balances this one.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeSta(), kRPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitializeDefault(), kRPC_E_CHANGED_MODE);
    CoUninitialize();
  });
  t.join();
}

TEST(CreateInstanceWin32, ByProgIdOrClassIdAndTheProgIdLookupsErrorOtherwise) {
  InNewApartment([] {
    ScriptedClass cls("Fisk.Test.Create", Hosting::kCallerApartment);
    ASSERT_THAT(cls.RegistrationError(), IsOk());
    struct Case {
      const char* what;
      std::string text;
      Hresult want;
    } cases[] = {
        {"ProgID", "Fisk.Test.Create", kS_OK},
        {"class-id string", cls.ClassId(), kS_OK},
        {"unregistered ProgID", "Fisk.Test.NeverRegistered.7d1e", kCO_E_CLASSSTRING},
        {"unknown class id", "{5A0E7C2B-0D3F-4B7A-9C11-000000000001}", kREGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Declared inside the loop, so the object is released at the end of each pass; the zero
      // references expected below depend on it.
      util::Result<Unknown> made = CreateInstance(c.text);
      if (c.want == kS_OK) {
        EXPECT_THAT(made, IsOk());
        EXPECT_TRUE(made.value);
      } else {
        EXPECT_EQ(made.error.message(), Text(c.want));
        EXPECT_EQ(made.error.code(), c.want);
      }
    }
    // Two of the four cases succeed, and the failed ones must not have created an object.
    EXPECT_EQ(cls.Created(), 2);
    EXPECT_EQ(cls.References(), 0);
  });
}

// Calls straight into an object of the test's own apartment: the object sees exactly
// what the layer passed (flags, named argument, locale, VARIANTs).
class DirectDispatch : public ::testing::Test {
 protected:
  // A fatal assertion leaves SetUp at the failing step, so TearDown may find cls or disp not yet
  // set.
  void SetUp() override {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    cls = std::make_unique<ScriptedClass>("Fisk.Test.Direct", Hosting::kCallerApartment);
    ASSERT_THAT(cls->RegistrationError(), IsOk());
    util::Result<Unknown> unknown = CreateInstance(cls->progid());
    ASSERT_THAT(unknown, IsOk());
    util::Result<Dispatch> d = QueryDispatch(unknown.value);
    ASSERT_THAT(d, IsOk());
    disp = std::move(d.value);
  }
  // The order matters: disp goes first because the counters expect no reference and no live
  // object, and cls goes before COM is uninitialised.
  void TearDown() override {
    disp.reset();
    if (cls) {
      EXPECT_EQ(cls->References(), 0);
      EXPECT_EQ(cls->Alive(), 0);
      EXPECT_EQ(cls->ForeignCalls(), 0);
      EXPECT_EQ(cls->RefusedPuts(), 0);
    }
    cls.reset();
    ::CoUninitialize();
  }

  std::unique_ptr<ScriptedClass> cls;
  Dispatch disp;
};

TEST_F(DirectDispatch, ValuesCrossAsTheyAre) {
  // A low surrogate without its partner is not valid UTF-16, so a strict conversion through UTF-8
  // on the way would alter it.
  const char16_t lone[] = {u'x', 0xDC00, u'y'};
  // Many values sit where a wrong conversion shows: 0xFFFFFFFF as VT_UI4 would become -1 if read
  // as signed, and the three-unit string with an embedded null would shrink to one unit if its
  // length were measured up to the null.
  const Variant values[] = {
      Variant::I4(-7),
      Variant::Of(kVT_I2, -2),
      Variant::Of(kVT_I1, -100),
      Variant::Of(kVT_UI1, 200),
      Variant::Of(kVT_UI2, 65535),
      Variant::Of(kVT_UI4, 0xFFFFFFFF),
      Variant::I8(-(int64_t{1} << 40)),
      Variant::Of(kVT_UI8, static_cast<int64_t>(0xFFFFFFFF00000005ull)),
      Variant::Of(kVT_INT, -9),
      Variant::Of(kVT_UINT, 0x80000000),
      Variant::Bool(true),
      Variant::Of(kVT_ERROR, kE_FAIL),
      Variant::Of(kVT_CY, 123456),
      Variant::Of(kVT_R4, 0, 0.5),
      Variant::R8(-1.25),
      Variant::Date(45000.25),
      Variant::Text("Касса №1"),
      Variant::Bstr(std::u16string(u"a\0b", 3)),
      Variant::Bstr(std::u16string(lone, 3)),
      Variant::Bstr(u""),
      Variant::Empty(),
      Variant::Null(),
  };
  for (const Variant& v : values) {
    SCOPED_TRACE(TypeName(v.vt));
    // Cleared for each value, so the put and the get compared below belong to this pass alone.
    cls->ClearRecord();
    ASSERT_THAT(disp.Put("Value", v), IsOk());
    util::Result<Variant> got = disp.Get("Value");
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got.value, v);
    EXPECT_EQ(cls->Accesses(),
              (std::vector<Access>{{Access::Kind::kPut, "Value", v, 1}, {Access::Kind::kGet, "Value", v, 1}}));
  }
  // What cannot travel in a VARIANT of ours is refused before the call.
  EXPECT_EQ(disp.Put("Value", Variant::Of(kVT_ARRAY | kVT_I4)).message(), Text(kE_INVALIDARG));
  EXPECT_THAT(disp.Call("Method"), IsOk());
  EXPECT_EQ(cls->Calls(), (std::vector<std::string>{"Method"}));
}

TEST_F(DirectDispatch, FailedCallsCarryTheDescriptionInParentheses) {
  cls->MakeUnknown("Gone");
  cls->Fail("Broken", kE_FAIL, "сломано");
  cls->Fail("Silent", kDISP_E_EXCEPTION);
  // Automation lets an object leave its description to a callback that the caller runs. The text
  // is expected in the message just as if it had been given at once.
  cls->OnCall("Late", {.fail = kDISP_E_EXCEPTION, .description = "Нет связи", .deferred = true});
  const std::string marker = std::string(" (") + kNoDescription + ")";
  // The calls run while this table is being built, in the order written; the loop afterwards only
  // compares texts.
  struct Case {
    const char* what;
    util::Error err;
    std::string want;
  } cases[] = {
      {"unknown member: the lookup's text alone", disp.Call("Gone"), Text(kDISP_E_UNKNOWNNAME)},
      {"put", disp.Put("Broken", Variant::I4(1)), Text(kE_FAIL) + " (сломано)"},
      {"get", disp.Get("Broken").error, Text(kE_FAIL) + " (сломано)"},
      {"call", disp.Call("Broken"), Text(kE_FAIL) + " (сломано)"},
      {"no description", disp.Call("Silent"), Text(kDISP_E_EXCEPTION) + marker},
      {"description filled in later", disp.Call("Late"), Text(kDISP_E_EXCEPTION) + " (Нет связи)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.err.message(), c.want);
  }
}

// Served from the class's own apartment: another apartment reaches it through COM's
// proxies, and every reference comes back when the caller lets go.
TEST(ServedDispatch, OtherApartmentsReachItAndGiveEveryReferenceBack) {
  ScriptedClass cls("Fisk.Test.Served");
  ASSERT_THAT(cls.RegistrationError(), IsOk());
  cls.OnCall("Fails", {.fail = kDISP_E_EXCEPTION, .description = "Порт занят"});
  InNewApartment([&] {
    util::Result<Unknown> unknown = CreateInstance(cls.progid());
    ASSERT_THAT(unknown, IsOk());
    util::Result<Dispatch> disp = QueryDispatch(unknown.value);
    ASSERT_THAT(disp, IsOk());
    // The Dispatch holds a reference of its own, so the object must stay usable after the Unknown
    // is let go.
    unknown.value.reset();
    EXPECT_THAT(disp.value.Put("Password", Variant::I4(30)), IsOk());
    EXPECT_THAT(disp.value.Put("UseIPAddress", Variant::Bool(true)), IsOk());
    util::Result<Variant> got = disp.value.Get("Password");
    EXPECT_EQ(got.value, Variant::I4(30));
    EXPECT_EQ(disp.value.Call("Fails").message(), Text(kDISP_E_EXCEPTION) + " (Порт занят)");
    disp.value.reset();
  });
  // InNewApartment has joined its thread by now, so the record and the counters are read after the
  // caller's last release.
  EXPECT_EQ(cls.Puts(), (std::vector<Access>{{Access::Kind::kPut, "Password", Variant::I4(30), 1},
                                             {Access::Kind::kPut, "UseIPAddress", Variant::Bool(true), 1}}));
  EXPECT_EQ(cls.RefusedPuts(), 0);
  EXPECT_EQ(cls.Created(), 1);
  EXPECT_EQ(cls.Alive(), 0);
  EXPECT_EQ(cls.References(), 0);
}

}  // namespace
}  // namespace platform::com
