/*
 * Drives comDriver through connecting, failing, disconnecting and reading properties, against a
 * ScriptedClass registered under the driver's ProgID that records each access and can be told to
 * fail. The fixture counts pins, apartment references and live objects before a test and expects
 * the same counts afterwards, so a path that keeps or over-releases one of them fails the test.
 * ReaderTest adds a comDriver that holds only an interface and was never connected; it therefore
 * opens and leaves the apartment itself.
 */
#include "pkg/shtrih/com_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pkg/platform/automation_standin.h"
#include "pkg/platform/thread_pin.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/matchers.h"
#include "pkg/testing/scripted_object.h"

namespace shtrih {
namespace {

namespace com = platform::com;
using com::Variant;
using test::Access;
using test::Behaviour;
using test::IsOk;
using test::ScriptedClass;

// Expected messages are built with the same HresultError that the code under test uses, so they
// follow its wording.
std::string Text(com::Hresult hr) { return com::HresultError(hr).message(); }
// Expected after a failed call or get that carries no description, but not after an unknown name
// or a failed creation.
const std::string kMarker = std::string(" (") + com::kNoDescription + ")";

// What this thread and the process hold: pin levels, apartment references, objects.
struct Held {
  // These initialisers run at every construction, so Held() is a snapshot of the current counts.
  // Plus supplies all three values and so takes no snapshot.
  int pins = platform::PinDepth();
  int apartment = com::standin::ApartmentRefs();
  int objects = com::standin::LiveObjects();
  bool operator==(const Held&) const = default;
};
// Lets a failed comparison print the three counts.
std::ostream& operator<<(std::ostream& os, const Held& h) {
  return os << "{pins " << h.pins << ", apartment " << h.apartment << ", objects " << h.objects << "}";
}
// One live connection costs one pin, one apartment reference and one object, so Plus(before, 1) is
// the state while a single comDriver is connected.
Held Plus(Held h, int n) { return {h.pins + n, h.apartment + n, h.objects + n}; }

class ComDriverTest : public ::testing::Test {
 protected:
  // Runs after the test body has destroyed its locals, so whatever a dropped comDriver gives back
  // in its destructor is already counted.
  void TearDown() override { EXPECT_EQ(Held(), before); }

