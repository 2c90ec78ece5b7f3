// Benchmark of the bench itself (Linux): how long the driver emulator takes to connect to
// a simulated register and to run a method, over TCP on loopback and over a
// pseudo-terminal, and a whole collection (the 13 method calls and 24 property reads
// the collector makes for one register). Prints figures; asserts nothing.
//   drvemu_speed [--rounds N]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "emu/driver_object.h"
#include "emu/simulator.h"
#include "pkg/util/text.h"

namespace {

namespace com = platform::com;
using com::Variant;
using drvemu::DriverObject;
using Clock = std::chrono::steady_clock;

// Looks the name up on every call, as a late-bound client may, so the lookup is part of each
// timing. A property put passes its value as the named argument DISPID_PROPERTYPUT.
void Put(DriverObject& o, const char* name, const Variant& v) {
  int32_t id = 0;
  o.GetIDsOfNames(util::Utf8ToUtf16(name), &id);
  o.Invoke(id, com::kDISPATCH_PROPERTYPUT, {v}, {com::kDISPID_PROPERTYPUT}, nullptr);
}

Variant Get(DriverObject& o, const char* name) {
  int32_t id = 0;
  o.GetIDsOfNames(util::Utf8ToUtf16(name), &id);
  Variant v;
  o.Invoke(id, com::kDISPATCH_PROPERTYGET, {}, {}, &v);
  return v;
}

// Returns nothing: whether the method succeeded is found by reading ResultCode afterwards.
void Call(DriverObject& o, const char* name) {
  int32_t id = 0;
  o.GetIDsOfNames(util::Utf8ToUtf16(name), &id);
  o.Invoke(id, com::kDISPATCH_METHOD, {}, {}, nullptr);
}

// Must run before Connect. An empty endpoint selects the serial link, and ComNumber 3 pairs with
// the "com3" link that main puts in the bench description.
void Setup(DriverObject& o, const std::string& tcp_endpoint) {
  if (tcp_endpoint.empty()) {
    Put(o, "ConnectionType", Variant::I4(0));
    Put(o, "ComNumber", Variant::I4(3));
    Put(o, "BaudRate", Variant::I4(6));
  } else {
    const auto colon = tcp_endpoint.rfind(':');
    Put(o, "ConnectionType", Variant::I4(6));
    Put(o, "IPAddress", Variant::Bstr(util::Utf8ToUtf16(tcp_endpoint.substr(0, colon))));
    Put(o, "TCPPort", Variant::I4(std::stoi(tcp_endpoint.substr(colon + 1))));
    Put(o, "UseIPAddress", Variant::Bool(true));
  }
  Put(o, "Password", Variant::I4(47));
}

// Average microseconds per operation; n must not be zero, which main ensures by keeping rounds at
// 1 or more.
double Micros(Clock::duration d, int n) {
  return std::chrono::duration<double, std::micro>(d).count() / n;
}

// Takes three timings over one kind of link: whole sessions, single ReadTable calls, and a
// register's collection. The first uses a new object per round, the other two share one connected
// object.
void Measure(const char* what, const std::string& tcp_endpoint, int rounds) {
  auto t0 = Clock::now();
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    // Creating, setting up and destroying the object all fall inside the timed loop.
    DriverObject o;
    Setup(o, tcp_endpoint);
    Call(o, "Connect");
    // The comparison adds 1 for each nonzero ResultCode, and this read is timed as well.
    failed += Get(o, "ResultCode").integer != 0;
    Call(o, "Disconnect");
  }
  std::printf("%-6s connect + session + disconnect: %8.1f us each (%d rounds, %d failed)\n", what,
              Micros(Clock::now() - t0, rounds), rounds, failed);

  DriverObject o;
  Setup(o, tcp_endpoint);
  Call(o, "Connect");
  // Table 18, row 1, field 1 is the "18.1.1" entry of the answers in main. RowNumber stays 1 for
  // the collection below too.
  Put(o, "TableNumber", Variant::I4(18));
  Put(o, "RowNumber", Variant::I4(1));
  Put(o, "FieldNumber", Variant::I4(1));
  // Ten calls per round, so the default 500 rounds make 5000 calls.
  const int calls = rounds * 10;
  failed = 0;
  // The clock restarts here, leaving the connection and the property puts above out of the figure.
  t0 = Clock::now();
  for (int i = 0; i < calls; ++i) {
    Call(o, "ReadTable");
    failed += Get(o, "ResultCode").integer != 0;
  }
  const auto per_call = Micros(Clock::now() - t0, calls);
  // The rate is derived from the average: 50 us per call prints as 20000 calls/s.
  std::printf("%-6s ReadTable round trip:           %8.1f us each, %8.0f calls/s (%d calls, %d failed)\n", what,
              per_call, 1e6 / per_call, calls, failed);

