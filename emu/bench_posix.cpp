/*
 * Turns the JSON text of a bench into Register records and stops at the first mistake, with an
 * error that names its place. LoadBench reads a file and hands the text to ParseBench, which runs
 * ParseRegister over the list; that fills a new Register through one helper for each larger key.
 * Each helper gets the path walked so far and extends it for its own errors. Names of methods and
 * properties pass through MemberOf and are stored in the member table's spelling, so later lookups
 * can compare them exactly.
 */
#include "emu/bench.h"

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "emu/members.h"
#include "emu/value_json.h"
#include "pkg/util/text.h"

namespace drvemu::sim {
namespace {

using json = nlohmann::json;

// Both overloads put the place in front of the message. The second passes the text as an argument,
// not as the format, so braces in it (ParseSerial's message has some) are printed as they are.
util::Error At(const std::string& path, util::Error e) { return util::Wrap(e, path); }
util::Error At(const std::string& path, std::string_view text) { return util::Error::New(fmt::format("{}: {}", path, text)); }

// An empty Error means success. Without this check a misspelled key would go unnoticed and its
// field would keep the default: "pasword": 30 would leave the password at 47. The callers make
// sure first that obj is an object.
util::Error CheckKeys(const json& obj, std::initializer_list<std::string_view> allowed, const std::string& path) {
  for (const auto& [key, _] : obj.items()) {
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || key == a;
    if (!ok) return At(path, fmt::format("unknown key \"{}\"", key));
  }
  return {};
}

util::Result<int32_t> Int32(const json& j, const std::string& path) {
  if (!j.is_number_integer()) return At(path, "must be a whole number");
  // The library keeps non-negative literals as unsigned, so these are compared as uint64_t before
  // any conversion to a signed type, which could turn a huge number negative. 2147483648 is
  // refused, -2147483648 passes.
  if (j.is_number_unsigned() ? j.get<uint64_t>() > INT32_MAX
                             : (j.get<int64_t>() < INT32_MIN || j.get<int64_t>() > INT32_MAX)) {
    return At(path, "out of the 32-bit range");
  }
  return static_cast<int32_t>(j.get<int64_t>());
}

// The flag says which kind the caller needs, a method or a property; the other kind is an error
// too. Callers keep the name from the returned entry instead of the one given, as the lookup
// ignores case.
util::Result<const Member*> MemberOf(const std::string& name, const std::string& path, bool method) {
  const Member* m = FindMember(name);
  if (m == nullptr) return At(path, fmt::format("the driver has no member \"{}\"", name));
  if ((m->access == Access::kMethod) != method) {
    return At(path, fmt::format("\"{}\" is {}", name, method ? "not a method" : "a method, not a property"));
  }
  return m;
}

util::Error ParseTcp(const json& j, Register& r, const std::string& path) {
  if (!j.is_string()) return At(path, "must be \"IPv4:port\"");
  const std::string text = j.get<std::string>();
  const auto colon = text.rfind(':');
  // Without a colon the port stays empty, and the test below stops at !port before it uses colon
  // as an index.
  auto port = colon == std::string::npos ? std::nullopt : util::ParseInt32(text.substr(colon + 1));
  in_addr addr{};
  // A sign is refused by itself because "+1" or "-0" could pass the range test as a number.
  // inet_pton takes dotted IPv4 only, so "localhost" fails here and no name is ever resolved. Port
  // 0 is accepted.
  if (!port || *port < 0 || *port > 65535 || text[colon + 1] == '+' || text[colon + 1] == '-' ||
      ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &addr) != 1) {
    return At(path, "must be \"IPv4:port\"");
  }
  r.tcp_host = text.substr(0, colon);
  r.tcp_port = static_cast<uint16_t>(*port);
  return {};
}

util::Error ParseSerial(const json& j, Register& r, const std::string& path) {
  if (!j.is_object()) return At(path, "must be {\"link\": PATH, \"bauds\": [...]}");
  if (auto e = CheckKeys(j, {"link", "bauds"}, path)) return e;
  if (!j.contains("link") || !j.at("link").is_string() || j.at("link").get<std::string>().empty()) {
    return At(path + ".link", "must be a path");
  }
  r.serial = true;
  r.serial_link = j.at("link").get<std::string>();
  if (!j.contains("bauds") || !j.at("bauds").is_array() || j.at("bauds").empty()) {
    return At(path + ".bauds", "must be a list of speeds");
  }
  // Speeds keep the order of the file, and repeated ones stay.
  for (const json& b : j.at("bauds")) {
    auto speed = Int32(b, path + ".bauds");
    if (!speed.ok()) return speed.error;
    static const std::set<int32_t> kSpeeds = {4800, 9600, 19200, 38400, 57600, 115200};
    if (kSpeeds.count(speed.value) == 0) return At(path + ".bauds", fmt::format("no such speed {}", speed.value));
    r.bauds.push_back(speed.value);
  }
  return {};
}

util::Error ParseAnswers(const json& j, Register& r, const std::string& path) {
  if (!j.is_object()) return At(path, "must be an object");
  for (const auto& [method, props] : j.items()) {
    const std::string at = path + "." + method;
    auto m = MemberOf(method, at, true);
    if (!m.ok()) return m.error;
    // Connect and Disconnect carry no properties here, and ReadTable's values depend on the field
    // asked for, so they come from "tables".
    if (m.value->name == "Connect" || m.value->name == "Disconnect" || m.value->name == "ReadTable") {
      return At(at, "answers of this method are not set here (ReadTable: \"tables\")");
    }
    if (!props.is_object()) return At(at, "must be an object of properties");
    // The entry is made even for an empty object, so a method listed with {} differs from one not
    // listed. Two spellings of one method, differing in case, add to the same list.
    protocol::Properties& out = r.answers[std::string(m.value->name)];
    // nlohmann::json keeps object keys sorted, so properties are stored in that order and not in
    // the order of the file.
    for (const auto& [name, value] : props.items()) {
      const std::string pat = at + "." + name;
      auto p = MemberOf(name, pat, false);
      if (!p.ok()) return p.error;
      // Only output members may be set; ResultCode, for one, is refused here, since result codes
      // are given through "faults".
      if (p.value->access != Access::kOutput) return At(pat, "not a property a register sets");
      auto v = ValueFromJson(value);
      if (!v.ok()) return At(pat, v.error);
      out.emplace_back(std::string(p.value->name), std::move(v.value));
    }
  }
  return {};
}

util::Error ParseTables(const json& j, Register& r, const std::string& path) {
  if (!j.is_object()) return At(path, "must be an object");
  for (const auto& [key, value] : j.items()) {
    const std::string at = path + "." + key;
    int32_t parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t end = i < 2 ? key.find('.', start) : key.size();
      auto n = end == std::string::npos ? std::nullopt : util::ParseInt32(key.substr(start, end - start));
      if (!n || key[start] == '+' || key[start] == '-') return At(at, "a field is \"table.row.field\"");
      parts[i] = *n;
      start = end + 1;
    }
    auto v = ValueFromJson(value);
    if (!v.ok()) return At(at, v.error);
    r.tables[{parts[0], parts[1], parts[2]}] = std::move(v.value);
  }
  return {};
}