  // Taken when the fixture is constructed, before SetUp and the test body take anything.
  const Held before;
  test::LogCapture log;
};

// The name COM9 disagrees with the port numbers 3 and 4, so a driver that was given the name
// instead of the number would be noticed.
const Config kSerial{kConnectionSerial, "10.1.1.1", 7000, "COM9", 3, 6, 47};
const Config kTcp{kConnectionTcp, "192.168.137.111", 7778, "COM9", 4, 5, 30};
// Type 3 is neither the serial nor the TCP type, so Connect takes neither branch for the port
// settings.
const Config kOther{3, "10.1.1.1", 7000, "COM9", 4, 5, 31};

Access Put(std::string name, Variant v) { return {Access::Kind::kPut, std::move(name), std::move(v), 1}; }
Access Call(std::string name) { return {Access::Kind::kCall, std::move(name), {}, 1}; }
// The value defaults to an empty Variant, which is what reading a property that was never set
// records.
Access Get(std::string name, Variant v = {}) { return {Access::Kind::kGet, std::move(name), std::move(v), 1}; }

// New only stores the configuration. The pin, the apartment and the object are taken by Connect,
// on the thread that runs it.
TEST_F(ComDriverTest, NewMakesAnUnconnectedDriverAndTouchesNothing) {
  ScriptedClass drv(kDriverProgID);
  std::unique_ptr<Driver> d = New(kTcp.ConnectionType, kTcp.IPAddress, kTcp.TCPPort, kTcp.ComName, kTcp.ComNumber,
                                  kTcp.BaudRate, kTcp.Password);
  // The cast checks the concrete type and gives access to its public fields.
  auto* c = dynamic_cast<comDriver*>(d.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->config, kTcp);
  EXPECT_FALSE(c->connected);
  EXPECT_FALSE(c->dispatch);
  EXPECT_EQ(drv.Created(), 0);
  EXPECT_EQ(Held(), before);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ComDriverTest, ConnectPutsThePortSettingsOfTheConnectionTypeAndDisconnectGivesAllBack) {
  struct Case {
    const char* what;
    Config config;
    std::vector<Access> puts;
  } cases[] = {
      {"serial",
       kSerial,
       {Put("ConnectionType", Variant::I4(0)), Put("Password", Variant::I4(47)), Put("ComNumber", Variant::I4(3)),
        Put("BaudRate", Variant::I4(6))}},
      {"TCP/IP",
       kTcp,
       {Put("ConnectionType", Variant::I4(6)), Put("Password", Variant::I4(30)),
        Put("IPAddress", Variant::Text("192.168.137.111")), Put("TCPPort", Variant::I4(7778)),
        Put("UseIPAddress", Variant::Of(com::kVT_BOOL, com::kVARIANT_TRUE))}},
      {"another type: only the type and the password",
       kOther,
       {Put("ConnectionType", Variant::I4(3)), Put("Password", Variant::I4(31))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    // A new script for each case starts with an empty record. It is declared before the driver, so
    // it outlives it.
    ScriptedClass drv(kDriverProgID);
    comDriver d(c.config);
    ASSERT_THAT(d.Connect(), IsOk());
    EXPECT_TRUE(d.connected);
    EXPECT_EQ(Held(), Plus(before, 1));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Подключение к ККТ успешно установлено."}));
    // The order matters: type and password first, then the port settings, then the call, then the
    // result code. A code of 0 ends checkError at once, so no read of ResultCodeDescription is
    // expected.
    std::vector<Access> want = c.puts;
    want.push_back(Call("Connect"));
    want.push_back(Get("ResultCode"));  // never set: VT_EMPTY, which counts as 0
    EXPECT_EQ(drv.Accesses(), want);
    EXPECT_EQ(drv.RefusedPuts(), 0);
    // The port's name never reaches the driver.
    for (const Access& a : drv.Accesses()) {
      EXPECT_NE(a.name, "ComName");
      // Looks at the values too, so the name would be caught under any other property as well.
      EXPECT_NE(a.value, Variant::Text(c.config.ComName));
    }

    d.Disconnect();
    EXPECT_FALSE(d.connected);
    EXPECT_EQ(drv.Calls(), (std::vector<std::string>{"Connect", "Disconnect"}));
    EXPECT_EQ(Held(), before);
    // The object is gone although d still exists: Disconnect releases it, not the destructor.
    EXPECT_EQ(drv.Alive(), 0);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Подключение к ККТ успешно установлено.", "Соединение с ККТ разорвано."}));
  }
}

// Connect can fail on either side of taken.Commit(). Before it, the Taken destructor gives back
// the pin and the apartment, and the driver object sees no method call; after it,
// disconnectSequence does the work, calls Disconnect on the object and logs. The expected calls
// and log lines of each row show which side it failed on.
TEST_F(ComDriverTest, AFailedConnectGivesBackWhatItTook) {
  const std::string unregistered = "create COM object failed: " + Text(com::kCO_E_CLASSSTRING);
  // Fixes the literal form of the message once, since the rows build theirs with Text. rfind from
  // position 0 is a prefix test, so the wording after the parenthesis stays open.
  ASSERT_EQ(unregistered.rfind("create COM object failed: error -2147221005 (FormatMessage failed with: ", 0), 0u);
  // disconnectSequence logs this line even though the connection was never established.
  const std::vector<std::string> dropped = {"Соединение с ККТ разорвано."};
  struct Case {
    const char* what;
    std::function<void(ScriptedClass&)> script;
    std::string want;
    // With an unknown Connect method the object never sees that call, only the Disconnect that
    // follows, so that row lists Disconnect alone.
    std::vector<std::string> calls{};  // methods the driver object saw
    std::vector<std::string> log{};
  } cases[] = {
      {"driver not installed", [](ScriptedClass&) { com::standin::UnregisterClass(kDriverProgID); }, unregistered},
      {"object cannot be made", [](ScriptedClass& d) { d.FailCreate(com::kE_OUTOFMEMORY); },
       "create COM object failed: " + Text(com::kE_OUTOFMEMORY)},
      {"no automation interface", [](ScriptedClass& d) { d.WithoutDispatch(); },
       "query interface failed: " + Text(com::kE_NOINTERFACE)},
      {"Connect fails with a description",
       [](ScriptedClass& d) { d.OnCall("Connect", {.fail = com::kDISP_E_EXCEPTION, .description = "Порт занят"}); },
       "connect call failed: " + Text(com::kDISP_E_EXCEPTION) + " (Порт занят)", {"Connect", "Disconnect"}, dropped},
      {"Connect fails without a description",
       [](ScriptedClass& d) { d.OnCall("Connect", {.fail = com::kE_FAIL}); },
       "connect call failed: " + Text(com::kE_FAIL) + kMarker, {"Connect", "Disconnect"}, dropped},
      {"no Connect method", [](ScriptedClass& d) { d.MakeUnknown("Connect"); },
       "connect call failed: " + Text(com::kDISP_E_UNKNOWNNAME), {"Disconnect"}, dropped},
      {"register does not answer",
       [](ScriptedClass& d) { d.OnCall("Connect", {.result_code = -1, .result_description = "Нет связи"}); },
       "driver error on connect: ошибка драйвера: [-1] Нет связи", {"Connect", "Disconnect"}, dropped},
      {"register does not answer and Disconnect fails too",
       [](ScriptedClass& d) {
         d.OnCall("Connect", {.result_code = 2, .result_description = "Нет связи"});
         // The outcome of Disconnect is ignored, so the caller still gets the error of the connect
         // step, and the link is dropped as usual.
         d.OnCall("Disconnect", {.fail = com::kE_FAIL});
       },
       "driver error on connect: ошибка драйвера: [2] Нет связи", {"Connect", "Disconnect"}, dropped},
      {"result code cannot be read", [](ScriptedClass& d) { d.Fail("ResultCode", com::kE_FAIL, "сбой"); },
       "driver error on connect: не удалось прочитать ResultCode: не удалось получить свойство 'ResultCode': " +
           Text(com::kE_FAIL) + " (сбой)",
       {"Connect", "Disconnect"}, dropped},
      {"result code is no number", [](ScriptedClass& d) { d.Set("ResultCode", Variant::Text("abc")); },
       "driver error on connect: не удалось прочитать ResultCode: не удалось сконвертировать строку 'abc' в int32 "
       "для свойства ResultCode",
       {"Connect", "Disconnect"}, dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    // Constructing the class again also restores the registration that the first case removes.
    ScriptedClass drv(kDriverProgID);
    // The script has to run before Connect, because some cases change how the object is created.
    c.script(drv);
    comDriver d(kSerial);
    util::Error err = d.Connect();
    EXPECT_EQ(err.message(), c.want);
    EXPECT_FALSE(d.connected);
    // Checked while d is still alive, so Connect itself must have given everything back.
    EXPECT_EQ(Held(), before);
    EXPECT_EQ(drv.Alive(), 0);
    EXPECT_EQ(drv.Calls(), c.calls);
    EXPECT_EQ(log.messages(), c.log);
    // Disconnect after a failed Connect has nothing to do.
    d.Disconnect();
    EXPECT_EQ(drv.Calls(), c.calls);
    EXPECT_EQ(log.messages(), c.log);
  }
}

// Connect puts its own step in front of the error it received, and cause() leads back to that
// error with its text and code intact.
TEST_F(ComDriverTest, ErrorsWrapTheirCause) {
  ScriptedClass drv(kDriverProgID);
  drv.OnCall("Connect", {.result_code = 3, .result_description = "Нет бумаги"});
  comDriver d(kSerial);
  util::Error err = d.Connect();
  ASSERT_TRUE(err);
  // checkError puts the code 3 and the description into this text, and Connect wraps it once.
  EXPECT_EQ(err.cause().message(), "ошибка драйвера: [3] Нет бумаги");
  EXPECT_EQ(err.message(), "driver error on connect: " + err.cause().message());

  // The same comDriver may try again, since a failed Connect leaves connected false.
  drv.OnCall("Connect", {.fail = com::kE_FAIL});
  err = d.Connect();
  // The HRESULT survives the wrapping, so a caller can decide by code instead of by text.
  EXPECT_EQ(err.cause().code(), com::kE_FAIL);
}

// COM initialised on the thread by other code: both initialisations give S_FALSE, each
// holding a reference; the failed Connect gives those back along with its pin.
TEST_F(ComDriverTest, ComAlreadyInitialisedFailsAndGivesEverythingBack) {
  ScriptedClass drv(kDriverProgID);
  // With 3 outer references Connect goes from 3 to 5, one for each S_FALSE, and back to 3. The
  // depth must make no difference.
  for (int outer : {1, 3}) {
    SCOPED_TRACE(outer);
    log.clear();
    // The first call opens the apartment and the later ones only add references; the loop at the
    // end gives back the same number.
    for (int i = 0; i < outer; ++i) com::CoInitializeSta();
    // The outer references count here, so this snapshot and not the fixture's is the one to
    // compare with.
    const Held with_outer = Held();
    comDriver d(kSerial);
    util::Error err = d.Connect();
    EXPECT_EQ(err.message(), "COM init failed: " + Text(com::kS_FALSE));
    // S_FALSE is a success code in COM, yet Connect accepts only S_OK and hands it on as the
    // error's code.
    EXPECT_EQ(err.code(), com::kS_FALSE);
    EXPECT_FALSE(d.connected);
    EXPECT_EQ(Held(), with_outer);
    // Initialisation comes before creation, so no driver object was ever made.
    EXPECT_EQ(drv.Created(), 0);
    EXPECT_TRUE(log.messages().empty());
    for (int i = 0; i < outer; ++i) com::CoUninitialize();
    EXPECT_EQ(com::standin::ApartmentRefs(), 0);
  }
}

// A pin or apartment reference left over from the first attempt would make the second fail with
// S_FALSE or upset the counts.
TEST_F(ComDriverTest, AFailedConnectLeavesTheThreadReadyForTheNextRegister) {
  ScriptedClass drv(kDriverProgID);
  drv.OnCall("Connect", {.result_code = 1, .result_description = "Нет связи"});
  comDriver first(kSerial);
  EXPECT_EQ(first.Connect().message(), "driver error on connect: ошибка драйвера: [1] Нет связи");
  // Replaces the scripted answer; both drivers create their objects from the same class.
  drv.OnCall("Connect", {.result_code = 0});
  comDriver second(kTcp);
  ASSERT_THAT(second.Connect(), IsOk());
  EXPECT_EQ(Held(), Plus(before, 1));
  // The failed attempt had created an object too, and that one is already released.
  EXPECT_EQ(drv.Created(), 2);
  second.Disconnect();
  // The first line comes from the failed attempt of the first driver, the other two from the
  // second.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Соединение с ККТ разорвано.", "Подключение к ККТ успешно установлено.",
                                           "Соединение с ККТ разорвано."}));
}

TEST_F(ComDriverTest, RepeatedConnectAndDisconnectDoNothing) {
  ScriptedClass drv(kDriverProgID);
  comDriver never(kSerial);
  // A driver that was never connected holds no pin and no reference, so running the sequence here
  // would give back what it never took.
  never.Disconnect();
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(drv.Created(), 0);
  EXPECT_EQ(Held(), before);

  comDriver d(kSerial);
  ASSERT_THAT(d.Connect(), IsOk());
  const Held connected = Held();
  log.clear();
  // Forgets the accesses of the first Connect, so that the checks below see only the second. The
  // count of created objects is kept.
  drv.ClearRecord();
  // Returns success at once because connected is true; taking a second pin or reference would
  // leave one behind, as Disconnect gives back only one.
  EXPECT_THAT(d.Connect(), IsOk());
  EXPECT_TRUE(d.connected);
  EXPECT_EQ(Held(), connected);
  EXPECT_EQ(drv.Created(), 1);
  EXPECT_TRUE(drv.Accesses().empty());
  EXPECT_TRUE(log.messages().empty());

  d.Disconnect();
  // The first Disconnect cleared connected, so this one must neither call the driver nor release
  // anything again.
  d.Disconnect();
  EXPECT_EQ(drv.Calls(), (std::vector<std::string>{"Disconnect"}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Соединение с ККТ разорвано."}));
  EXPECT_EQ(Held(), before);

  // Connected again: a new driver object.
  ASSERT_THAT(d.Connect(), IsOk());
  EXPECT_EQ(drv.Created(), 2);
  EXPECT_EQ(Held(), connected);
  d.Disconnect();
}

TEST_F(ComDriverTest, NestedConnectionsOnOneThreadEachHoldTheirOwnLevel) {
  ScriptedClass drv(kDriverProgID);
  comDriver a(kSerial);
  comDriver b(kTcp);
  ASSERT_THAT(a.Connect(), IsOk());
  // The thread has an apartment now: a second connection on it fails, and gives back
  // its pin and its S_FALSE references.
  EXPECT_EQ(b.Connect().message(), "COM init failed: " + Text(com::kS_FALSE));
  // What remains is exactly the pin, reference and object of a; the failed attempt of b has not
  // touched them.
  EXPECT_EQ(Held(), Plus(before, 1));
  a.Disconnect();
}

TEST_F(ComDriverTest, DroppingAConnectedDriverDisconnects) {
  ScriptedClass drv(kDriverProgID);
  {
    comDriver d(kSerial);
    ASSERT_THAT(d.Connect(), IsOk());
  }
  // The end of the scope ran the destructor, which disconnects while connected is true. The script
  // lives outside the scope, so its record can still be read.
  EXPECT_EQ(drv.Calls(), (std::vector<std::string>{"Connect", "Disconnect"}));
  EXPECT_EQ(drv.Alive(), 0);
}

// Readers on a temporary comDriver that holds only an interface.
class ReaderTest : public ComDriverTest {
 protected:
  // Takes the first steps of Connect by hand, without puts or a call, so that a test can script
  // the properties freely.
  void SetUp() override {
    ComDriverTest::SetUp();
    // Creating the object needs an initialised apartment. TearDown gives this reference back.
    com::CoInitializeSta();
    util::Result<com::Unknown> unknown = com::CreateInstance(kDriverProgID);
    ASSERT_THAT(unknown, IsOk());
    util::Result<com::Dispatch> disp = com::QueryDispatch(unknown.value);
    ASSERT_THAT(disp, IsOk());
    // This constructor leaves connected false, so destroying the driver releases the interface but
    // neither calls Disconnect nor leaves the apartment.
    driver = std::make_unique<comDriver>(std::move(disp.value));
  }
  void TearDown() override {
    // The interface must be released while the apartment still exists, hence before
    // CoUninitialize.
    driver.reset();
    com::CoUninitialize();
    EXPECT_EQ(drv.Alive(), 0);
    // Comes last, because it compares with a snapshot taken before SetUp had opened the apartment
    // and created the object.
    ComDriverTest::TearDown();
  }

  // Declared before driver, so it is constructed first and destroyed last.
  ScriptedClass drv{kDriverProgID};
  std::unique_ptr<comDriver> driver;
};

TEST_F(ReaderTest, Int32ConvertsEveryVariantType) {
  // The message quotes the text as read, with its blanks, although the parsing works on the
  // trimmed text.
  auto conv = [](std::string text) {
    return "не удалось сконвертировать строку '" + text + "' в int32 для свойства P";
  };
  auto type = [](const char* name) { return std::string("неожиданный тип для P: ") + name; };
  struct Case {
    // Texts are trimmed of Unicode white space and then must be a whole decimal number in range: "
    // 42 " gives 42, while " 2147483648" is an error instead of wrapping round.
    Variant value;
    // Numbers are cut to the width of their type and then to 32 bits: VT_I1 with 0xFF gives -1,
    // VT_UI4 with 0xFFFFFFFF gives -1, and 2^32 + 5 as VT_I8 gives 5.
    int32_t want;
    // Empty means success. That includes empty, null, currency, array and by-reference variants,
    // which read as 0 without an error, whereas floating point, date and boolean values are
    // refused.
    std::string error;
  } cases[] = {
      {Variant::I4(-123456), -123456, ""},
      {Variant::Of(com::kVT_INT, INT32_MIN), INT32_MIN, ""},
      {Variant::Of(com::kVT_I2, -2), -2, ""},
      {Variant::Of(com::kVT_I2, 0xFFFF), -1, ""},  // sign-extended from 16 bits
      {Variant::Of(com::kVT_I1, -128), -128, ""},
      {Variant::Of(com::kVT_I1, 0xFF), -1, ""},
      {Variant::Of(com::kVT_UI1, 255), 255, ""},
      {Variant::Of(com::kVT_UI2, 65535), 65535, ""},
      {Variant::Of(com::kVT_UI4, 0xFFFFFFFF), -1, ""},
      {Variant::Of(com::kVT_UI4, 0x80000000), INT32_MIN, ""},
      {Variant::Of(com::kVT_UINT, 0x80000001), INT32_MIN + 1, ""},
      {Variant::I8((int64_t{1} << 32) + 5), 5, ""},
      {Variant::I8(-1), -1, ""},
      {Variant::I8(int64_t{0x7FFFFFFF} + 1), INT32_MIN, ""},
      {Variant::Of(com::kVT_UI8, static_cast<int64_t>(0xFFFFFFFF00000007ull)), 7, ""},
      {Variant::Text(" 42 "), 42, ""},
      {Variant::Text("+7"), 7, ""},
      {Variant::Text("-2147483648"), INT32_MIN, ""},
      {Variant::Text("\u00A0\t42\u3000\r\n"), 42, ""},
      {Variant::Text("4.2"), 0, conv("4.2")},
      {Variant::Text(""), 0, conv("")},
      {Variant::Text("   "), 0, conv("   ")},
      {Variant::Text(" 2147483648"), 0, conv(" 2147483648")},
      {Variant::Text("0x10"), 0, conv("0x10")},
      {Variant::Text("1 2"), 0, conv("1 2")},
      {Variant::Text("\u200B1"), 0, conv("\u200B1")},  // zero width space is no white space
      {Variant::Bstr(std::u16string(u"1\0", 2)), 0, conv(std::string("1\0", 2))},
      {Variant::R8(3.0), 0, type("VT_R8")},
      {Variant::Of(com::kVT_R4, 0, 1.0), 0, type("VT_R4")},
      {Variant::Date(45000.5), 0, type("VT_DATE")},
      {Variant::Of(com::kVT_DISPATCH), 0, type("VT_DISPATCH")},
      {Variant::Bool(true), 0, type("VT_BOOL")},
      {Variant::Of(com::kVT_UNKNOWN), 0, type("VT_UNKNOWN")},
      {Variant::Of(com::kVT_INT_PTR, 5), 0, type("VT_INT_PTR")},
      {Variant::Of(com::kVT_UINT_PTR, 5), 0, type("VT_UINT_PTR")},
      {Variant::Empty(), 0, ""},
      {Variant::Null(), 0, ""},
      {Variant::Of(com::kVT_CY, 50000), 0, ""},
      {Variant::Of(com::kVT_ERROR, 5), 0, ""},
      {Variant::Of(com::kVT_VARIANT), 0, ""},
      {Variant::Of(com::kVT_DECIMAL), 0, ""},
      {Variant::Of(com::kVT_ARRAY | com::kVT_I4), 0, ""},
      {Variant::Of(com::kVT_BYREF | com::kVT_I4, 5), 0, ""},
      {Variant::Of(com::kVT_BYREF | com::kVT_R8), 0, ""},
      {Variant::Of(com::kVT_ARRAY | com::kVT_BSTR), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(com::TypeName(c.value.vt) + " " + std::to_string(c.value.integer));
    // Each round overwrites the same property, so the driver reads a new value through the same
    // object.
    drv.Set("P", c.value);
    util::Result<int32_t> got = driver->getPropertyInt32("P");
    // A failed conversion also carries the value 0, so the error has to be looked at to tell it
    // from a real zero.
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.error.message(), c.error);
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ReaderTest, StringTakesOnlyTextsWholeAndUntrimmed) {
  // 0xD800 is half of a surrogate pair without its partner, which UTF-8 cannot express; it comes
  // out as U+FFFD and its neighbours are kept.
  const char16_t lone[] = {u'x', 0xD800, u'y'};
  struct Case {
    // Explicit lengths carry an embedded null through: a, null, b stays three characters long.
    Variant value;
    std::string want;
  } cases[] = {
      {Variant::Text("  ООО «Ромашка»  "), "  ООО «Ромашка»  "},
      {Variant::Bstr(std::u16string(u"a\0b", 3)), std::string("a\0b", 3)},
      {Variant::Bstr(std::u16string(lone, 3)), "x\uFFFDy"},
      {Variant::Bstr(u"\U0001F600"), "\U0001F600"},
      {Variant::Text(""), ""},
      {Variant::I4(42), ""},
      {Variant::R8(4.2), ""},
      {Variant::Date(45000.5), ""},
      {Variant::Bool(true), ""},
      {Variant::Empty(), ""},
      {Variant::Null(), ""},
      {Variant::Of(com::kVT_DISPATCH), ""},
      {Variant::Of(com::kVT_ARRAY | com::kVT_BSTR), ""},
      {Variant::Of(com::kVT_BYREF | com::kVT_BSTR), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(com::TypeName(c.value.vt));
    drv.Set("S", c.value);
    util::Result<std::string> got = driver->getPropertyString("S");
    // A value of another type gives an empty text and no error, unlike getPropertyInt32, so a
    // caller cannot tell it from a text that is empty.
    EXPECT_THAT(got, IsOk());
    EXPECT_EQ(got.value, c.want);
  }
}

TEST_F(ReaderTest, FailedGetsNameTheProperty) {
  // P exists but its get fails with a description; the name Gone is not known at all. The two give
  // different causes under the same kind of prefix.
  drv.Fail("P", com::kDISP_E_EXCEPTION, "Свойство недоступно");
  drv.MakeUnknown("Gone");
  const std::string failed = Text(com::kDISP_E_EXCEPTION) + " (Свойство недоступно)";
  const std::string unknown = Text(com::kDISP_E_UNKNOWNNAME);

  util::Result<Variant> raw = driver->getPropertyVariant("P");
  EXPECT_EQ(raw.error.message(), failed);  // the automation layer's error, unwrapped
  util::Result<int32_t> i = driver->getPropertyInt32("P");
  EXPECT_EQ(i.value, 0);
  EXPECT_EQ(i.error.message(), "не удалось получить свойство 'P': " + failed);
  // Only one layer is added: the cause is the same error that getPropertyVariant returned.
  EXPECT_EQ(i.error.cause().message(), failed);
  util::Result<std::string> s = driver->getPropertyString("Gone");
  EXPECT_EQ(s.value, "");
  EXPECT_EQ(s.error.message(), "не удалось получить свойство 'Gone': " + unknown);

  // The raw getter passes on a date unchanged, a type that getPropertyInt32 refuses.
  drv.Set("V", Variant::Date(45000.25));
  util::Result<Variant> v = driver->getPropertyVariant("V");
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v.value, Variant::Date(45000.25));
}

// Goes through checkError without a Connect, so the messages lack the prefix that Connect adds.
TEST_F(ReaderTest, CheckErrorReadsTheResultCode) {
  struct Case {
    const char* what;
    std::function<void(ScriptedClass&)> script;
    std::string want;  // empty: no error
  } cases[] = {
      {"never set", [](ScriptedClass&) {}, ""},
      {"zero", [](ScriptedClass& d) { d.Set("ResultCode", Variant::I4(0)); }, ""},
      {"VT_NULL", [](ScriptedClass& d) { d.Set("ResultCode", Variant::Null()); }, ""},
      {"zero as text", [](ScriptedClass& d) { d.Set("ResultCode", Variant::Text(" 0 ")); }, ""},
      {"code and description",
       [](ScriptedClass& d) {
         d.Set("ResultCode", Variant::I4(115));
         d.Set("ResultCodeDescription", Variant::Text("Команда не поддерживается"));
       },
       "ошибка драйвера: [115] Команда не поддерживается"},
      {"-1 with an empty description",
       [](ScriptedClass& d) {
         // The blank after the bracket belongs to the format and stays when the description is
         // empty.
         d.Set("ResultCode", Variant::I4(-1));
         d.Set("ResultCodeDescription", Variant::Text(""));
       },
       "ошибка драйвера: [-1] "},
      {"all ones unsigned",
       [](ScriptedClass& d) { d.Set("ResultCode", Variant::Of(com::kVT_UI4, 0xFFFFFFFF)); }, "ошибка драйвера: [-1] "},
      {"code as text", [](ScriptedClass& d) { d.Set("ResultCode", Variant::Text(" 12 ")); }, "ошибка драйвера: [12] "},
      {"description unreadable",
       [](ScriptedClass& d) {
         d.Set("ResultCode", Variant::I4(5));
         d.Set("ResultCodeDescription", Variant::Text("не увидят"));
         // The failure takes precedence over the value set just before. checkError then drops the
         // description's error and reports the code alone, so the result code is never lost.
         d.Fail("ResultCodeDescription", com::kE_FAIL);
       },
       "ошибка драйвера: [5] "},
      {"description not a text",
       [](ScriptedClass& d) {
         d.Set("ResultCode", Variant::I4(5));
         // getPropertyString turns a number into an empty text, so the message looks like the one
         // for an unreadable description.
         d.Set("ResultCodeDescription", Variant::I4(7));
       },
       "ошибка драйвера: [5] "},
      {"code of a type with no integer",
       [](ScriptedClass& d) { d.Set("ResultCode", Variant::R8(1)); },
       "не удалось прочитать ResultCode: неожиданный тип для ResultCode: VT_R8"},
      {"code unreadable", [](ScriptedClass& d) { d.Fail("ResultCode", com::kE_FAIL); },
       "не удалось прочитать ResultCode: не удалось получить свойство 'ResultCode': " + Text(com::kE_FAIL) + kMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedClass& d = drv;
    // A fresh script for every case: forget failures and values of the one before.
    d.Set("ResultCode", Variant());
    d.Set("ResultCodeDescription", Variant());
    // Failing with S_OK cancels an earlier Fail. Setting a new value would not be enough, because
    // a failure hides the value.
    d.Fail("ResultCode", com::kS_OK);
    d.Fail("ResultCodeDescription", com::kS_OK);
    // Runs after the reset, since one driver object serves all the cases and keeps its state
    // between them.
    c.script(d);
    util::Error err = driver->checkError();
    EXPECT_EQ(err.message(), c.want);
    // An error object with an empty message would pass the comparison above, so its truth value is
    // checked as well.
    EXPECT_EQ(static_cast<bool>(err), !c.want.empty());
  }
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace shtrih
