/*
 * Checks the line protocol from both ends: messages are encoded, decoded and compared field by
 * field, and malformed lines must be refused. The descriptions of the result codes are checked as
 * well. No connection is needed, as the tests work on texts alone.
 */
#include "emu/protocol.h"

#include <gtest/gtest.h>

#include "pkg/testing/matchers.h"

namespace drvemu::protocol {
namespace {

namespace com = platform::com;
using com::Variant;
using test::IsOk;

TEST(Protocol, RequestsCrossTheLineUnchanged) {
  Request hello;
  hello.id = 1;
  hello.op = Request::Op::kHello;
  hello.password = -30;
  Request call;
  call.id = 99;
  call.op = Request::Op::kCall;
  call.method = "ReadTable";
  // The names stand in alphabetical order because the JSON object sorts its keys; in another order
  // the decoded list would differ from this one.
  call.inputs = {{"FieldNumber", Variant::I4(17)}, {"RowNumber", Variant::I4(1)}, {"TableNumber", Variant::I4(18)}};
  for (const Request& r : {hello, call}) {
    const std::string line = Encode(r);
    // The first "\n" being the last character proves two things at once: the line is ended, and no
    // line break stands inside it.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    // The decoder expects the line without its "\n", so it is cut off here.
    auto back = DecodeRequest(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back.value.id, r.id);
    EXPECT_EQ(back.value.op, r.op);
    // A call does not send its password, so the decoded request holds the default 0.
    EXPECT_EQ(back.value.password, r.op == Request::Op::kHello ? r.password : 0);
    EXPECT_EQ(back.value.method, r.method);
    EXPECT_EQ(back.value.inputs, r.inputs);
  }
}

TEST(Protocol, AnswersCrossTheLineUnchanged) {
  Answer session;
  session.id = 1;
  session.description = "Ошибок нет";
  session.unknown = {"GetDeviceMetrics"};
  session.read_faults = {"Date", "ECRSoftDate"};
  Answer outputs;
  outputs.id = 2;
  outputs.code = -1;
  outputs.description = "";
  // The line break inside the text must travel escaped, or the message would fall apart into two
  // lines; the Cyrillic letter checks text outside ASCII.
  outputs.outputs = {{"Date", Variant::Date(45721)}, {"UDescription", Variant::Bstr(u"Ш\nM")}};
  Answer fails;
  fails.id = 3;
  fails.call_fails = true;
  fails.description = "сбой";
  for (const Answer& a : {session, outputs, fails}) {
    std::string line = Encode(a);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    line.back() = '\r';  // a CR before the LF is tolerated
    auto back = DecodeAnswer(line);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back.value.id, a.id);
    EXPECT_EQ(back.value.call_fails, a.call_fails);
    // A failing call is sent without a code, so the default 0 is expected back.
    EXPECT_EQ(back.value.code, a.call_fails ? 0 : a.code);
    EXPECT_EQ(back.value.description, a.description);
    EXPECT_EQ(back.value.outputs, a.outputs);
    EXPECT_EQ(back.value.unknown, a.unknown);
    EXPECT_EQ(back.value.read_faults, a.read_faults);
  }
}

TEST(Protocol, LinesOfAnotherProtocolAreNotAnswers) {
  // The lines fail at different stages: some are not JSON objects, some have no usable id, and the
  // rest have a missing or wrongly typed field. 4294967296 is one past the 32-bit unsigned range
  // and would become 0 if it were cut.
  const char* lines[] = {
      "HTTP/1.0 400 Bad Request",
      "",
      "[1]",
      R"({"code": 0})",                          // no id
      R"({"id": 0, "code": 0})",                 // ids are positive
      R"({"id": "1", "code": 0})",
      R"({"id": 1})",                            // neither a code nor a fault
      R"({"id": 1, "code": 4294967296})",
      R"({"id": 1, "code": "0"})",
      R"({"id": 1, "fault": "other"})",
      R"({"id": 1, "code": 0, "description": 7})",
      R"({"id": 1, "code": 0, "outputs": {"Date": {"vt": 3}}})",
      R"({"id": 1, "code": 0, "unknown": "ReadTable"})",
  };
  for (const char* l : lines) EXPECT_FALSE(DecodeAnswer(l).ok()) << l;
  // These have a missing or quoted password, no method, an unknown "op" and no id, in that order.
  const char* requests[] = {
      R"({"id": 1, "op": "hello"})",
      R"({"id": 1, "op": "hello", "password": "47"})",
      R"({"id": 1, "op": "call"})",
      R"({"id": 1, "op": "bye"})",
      R"({"op": "hello", "password": 47})",
  };
  for (const char* r : requests) EXPECT_FALSE(DecodeRequest(r).ok()) << r;
}

TEST(Protocol, EveryCodeOfOursIsDescribed) {
  // The list is kept by hand: a new code must be added here as well as in Describe.
  for (int32_t code : {kOk, kNoLink, kNoAnswer, kNotARegister, kPortBusy, kBadParameters, kNotConnected, kWrongPassword,
                       kNoSuchField, kNoSession, kBadRequest}) {
    EXPECT_FALSE(Describe(code).empty()) << code;
  }
  EXPECT_TRUE(Describe(-1000).empty());
}

}  // namespace
}  // namespace drvemu::protocol
