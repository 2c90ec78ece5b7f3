/*
 * Turns requests and answers into single JSON lines and back. Encoding builds an object and dumps
 * it with its line end; decoding first passes through a shared check that the line is an object
 * with a positive id, then reads the fields that belong to the kind of message. Property lists
 * travel as JSON objects whose values are converted by the functions of value_json.h. Malformed
 * input comes back as an error result, including what the JSON library reports by throwing.
 */
#include "emu/protocol.h"

#include <nlohmann/json.hpp>

#include "emu/value_json.h"

namespace drvemu::protocol {
namespace {

using json = nlohmann::json;

std::string Dump(const json& j) {
  // Indent -1 puts everything on one line, and JSON escapes line breaks inside texts, so the "\n"
  // added here is the only raw one. Bytes that are not UTF-8 are replaced instead of making dump
  // throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json PropertiesToJson(const Properties& props) {
  json j = json::object();
  // Names are object keys: a repeated name keeps its last value, and the library's default object
  // sorts keys, so the list comes back in name order, not in the order it was built.
  for (const auto& [name, value] : props) j[name] = ValueToJson(value);
  return j;
}

util::Result<Properties> PropertiesFromJson(const json& j, const char* what) {
  if (!j.is_object()) return util::Errorf("\"{}\" must be an object", what);
  Properties out;
  for (const auto& [name, v] : j.items()) {
    auto value = ValueFromJson(v);
    // One bad value refuses the whole object; the error names the place, as in "outputs"."Date".
    if (!value.ok()) return util::Wrapf(value.error, "\"{}\".\"{}\"", what, name);
    out.emplace_back(name, std::move(value.value));
  }
  return out;
}

util::Result<std::vector<std::string>> Names(const json& j, const char* what) {
  if (!j.is_array()) return util::Errorf("\"{}\" must be a list", what);
  std::vector<std::string> out;
  for (const json& n : j) {
    if (!n.is_string()) return util::Errorf("\"{}\" must hold texts", what);
    out.push_back(n.get<std::string>());
  }
  return out;
}

util::Result<json> ParseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // With exceptions switched off, a syntax error gives a discarded value, which is tested next.
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return util::Error::New("not a JSON object");
  const auto id = j.find("id");
  // The type is checked before the number is read: "1" in quotes and 1.0 are refused, and so are 0
  // and negative ids. The decoders can then read the id without a check of their own.
  if (id == j.end() || !id->is_number_integer() || id->get<int64_t>() <= 0) {
    return util::Error::New("no positive \"id\"");
  }
  return j;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view Describe(int32_t code) {
  switch (code) {
    case kOk: return "Ошибок нет";
    case kNoLink: return "Нет связи с ККТ";
    case kNoAnswer: return "ККТ не отвечает";
    case kNotARegister: return "Ответ не от ККТ";
    case kPortBusy: return "Порт занят";
    case kBadParameters: return "Неверные параметры подключения";
    case kNotConnected: return "Соединение с ККТ не установлено";
    case kWrongPassword: return "Неверный пароль";
    case kNoSuchField: return "Нет такого поля таблицы";
    case kNoSession: return "Сеанс не открыт";
    case kBadRequest: return "Непонятная команда";
    default: return "";
  }
}

std::string Encode(const Request& request) {
  json j = json::object();
  j["id"] = request.id;
  if (request.op == Request::Op::kHello) {
    j["op"] = "hello";
    j["password"] = request.password;
  } else {
    j["op"] = "call";
    j["method"] = request.method;
    j["inputs"] = PropertiesToJson(request.inputs);
  }
  return Dump(j);
}

std::string Encode(const Answer& answer) {
  json j = json::object();
  j["id"] = answer.id;
  // A failing call carries no code and no outputs, because the client's result code must stay as
  // it was.
  if (answer.call_fails) {
    j["fault"] = "call-fails";
    j["description"] = answer.description;
    return Dump(j);
  }
  j["code"] = answer.code;
  j["description"] = answer.description;
  // Empty lists are left out; the decoder leaves its own lists empty when the key is missing, so
  // both forms mean the same.
  if (!answer.outputs.empty()) j["outputs"] = PropertiesToJson(answer.outputs);
  if (!answer.unknown.empty()) j["unknown"] = answer.unknown;
  if (!answer.read_faults.empty()) j["read_faults"] = answer.read_faults;
  return Dump(j);
}

util::Result<Request> DecodeRequest(std::string_view line) {
  // The at() calls below throw when a key is missing; the handler at the end turns that into an
  // error result.
  try {
    auto parsed = ParseLine(line);
    if (!parsed.ok()) return parsed.error;
    const json& j = parsed.value;
    Request r;
    r.id = j.at("id").get<int64_t>();
    const json& op = j.at("op");
    if (op == "hello") {
      r.op = Request::Op::kHello;
      const json& p = j.at("password");
      // Compared as 64-bit before the narrowing cast, which would otherwise turn 4294967296 into
      // 0.
      if (!p.is_number_integer() || p.get<int64_t>() < INT32_MIN || p.get<int64_t>() > INT32_MAX) {
        return util::Error::New("\"password\" must be a 32-bit whole number");
      }
      r.password = static_cast<int32_t>(p.get<int64_t>());
      return r;
    }
    // A value of another JSON type equals neither text and ends at the unknown "op" error.
    if (op == "call") {
      r.op = Request::Op::kCall;
      if (!j.at("method").is_string()) return util::Error::New("\"method\" must be a text");
      r.method = j.at("method").get<std::string>();
      if (j.contains("inputs")) {
        auto inputs = PropertiesFromJson(j.at("inputs"), "inputs");
        if (!inputs.ok()) return inputs.error;
        r.inputs = std::move(inputs.value);
      }
      return r;
    }
    return util::Error::New("unknown \"op\"");
  } catch (const std::exception& e) {
    return util::Errorf("bad request: {}", e.what());
  }
}

util::Result<Answer> DecodeAnswer(std::string_view line) {
  try {
    auto parsed = ParseLine(line);
    if (!parsed.ok()) return parsed.error;
    const json& j = parsed.value;
    Answer a;
    a.id = j.at("id").get<int64_t>();
    // Read before the fault branch, since both kinds of answer may carry a description.
    if (j.contains("description")) {
      if (!j.at("description").is_string()) return util::Error::New("\"description\" must be a text");
      a.description = j.at("description").get<std::string>();
    }
    if (j.contains("fault")) {
      if (j.at("fault") != "call-fails") return util::Error::New("unknown \"fault\"");
      a.call_fails = true;
      // Returns before "code" is looked for, so the code keeps its default 0; callers must test
      // call_fails first.
      return a;
    }
    const json& code = j.at("code");
    // Without the range check 4294967296 would be cut to 0 and pass for success.
    if (!code.is_number_integer() || code.get<int64_t>() < INT32_MIN || code.get<int64_t>() > INT32_MAX) {
      return util::Error::New("\"code\" must be a 32-bit whole number");
    }
    a.code = static_cast<int32_t>(code.get<int64_t>());
    if (j.contains("outputs")) {
      auto outputs = PropertiesFromJson(j.at("outputs"), "outputs");
      if (!outputs.ok()) return outputs.error;
      a.outputs = std::move(outputs.value);
    }
    if (j.contains("unknown")) {
      auto names = Names(j.at("unknown"), "unknown");
      if (!names.ok()) return names.error;
      a.unknown = std::move(names.value);
    }
    if (j.contains("read_faults")) {
      auto names = Names(j.at("read_faults"), "read_faults");
      if (!names.ok()) return names.error;
      a.read_faults = std::move(names.value);
    }
    return a;
  } catch (const std::exception& e) {
    return util::Errorf("bad answer: {}", e.what());
  }
}

}  // namespace drvemu::protocol