// An entry is either one of two fixed words or an object with a code. Comparing a JSON value with
// a text is simply false for other types, so a number or a list falls through to the last error.
util::Error ParseFaults(const json& j, Register& r, const std::string& path) {
  if (!j.is_object()) return At(path, "must be an object");
  for (const auto& [method, given] : j.items()) {
    const std::string at = path + "." + method;
    auto m = MemberOf(method, at, true);
    if (!m.ok()) return m.error;
    const std::string name(m.value->name);
    // Disconnect never reaches the register; its driver may still lack it
    if (name == "Disconnect" && given != "unknown") return At(at, "Disconnect does not reach the register: only \"unknown\"");
    Fault f;
    // The code stays 0 for this kind; readers must go by kind, not by code, to tell that there is
    // a fault.
    if (given == "call-fails") {
      f.kind = Fault::Kind::kCallFails;
      f.description = fmt::format("Сбой вызова метода {}", name);
    } else if (given == "unknown") {
      if (name == "Connect") return At(at, "Connect is always known");
      f.kind = Fault::Kind::kUnknown;
    } else if (given.is_object()) {
      if (auto e = CheckKeys(given, {"code", "description"}, at)) return e;
      if (!given.contains("code")) return At(at, "needs \"code\"");
      auto code = Int32(given.at("code"), at + ".code");
      if (!code.ok()) return code.error;
      // 0 is the code of success, so a fault carrying it could not be told from a normal answer.
      if (code.value == 0) return At(at + ".code", "a fault's code is not 0");
      f.code = code.value;
      if (given.contains("description")) {
        if (!given.at("description").is_string()) return At(at + ".description", "must be a text");
        f.description = given.at("description").get<std::string>();
      }
    } else {
      return At(at, "must be {\"code\": N, \"description\": TEXT}, \"call-fails\" or \"unknown\"");
    }
    r.faults[name] = std::move(f);
  }
  return {};
}