  static const char* kMethods[] = {"GetDeviceMetrics", "GetECRStatus", "ReadFeatureLicenses", "FNGetFiscalizationResult",
                                   "FNGetSerial", "FNGetExpirationTime", "FNGetImplementation"};
  static const char* kReads[] = {"DriverMajorVersion", "DriverMinorVersion", "DriverRelease", "DriverBuild",
                                 "UDescription", "ECRSoftDate", "License", "KKTRegistrationNumber", "INN", "Date",
                                 "Time", "WorkMode", "WorkModeEx", "SerialNumber", "Date", "FNImplementation"};
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    for (const char* m : kMethods) {
      Call(o, m);
      // Read for its cost only; failures are not counted in this part.
      Get(o, "ResultCode");
    }
    for (const char* r : kReads) Get(o, r);
    for (int field : {1, 7, 10, 9, 17}) {
      // Field 17 is read from table 17 and the others from table 18, matching "17.1.17" and
      // "18.1.7" in the answers.
      Put(o, "TableNumber", Variant::I4(field == 17 ? 17 : 18));
      Put(o, "FieldNumber", Variant::I4(field));
      Call(o, "ReadTable");
      Get(o, "ResultCode");
      Get(o, "ValueOfFieldString");
    }
  }
  std::printf("%-6s one register's whole collection:  %8.1f us each (%d rounds)\n", what,
              Micros(Clock::now() - t0, rounds), rounds);
  // Ends the session while the simulator is still running, since main stops it only after both
  // measurements.
  Call(o, "Disconnect");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 500;
  // atoi gives 0 for text that is not a number, and max turns that into 1. With any other
  // arguments the default of 500 stays.
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[2]));
  std::string dir_template = (std::filesystem::temp_directory_path() / "drvemu-speed-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, so it needs the writable buffer of dir_template.
  const std::string dir = ::mkdtemp(dir_template.data());
  ::setenv("FISKARIUM_DOSDEVICES", dir.c_str(), 1);
  // Describes two registers with the same answers, {0}, one on TCP and one on a serial link inside
  // dir, {1}. Doubled braces are literal ones for fmt; the answers are an argument, so their
  // braces stay single. Port 0 lets the system pick a free port.
  const std::string registers = fmt::format(
      R"({{"registers": [{{"tcp": "127.0.0.1:0", {0}}}, {{"serial": {{"link": "{1}/com3", "bauds": [115200]}}, {0}}}]}})",
      R"("answers": {"GetDeviceMetrics": {"UDescription": "ШТРИХ-М-01Ф"},
                     "GetECRStatus": {"ECRSoftDate": {"date": "2023-01-10"}, "WorkMode": 16, "WorkModeEx": 1},
                     "ReadFeatureLicenses": {"License": "FFFF0100"},
                     "FNGetFiscalizationResult": {"KKTRegistrationNumber": "1", "INN": "2", "Date": {"date": "2024-03-05"}, "Time": "14:07:09"},
                     "FNGetSerial": {"SerialNumber": "3"}, "FNGetExpirationTime": {"Date": {"date": "2025-03-05"}},
                     "FNGetImplementation": {"FNImplementation": "fn-2"}},
         "tables": {"18.1.1": "0012345678", "18.1.7": "ООО", "18.1.9": "Москва", "18.1.10": "ОФД", "17.1.17": "4"})",
      dir);
  auto bench = drvemu::sim::ParseBench(registers);
  if (!bench.ok()) {
    std::fprintf(stderr, "%s\n", bench.error.message().c_str());
    return 1;
  }
  auto sim = drvemu::sim::Simulator::Start(std::move(bench.value));
  if (!sim.ok()) {
    std::fprintf(stderr, "%s\n", sim.error.message().c_str());
    return 1;
  }
  // The real port is known only after Start, so it is asked for here; index 0 is the TCP register,
  // the first in the list.
  Measure("tcp", sim.value->Endpoint(0), rounds);
  Measure("serial", "", rounds);
  // Stopped before the directory that holds the serial link is deleted.
  sim.value->Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
