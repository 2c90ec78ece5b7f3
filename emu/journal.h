// The emulator's journal: what its driver objects did, for tests of the collector.
//
// Every event is one line of JSON, kept in memory (JournalLines) and, when the
// environment variable DRVEMU_JOURNAL names a file, appended to that file (one write
// per line, so that processes and threads sharing the file never mix their lines).
// Lines, each with "event", "pid" and "object" (the object's number in its process):
//   {"event":"create",...}
//   {"event":"put-refused",...,"property":"Timeout","reason":"type VT_I4, expected VT_I8"}
//   {"event":"connect",...,"connection_type":0,"com_number":3,"baud_rate":6,"timeout_ms":200,"result":0}
//       (type 6: "ip_address", "tcp_port", "use_ip_address"; "timeout_ms" null when no
//       "Timeout" was put; never the password)
//   {"event":"call",...,"method":"GetECRStatus","result":0}   ("fault":"call-fails" when the call failed)
//   {"event":"disconnect",...}
//   {"event":"release",...,"connected":false}   the last reference went, with the link open or not
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace drvemu {

// Puts refused since the process started.
int64_t RefusedPuts();
// The journal lines of this process so far (the last 100000), without line breaks.
std::vector<std::string> JournalLines();

namespace journal {

// A new object number (1, 2, ...).
int64_t NextObject();
// Writes one event; "pid" and "object" are added here.
void Write(int64_t object, nlohmann::json event);
// Counts a refused put and writes its event.
void RefusedPut(int64_t object, const std::string& property, const std::string& reason);

// Platform parts: the journal file named by DRVEMU_JOURNAL ("" when none), appending
// one line to a file, the process id.
std::string PathFromEnvironment();
void AppendLine(const std::string& path, const std::string& line);
int64_t ProcessId();

}  // namespace journal
}  // namespace drvemu
