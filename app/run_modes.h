// The program's entry and its two run modes.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// Stationary mode over the content of connect.json, with its fall-backs to discovery.
void runConfigMode(std::string_view content, int32_t password);

// Discovery mode: search, poll, and write the outcome into connect.json.
void runDiscoveryMode(int32_t password);

// The whole run; ends the process (status 0, or 1 after the one fatal message).
[[noreturn]] void Main();

}  // namespace app
