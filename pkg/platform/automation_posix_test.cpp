/*
 * Checks the Linux automation runtime from apartment counting up to calls through Dispatch, and
 * the shared error texts, type names and text variants. Most object tests register a ScriptedClass
 * under a ProgID, create an object with CreateInstance, reach it through QueryDispatch, and then
 * compare what the class recorded with what the caller got back. Apartments belong to the running
 * thread and the live-object count to the whole process, so tests give back each apartment they
 * open and compare live counts with a value read beforehand. Expected error messages are mostly
 * built with HresultError itself; its own format is pinned in a separate test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pkg/platform/automation.h"
#include "pkg/platform/automation_internal.h"
#include "pkg/platform/automation_standin.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"
#include "pkg/util/text.h"

namespace platform::com {
namespace {

using test::Access;
using test::Behaviour;
using test::IsOk;
using test::ScriptedClass;

// Runs `f` on a thread of its own and waits for it.
template <typename F>
void OnOtherThread(F&& f) {
  // The join comes before the return, so f may capture the caller's locals by reference.
  std::thread t(std::forward<F>(f));
  t.join();
}

// An apartment for the length of a test.
struct Apartment {
  // Expecting S_OK rather than S_FALSE also catches an apartment that an earlier test left open on
  // this thread.
  Apartment() { EXPECT_EQ(CoInitializeSta(), kS_OK); }
  ~Apartment() { CoUninitialize(); }
};

std::string Text(Hresult hr) { return HresultError(hr).message(); }

// Follows the count on one thread: three initializations give 3, two releases give 1 with the
// number unchanged, and the third ends the apartment and resets the number to 0. The other thread
// starts at 0 in the meantime, since the state is per thread. A fresh apartment on the same thread
// must get a different number.
TEST(StandinApartment, ReferencesNestPerThreadAndEachApartmentIsNew) {
  ASSERT_EQ(standin::ApartmentRefs(), 0);
  EXPECT_EQ(standin::CurrentApartment(), 0u);
  EXPECT_EQ(CoInitializeSta(), kS_OK);
  const uint64_t first = standin::CurrentApartment();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(CoInitializeDefault(), kS_FALSE);
  EXPECT_EQ(CoInitializeSta(), kS_FALSE);
  EXPECT_EQ(standin::ApartmentRefs(), 3);
  OnOtherThread([] {
    EXPECT_EQ(standin::ApartmentRefs(), 0);
    EXPECT_EQ(CoInitializeDefault(), kS_OK);
    EXPECT_EQ(standin::ApartmentRefs(), 1);
    CoUninitialize();
    EXPECT_EQ(standin::ApartmentRefs(), 0);
  });
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(standin::ApartmentRefs(), 1);
  EXPECT_EQ(standin::CurrentApartment(), first);
  CoUninitialize();
  EXPECT_EQ(standin::ApartmentRefs(), 0);
  EXPECT_EQ(standin::CurrentApartment(), 0u);
  CoUninitialize();  // without an apartment: nothing
  EXPECT_EQ(standin::ApartmentRefs(), 0);
  EXPECT_EQ(CoInitializeSta(), kS_OK);
  EXPECT_NE(standin::CurrentApartment(), first);
  CoUninitialize();
}

// Covers the three shapes of the message: the system's text, the fallback holding the text of the
// failed lookup, and the fallback holding only that failure's number.
TEST(HresultError, SystemTextOrTheFallbackWithTheLookupsOwnFailure) {
  const std::string not_found = standin::MessageText(static_cast<Hresult>(internal::kERROR_MR_MID_NOT_FOUND));
  ASSERT_FALSE(not_found.empty());
  // Every result the stand-in produces has its text, except CO_E_CLASSSTRING (none, as
  // under Wine).
  const Hresult with_text[] = {kS_FALSE,
                               kE_NOTIMPL,
                               kE_NOINTERFACE,
                               kE_POINTER,
                               kE_FAIL,
                               kE_UNEXPECTED,
                               kE_OUTOFMEMORY,
                               kE_INVALIDARG,
                               kCO_E_NOTINITIALIZED,
                               kREGDB_E_CLASSNOTREG,
                               kRPC_E_CHANGED_MODE,
                               kRPC_E_WRONG_THREAD,
                               kDISP_E_UNKNOWNINTERFACE,
                               kDISP_E_MEMBERNOTFOUND,
                               kDISP_E_PARAMNOTFOUND,
                               kDISP_E_TYPEMISMATCH,
                               kDISP_E_UNKNOWNNAME,
                               kDISP_E_EXCEPTION,
                               kDISP_E_BADPARAMCOUNT};
  for (Hresult hr : with_text) {
    const std::string text = standin::MessageText(hr);
    EXPECT_FALSE(text.empty()) << hr;
    // A trailing line break would end up inside messages, for instance just before the parenthesis
    // of a failed Invoke.
    EXPECT_NE(text.back(), '\n') << hr;
    const util::Error err = HresultError(hr);
    EXPECT_EQ(err.message(), text) << hr;
    EXPECT_EQ(err.code(), hr);
  }
  EXPECT_EQ(standin::MessageText(kCO_E_CLASSSTRING), "");
  // The code is printed as a signed decimal: 0x800401F3 has its top bit set and shows as
  // -2147221005, while 0x1234 below shows as 4660.
  EXPECT_EQ(Text(kCO_E_CLASSSTRING), "error -2147221005 (FormatMessage failed with: " + not_found + ")");
  EXPECT_EQ(HresultError(kCO_E_CLASSSTRING).code(), kCO_E_CLASSSTRING);
  EXPECT_EQ(Text(0x1234), "error 4660 (FormatMessage failed with: " + not_found + ")");
  // When even the failure has no text, its code stands in.
  EXPECT_EQ(internal::HresultMessage(-5, "", 317, ""), "error -5 (FormatMessage failed with: error 317)");
}

// Each row is one CreateInstance call. The rows fix the order of checks as well as the results:
// without an apartment, a registered ProgID gives CO_E_NOTINITIALIZED but an unregistered one
// still gives CO_E_CLASSSTRING. The text's shape decides between the two lookup errors: "{1234}"
// is not a class-id string, while a well-formed id that matches no class gives
// REGDB_E_CLASSNOTREG.
TEST(StandinCreate, FindsClassesByProgIdOrClassIdAndFailsAsWindows) {
  ScriptedClass cls("Fisk.Test.Create");
  const std::string clsid = cls.ClassId();
  // 32 digits, 4 hyphens and 2 braces.
  ASSERT_EQ(clsid.size(), 38u);
  ASSERT_EQ(clsid.front(), '{');
  std::string lower = clsid;
  // The inner cast matters because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string text;
    bool apartment;
    Hresult create_failure;
    Hresult want;  // kS_OK: made
  } cases[] = {
      {"ProgID", "Fisk.Test.Create", true, kS_OK, kS_OK},
      {"class id", clsid, true, kS_OK, kS_OK},
      {"class id in lower case", lower, true, kS_OK, kS_OK},
      {"no apartment", "Fisk.Test.Create", false, kS_OK, kCO_E_NOTINITIALIZED},
      {"ProgID not registered", "Fisk.Test.None", true, kS_OK, kCO_E_CLASSSTRING},
      {"ProgID differs in case", "fisk.test.create", true, kS_OK, kCO_E_CLASSSTRING},
      {"unregistered, no apartment", "Fisk.Test.None", false, kS_OK, kCO_E_CLASSSTRING},
      {"malformed class id", "{1234}", true, kS_OK, kCO_E_CLASSSTRING},
      {"unknown class id", "{00000000-0000-0000-0000-000000000001}", true, kS_OK, kREGDB_E_CLASSNOTREG},
      {"factory fails", "Fisk.Test.Create", true, kE_FAIL, kE_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each row, so that one row's failure does not carry over into the next.
    cls.FailCreate(c.create_failure);
    if (c.apartment) CoInitializeSta();
    // The inner block ends made's life before the count is read again, so a successful row must
    // return to this number and a failed one must never have left it.
    const int live = standin::LiveObjects();
    {
      util::Result<Unknown> made = CreateInstance(c.text);
      if (c.want == kS_OK) {
        ASSERT_THAT(made, IsOk());
        EXPECT_TRUE(made.value);
        EXPECT_EQ(standin::LiveObjects(), live + 1);
      } else {
        EXPECT_FALSE(made.value);
        EXPECT_EQ(made.error.message(), Text(c.want));
        EXPECT_EQ(made.error.code(), c.want);
      }
    }
    EXPECT_EQ(standin::LiveObjects(), live);
    if (c.apartment) CoUninitialize();
  }
}

// The factory counts its calls and then fails, so the test sees which registration ran without
// needing a real object.
TEST(StandinCreate, RegistrationsReplaceAndRemove) {
  Apartment apartment;
  int made_by[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    // made_by is captured by reference, so the class has to be unregistered before this test
    // returns. i is captured by value to give each registration its own counter.
    standin::RegisterClass("Fisk.Test.Replace", [&made_by, i](Hresult* failure) -> standin::Object* {
      ++made_by[i];
      *failure = kE_UNEXPECTED;
      return nullptr;
    });
  }
  EXPECT_EQ(CreateInstance("Fisk.Test.Replace").error.message(), Text(kE_UNEXPECTED));
  // The second registration replaced the first, so only the factory with i = 1 may have run.
  EXPECT_EQ(made_by[0], 0);
  EXPECT_EQ(made_by[1], 1);
  const std::string clsid = standin::ClassId("Fisk.Test.Replace");
  EXPECT_FALSE(clsid.empty());
  standin::UnregisterClass("Fisk.Test.Replace");
  EXPECT_EQ(standin::ClassId("Fisk.Test.Replace"), "");
  EXPECT_EQ(CreateInstance("Fisk.Test.Replace").error.code(), kCO_E_CLASSSTRING);
  // The old id is still well formed, so it gets past the shape check and fails as an unknown
  // class, whereas the ProgID above fails as a bad class string.
  EXPECT_EQ(CreateInstance(clsid).error.code(), kREGDB_E_CLASSNOTREG);
  EXPECT_EQ(made_by[1], 1);
}

// Takes one object through the refusals in turn: another thread, its own thread with no apartment,
// and its own thread in a new apartment. Release is then shown to work where calls do not.
TEST(StandinObjects, AreCalledOnlyInTheirOwnApartment) {
  ScriptedClass cls("Fisk.Test.Thread");
  const int live = standin::LiveObjects();
  CoInitializeSta();
  util::Result<Unknown> unknown = CreateInstance(cls.progid());
  ASSERT_THAT(unknown, IsOk());
  util::Result<Dispatch> disp = QueryDispatch(unknown.value);
  ASSERT_THAT(disp, IsOk());
  EXPECT_THAT(disp.value.Put("A", Variant::I4(1)), IsOk());

  OnOtherThread([&] {
    // With an apartment of its own here, the thread shows that having one is not enough; the
    // object belongs to its creator.
    Apartment other;
    EXPECT_EQ(disp.value.Put("A", Variant::I4(2)).message(), Text(kRPC_E_WRONG_THREAD));
    EXPECT_EQ(disp.value.Get("A").error.message(), Text(kRPC_E_WRONG_THREAD));
    EXPECT_EQ(disp.value.Call("M").message(), Text(kRPC_E_WRONG_THREAD));
    EXPECT_EQ(QueryDispatch(unknown.value).error.message(), Text(kRPC_E_WRONG_THREAD));
  });
  CoUninitialize();
  // The thread is the right one but has no apartment now, so the error changes from the one above.
  EXPECT_EQ(disp.value.Get("A").error.message(), Text(kCO_E_NOTINITIALIZED));
  CoInitializeSta();
  // Initializing again does not revive the object, because the new apartment has a new number.
  EXPECT_EQ(disp.value.Get("A").error.message(), Text(kRPC_E_WRONG_THREAD));
  CoUninitialize();
  // Only the first put reached the object.
  EXPECT_EQ(cls.Puts(), (std::vector<Access>{{Access::Kind::kPut, "A", Variant::I4(1), 1}}));
  // unknown and disp are two references to a single object, hence one more and not two.
  EXPECT_EQ(standin::LiveObjects(), live + 1);
  OnOtherThread([&] {  // release is allowed from anywhere
    unknown.value.reset();
    disp.value.reset();
  });
  EXPECT_EQ(standin::LiveObjects(), live);
  EXPECT_EQ(cls.Alive(), 0);
  Dispatch none;
  // The thread has no apartment at this point, yet the result is E_POINTER: the null check comes
  // first.
  EXPECT_EQ(none.Get("A").error.message(), Text(kE_POINTER));
}

// Gives each test a scripted object behind disp, in an apartment on the test's thread. The Unknown
// is local to SetUp, so afterwards disp is what keeps the object alive.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeSta();
    util::Result<Unknown> unknown = CreateInstance(cls.progid());
    ASSERT_THAT(unknown, IsOk());
    util::Result<Dispatch> d = QueryDispatch(unknown.value);
    ASSERT_THAT(d, IsOk());
    disp = std::move(d.value);
  }
  void TearDown() override {
    // Dropping the last reference here lets the Alive check below show that nothing else still
    // holds the object. If SetUp stopped early, disp is empty and reset does nothing.
    disp.reset();
    CoUninitialize();
    EXPECT_EQ(cls.Alive(), 0);
  }

  // Declared before disp, so it exists when SetUp creates the object and is destroyed after disp.
  ScriptedClass cls{"Fisk.Test.Dispatch"};
  Dispatch disp;
};

TEST_F(DispatchTest, PutsCarryTheNamedArgumentAndGetsReturnTheValue) {
  // The values include the awkward ones: 1 << 40 does not fit 32 bits, 45000.25 has a fraction of
  // a day, the Cyrillic text is not ASCII, and the explicit length 3 keeps the null character
  // inside the string.
  const Variant values[] = {
      Variant::I4(-7),
      Variant::I8(int64_t{1} << 40),
      Variant::Bool(true),
      Variant::Date(45000.25),
      Variant::Text("Касса №1"),
      Variant::Bstr(std::u16string(u"a\0b", 3)),
      Variant::Null(),
  };
  for (const Variant& v : values) {
    SCOPED_TRACE(TypeName(v.vt));
    // Clears the previous value's record, so the comparison below sees exactly one put and one
    // get.
    cls.ClearRecord();
    EXPECT_THAT(disp.Put("Value", v), IsOk());
    util::Result<Variant> got = disp.Get("Value");
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got.value, v);
    EXPECT_EQ(cls.Accesses(), (std::vector<Access>{{Access::Kind::kPut, "Value", v, 1},
                                                   {Access::Kind::kGet, "Value", v, 1}}));
    EXPECT_EQ(cls.RefusedPuts(), 0);
  }
  util::Result<Variant> never = disp.Get("NeverSet");
  ASSERT_THAT(never, IsOk());
  // Reading a property that was never set succeeds with a default Variant instead of failing.
  EXPECT_EQ(never.value, Variant());
}

// Calls the object directly, because Dispatch::Put always adds the named argument and so could not
// produce the wrong shapes.
TEST_F(DispatchTest, ScriptedObjectsRefusePutsWithoutTheNamedArgument) {
  // Valid because the Linux QueryDispatch stores a standin::Object pointer in the Dispatch.
  auto* obj = static_cast<standin::Object*>(disp.get());
  int32_t id = 0;
  ASSERT_EQ(obj->GetIDsOfNames(u"Password", &id), kS_OK);
  struct Case {
    const char* what;
    standin::DispParams params;
    Hresult want;
  } cases[] = {
      {"no named argument", {{Variant::I4(1)}, {}}, kDISP_E_PARAMNOTFOUND},
      {"another named argument", {{Variant::I4(1)}, {0}}, kDISP_E_PARAMNOTFOUND},
      {"two arguments", {{Variant::I4(1), Variant::I4(2)}, {kDISPID_PROPERTYPUT, 0}}, kDISP_E_PARAMNOTFOUND},
      {"as it must be", {{Variant::I4(1)}, {kDISPID_PROPERTYPUT}}, kS_OK},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::ExcepInfo excep;
    Variant result;
    EXPECT_EQ(obj->Invoke(id, kDISPATCH_PROPERTYPUT, c.params, &result, &excep), c.want);
    if (c.want != kS_OK) ++refused;
    // The running count goes 1, 2, 3 and stays at 3 for the last, accepted row.
    EXPECT_EQ(cls.RefusedPuts(), refused);
  }
  EXPECT_EQ(cls.Puts().size(), 1u);
  // A get or a call with arguments is refused too.
  standin::ExcepInfo excep;
  Variant result;
  // Surplus arguments on a get give DISP_E_BADPARAMCOUNT, not the DISP_E_PARAMNOTFOUND of a
  // malformed put.
  EXPECT_EQ(obj->Invoke(id, kDISPATCH_PROPERTYGET, {{Variant::I4(1)}, {}}, &result, &excep),
            kDISP_E_BADPARAMCOUNT);
  EXPECT_EQ(obj->Invoke(99, kDISPATCH_PROPERTYGET, {}, &result, &excep), kDISP_E_MEMBERNOTFOUND);
}

// An error has one of two shapes. When the name lookup fails, there is no exception and the
// message is the system's text alone. When the call itself fails, a parenthesis follows with the
// description, or with kNoDescription if it is absent or empty.
TEST_F(DispatchTest, FailuresCarryTheTextAndTheDescription) {
  cls.MakeUnknown("Gone");
  cls.Fail("Broken", kE_FAIL, "сломано");
  cls.Fail("Silent", kDISP_E_EXCEPTION);
  cls.Fail("EmptyDescription", kDISP_E_EXCEPTION, "");
  cls.OnCall("Connect", {.fail = kDISP_E_EXCEPTION, .description = "Нет связи"});
  const std::string marker = std::string(" (") + kNoDescription + ")";
  struct Case {
    const char* what;
    util::Error err;
    std::string want;
  } cases[] = {
      {"unknown member: the lookup's text alone", disp.Put("Gone", Variant::I4(1)), Text(kDISP_E_UNKNOWNNAME)},
      {"unknown member on get", disp.Get("Gone").error, Text(kDISP_E_UNKNOWNNAME)},
      {"put fails", disp.Put("Broken", Variant::I4(1)), Text(kE_FAIL) + " (сломано)"},
      {"get fails", disp.Get("Broken").error, Text(kE_FAIL) + " (сломано)"},
      {"call fails", disp.Call("Broken"), Text(kE_FAIL) + " (сломано)"},
      {"no description", disp.Get("Silent").error, Text(kDISP_E_EXCEPTION) + marker},
      {"empty description", disp.Call("EmptyDescription"), Text(kDISP_E_EXCEPTION) + marker},
      {"method behaviour", disp.Call("Connect"), Text(kDISP_E_EXCEPTION) + " (Нет связи)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.err.message(), c.want);
    EXPECT_NE(c.err.code(), 0);
  }
  // The rows ran in the order written, since a braced list is evaluated left to right. Failed
  // calls are recorded too, but the failed puts and gets do not appear here.
  EXPECT_EQ(cls.Calls(), (std::vector<std::string>{"Broken", "EmptyDescription", "Connect"}));
}

// The result for A shows the order: set makes it 1 first, then run reads that 1 and stores 2. The
// other way round, A would end as 1.
TEST_F(DispatchTest, MethodBehavioursSetPropertiesInOrder) {
  // Starts at 5 so that the 0 found afterwards can only come from the call.
  cls.Set("ResultCode", Variant::I4(5));
  cls.OnCall("Read", {.set = {{"A", Variant::I4(1)}, {"B", Variant::Text("b")}},
                      .result_code = 0,
                      .result_description = "Ошибок нет",
                      .run = [](test::Properties& p) { p["A"] = Variant::I4(p["A"].integer + 1); }});
  EXPECT_THAT(disp.Call("Read"), IsOk());
  // A method with no scripted behaviour succeeds and is still recorded.
  EXPECT_THAT(disp.Call("NoBehaviour"), IsOk());
  EXPECT_EQ(cls.Get("A"), Variant::I4(2));
  EXPECT_EQ(cls.Get("B"), Variant::Text("b"));
  EXPECT_EQ(cls.Get("ResultCode"), Variant::I4(0));
  EXPECT_EQ(cls.Get("ResultCodeDescription"), Variant::Text("Ошибок нет"));
  EXPECT_EQ(cls.Calls(), (std::vector<std::string>{"Read", "NoBehaviour"}));
}

TEST(StandinObjects, WithoutDispatchTheQueryFails) {
  ScriptedClass cls("Fisk.Test.NoDispatch");
  cls.WithoutDispatch();
  Apartment apartment;
  util::Result<Unknown> unknown = CreateInstance(cls.progid());
  ASSERT_THAT(unknown, IsOk());
  util::Result<Dispatch> disp = QueryDispatch(unknown.value);
  EXPECT_EQ(disp.error.message(), Text(kE_NOINTERFACE));
  EXPECT_FALSE(disp.value);
  // The failed query must not have taken a reference, so this single release destroys the object.
  unknown.value.reset();
  EXPECT_EQ(cls.Alive(), 0);
  EXPECT_EQ(cls.Created(), 1);
}

// Runs 16 threads with 20 objects each, 320 in all, to exercise the shared class table, the live
// count and the class's record together. Each thread creates, uses and releases its objects in its
// own apartment.
TEST(StandinObjects, ManyThreadsEachWithTheirOwnObject) {
  ScriptedClass cls("Fisk.Test.Threads");
  const int live = standin::LiveObjects();
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes only its own element and the vector never reallocates;
  // no lock is needed.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      CoInitializeSta();
      for (int round = 0; round < 20; ++round) {
        util::Result<Unknown> unknown = CreateInstance(cls.progid());
        util::Result<Dispatch> disp = unknown.ok() ? QueryDispatch(unknown.value) : util::Result<Dispatch>(unknown.error);
        if (disp.error) {
          errors[t] = disp.error.message();
          // Leaves only the inner loop, so the CoUninitialize below still runs.
          break;
        }
        if (util::Error err = disp.value.Put("Slot" + std::to_string(t), Variant::I4(round))) errors[t] = err.message();
        if (util::Error err = disp.value.Call("Tick")) errors[t] = err.message();
      }
      CoUninitialize();
    });
  }
  // The checks below read what the threads wrote, so every thread must have finished first.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << t;
  EXPECT_EQ(cls.Created(), kThreads * 20);
  EXPECT_EQ(cls.Alive(), 0);
  EXPECT_EQ(standin::LiveObjects(), live);
  EXPECT_EQ(cls.Calls().size(), static_cast<size_t>(kThreads * 20));
  // The last round stores 19. The value is read from the class after all of its objects are gone.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(cls.Get("Slot" + std::to_string(t)), Variant::I4(19));
}

TEST(Automation, TypeNamesAreDistinctAndFlagged) {
  const uint16_t types[] = {kVT_EMPTY, kVT_NULL,  kVT_I2,   kVT_I4,      kVT_R4,   kVT_R8,      kVT_CY,
                            kVT_DATE,  kVT_BSTR,  kVT_DISPATCH, kVT_ERROR, kVT_BOOL, kVT_VARIANT, kVT_UNKNOWN,
                            kVT_DECIMAL, kVT_I1,  kVT_UI1,  kVT_UI2,     kVT_UI4,  kVT_I8,      kVT_UI8,
                            kVT_INT,   kVT_UINT,  kVT_INT_PTR, kVT_UINT_PTR};
  std::vector<std::string> seen;
  for (uint16_t vt : types) {
    const std::string name = TypeName(vt);
    EXPECT_EQ(name.rfind("VT_", 0), 0u) << vt;
    // Counts the name among those already seen, so two types sharing one name fail at the second.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name;
    seen.push_back(name);
    EXPECT_EQ(TypeName(vt | kVT_ARRAY), "VT_ARRAY|" + name);
    EXPECT_EQ(TypeName(vt | kVT_BYREF), "VT_BYREF|" + name);
  }
  EXPECT_EQ(TypeName(kVT_R8), "VT_R8");
  EXPECT_EQ(TypeName(kVT_DATE), "VT_DATE");
  // A type without a name is shown as four hexadecimal digits after the usual prefix.
  EXPECT_EQ(TypeName(0x0FFE), "VT_0x0FFE");
}

TEST(Automation, TextVariantsAreUtf16OfTheUtf8) {
  EXPECT_EQ(Variant::Text("Штрих-М").text, u"Штрих-М");
  EXPECT_EQ(Variant::Text("Штрих-М").vt, kVT_BSTR);
  // The explicit length matters: built from the bare literal, the string would end at the null
  // character.
  EXPECT_EQ(Variant::Text(std::string("a\0b", 3)).text, std::u16string(u"a\0b", 3));
  // A lone 0xFF byte is never valid UTF-8 and becomes the replacement character U+FFFD.
  EXPECT_EQ(Variant::Text("\xFF").text, u"\uFFFD");
}

}  // namespace
}  // namespace platform::com
