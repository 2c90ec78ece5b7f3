// Text helpers with exact rules (no locale, no library parsing leniency).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// UTF-16 to UTF-8 over the whole input; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view in);
// UTF-8 to UTF-16; every byte that is not part of a valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view in);
// Each byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view in);
// True when the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view in);

// Unicode White_Space: tab, LF, VT, FF, CR, blank, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not NUL, not U+200B.
bool IsUnicodeSpace(char32_t c);
// Leading and trailing Unicode white space removed (the text is read as UTF-8;
// invalid bytes are not white space and stop the trim).
std::string TrimSpace(std::string_view in);

// A base-10 signed integer that fits 32 bits: an optional "+" or "-", then one or
// more ASCII digits, nothing else (no blanks, no "0x"). nullopt otherwise.
std::optional<int32_t> ParseInt32(std::string_view in);
// The same grammar; a number beyond the 32-bit range gives the nearest limit.
// nullopt only when the text is not such a number at all.
std::optional<int32_t> ParseInt32Clamped(std::string_view in);

// ASCII letters a-z to A-Z; every other byte unchanged.
std::string AsciiUpper(std::string_view in);
// Simple case-insensitive equality of two UTF-8 keys: ASCII letters fold, and so do
// the two non-ASCII letters that fold onto ASCII ones (U+017F long s, U+212A Kelvin).
bool EqualFoldKey(std::string_view a, std::string_view b);
// The text with ASCII letters (A-Z) and the capital Cyrillic letters of U+0400..U+042F
// (Ё, А-Я and the other Slavic ones) in lower case: how the report compares workstation
// names, which Windows treats without regard to letter case. Every other character, and
// every byte that is not valid UTF-8, is kept as it is.
std::string FoldCaseCyrillic(std::string_view in);

// Decodes one code point at in[pos]; on an invalid sequence returns nullopt and
// consumes one byte. pos advances past what was read.
std::optional<char32_t> DecodeUtf8(std::string_view in, size_t& pos);
void AppendUtf8(std::string& out, char32_t c);

// The end of the run of bytes from in[pos] that a writer may copy as they are: bytes
// whose entry in `plain` is true, and characters of two bytes (U+0080 to U+07FF: Cyrillic,
// say). The byte at the end, if any, is for the writer to look at.
size_t PlainRunEnd(std::string_view in, size_t pos, const std::array<bool, 256>& plain);

}  // namespace util
