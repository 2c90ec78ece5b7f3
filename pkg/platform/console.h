// The standard output and error streams. Text is UTF-8: a Windows console window gets
// it as Unicode text through the wide console API, whatever its code page; redirected
// streams (files, pipes) and every stream on Linux get the UTF-8 bytes unchanged.
#pragma once

#include <string_view>

namespace platform {

enum class Stream { kStdout, kStderr };

// Writes the text with one write call (as far as the system allows). False on failure.
bool WriteStream(Stream stream, std::string_view utf8);

}  // namespace platform
