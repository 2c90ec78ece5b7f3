// The log's hook for tests. Product code never includes this header.
#pragma once

#include <functional>
#include <string_view>

namespace logging {

// Every line (with its prefix and line break) is handed to `capture` instead of the
// streams and the file; an empty function restores normal output. `capture` runs under
// the log's lock: it must not log.
void CaptureForTesting(std::function<void(std::string_view line)> capture);

}  // namespace logging
