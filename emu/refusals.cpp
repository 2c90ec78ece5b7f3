/*
 * Reads from the environment which refusals the emulator should act out, and writes a refused
 * creation to the journal. The variables are read afresh on each call.
 */
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "emu/drvemu.h"

namespace drvemu {

Refusals RefusalsFromEnvironment() {
  Refusals r;
  if (const char* text = std::getenv("DRVEMU_CREATE_FAILS"); text != nullptr && *text != '\0') {
    const std::string_view s(text);
    r.create = platform::com::kE_INVALIDARG;
    uint32_t value = 0;
    // from_chars takes no "0x", so it is skipped. "0x80004005" is used as it stands; "1", "0x",
    // "0x0", trailing characters or more than 32 bits leave kE_INVALIDARG.
    if (s.size() > 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")) {
      const char* end = s.data() + s.size();
      const auto [ptr, ec] = std::from_chars(s.data() + 2, end, value, 16);
      if (ec == std::errc() && ptr == end && value != 0) r.create = static_cast<platform::com::Hresult>(value);
    }
  }
  // Any text that is not empty counts, even "0".
  if (const char* text = std::getenv("DRVEMU_NO_DISPATCH"); text != nullptr && *text != '\0') r.dispatch = true;
  return r;
}

platform::com::Hresult RefusedCreation() {
  const platform::com::Hresult hr = RefusalsFromEnvironment().create;
  if (hr != platform::com::kS_OK) journal::Write(0, {{"event", "create-refused"}, {"result", hr}});
  return hr;
}

}  // namespace drvemu