// Expects a newly made Register: keys that are absent leave its default values alone, and lists
// are appended to. On an error r may be half filled, and ParseBench drops it.
util::Error ParseRegister(const json& j, Register& r, const std::string& path) {
  if (!j.is_object()) return At(path, "must be an object");
  if (auto e = CheckKeys(j, {"tcp", "serial", "password", "answers", "tables", "faults", "read_faults", "latency_ms",
                             "behaviour"},
                         path)) {
    return e;
  }
  // Equal answers mean both keys or neither; exactly one must be there.
  if (j.contains("tcp") == j.contains("serial")) return At(path, "needs either \"tcp\" or \"serial\"");
  if (j.contains("tcp")) {
    if (auto e = ParseTcp(j.at("tcp"), r, path + ".tcp")) return e;
  } else if (auto e = ParseSerial(j.at("serial"), r, path + ".serial")) {
    return e;
  }
  if (j.contains("password")) {
    auto p = Int32(j.at("password"), path + ".password");
    if (!p.ok()) return p.error;
    r.password = p.value;
  }
  if (j.contains("answers")) {
    if (auto e = ParseAnswers(j.at("answers"), r, path + ".answers")) return e;
  }
  if (j.contains("tables")) {
    if (auto e = ParseTables(j.at("tables"), r, path + ".tables")) return e;
  }
  if (j.contains("faults")) {
    if (auto e = ParseFaults(j.at("faults"), r, path + ".faults")) return e;
  }
  if (j.contains("read_faults")) {
    const json& list = j.at("read_faults");
    if (!list.is_array()) return At(path + ".read_faults", "must be a list of property names");
    for (const json& n : list) {
      if (!n.is_string()) return At(path + ".read_faults", "must be a list of property names");
      auto p = MemberOf(n.get<std::string>(), path + ".read_faults", false);
      if (!p.ok()) return p.error;
      // Stored in the table's spelling: "date" in the file becomes "Date".
      r.read_faults.emplace_back(p.value->name);
    }
  }
  if (j.contains("latency_ms")) {
    auto l = Int32(j.at("latency_ms"), path + ".latency_ms");
    if (!l.ok()) return l.error;
    if (l.value < 0) return At(path + ".latency_ms", "must not be negative");
    r.latency_ms = l.value;
  }
  if (j.contains("behaviour")) {
    const json& b = j.at("behaviour");
    if (b == "register") {
      r.behaviour = Behaviour::kRegister;
    } else if (b == "silent") {
      r.behaviour = Behaviour::kSilent;
    } else if (b == "not-a-register") {
      r.behaviour = Behaviour::kNotARegister;
    } else {
      return At(path + ".behaviour", "must be \"register\", \"silent\" or \"not-a-register\"");
    }
  }
  return {};
}

}  // namespace

util::Result<Bench> ParseBench(std::string_view text) {
  // Parsing itself is told not to throw and gives a discarded value for bad JSON. The catch turns
  // whatever else the steps below throw, such as a library exception, into an Error, so callers
  // need to check only the Result.
  try {
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) return util::Error::New("not JSON");
    if (!root.is_object()) return util::Error::New("the bench must be an object");
    if (auto e = CheckKeys(root, {"registers"}, "bench")) return e;
    if (!root.contains("registers") || !root.at("registers").is_array()) {
      return util::Error::New("bench: needs a list \"registers\"");
    }
    Bench bench;
    // An empty list is a valid bench with no registers. Places count from 0, so the second entry
    // is "registers[1]".
    for (size_t i = 0; i < root.at("registers").size(); ++i) {
      Register r;
      if (auto e = ParseRegister(root.at("registers")[i], r, fmt::format("registers[{}]", i))) return e;
      bench.registers.push_back(std::move(r));
    }
    return bench;
  } catch (const std::exception& e) {
    return util::Errorf("bench: {}", e.what());
  }
}

util::Result<Bench> LoadBench(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::Errorf("cannot read {}", path);
  // The extra parentheses keep this from being read as a function declaration. The stream is
  // binary, so the parser gets the bytes unchanged.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bench = ParseBench(text);
  // Puts the file's path before the place inside the bench.
  if (!bench.ok()) return util::Wrap(bench.error, path);
  return bench;
}

}  // namespace drvemu::sim
