// Parts of the automation layer shared by the Windows code and the Linux stand-in.
// Include only from the automation implementation files and their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/platform/automation.h"
#include "pkg/util/error.h"

namespace platform::com::internal {

// The Windows error FormatMessage reports when it has no text for a message id.
inline constexpr uint32_t kERROR_MR_MID_NOT_FOUND = 317;

// The message of HresultError: the system's text for `hr` when there is one, otherwise
// "error %d (FormatMessage failed with: %v)" with the HRESULT as a signed decimal and
// the text of the lookup's own failure (`failure` is its error code, shown as
// "error N" when the system has no text for that either).
std::string HresultMessage(Hresult hr, std::string_view text, uint32_t failure, std::string_view failure_text);

// The error of a failed Invoke: HresultError's text, a blank, and the exception's
// description in parentheses, or kNoDescription there when the object gave none (no
// description or an empty one). The code is the HRESULT.
util::Error InvokeError(Hresult hr, const std::optional<std::u16string>& description);

}  // namespace platform::com::internal
