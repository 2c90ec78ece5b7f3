/*
 * Converts, checks and compares text in UTF-8 and UTF-16, and parses small integers. Nearly all
 * the UTF-8 work goes through DecodeUtf8, which reads one character at pos and moves pos past it,
 * or past a single byte if the input is malformed. Loops built on it therefore always advance, and
 * each caller decides what a bad byte becomes: a replacement character, a copy of itself, a
 * non-space or a failure. PlainRunEnd is the quick path that spares simple stretches the full
 * decoding.
 */
#include "pkg/util/text.h"

#include <limits>

namespace util {

// Requires pos < in.size(), as the first byte is read unchecked.
std::optional<char32_t> DecodeUtf8(std::string_view in, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(in[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong two-byte forms, and bytes from F5 up only values beyond
  // U+10FFFF, so they fail at once, as stray continuation bytes do.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  // Only the lead byte is consumed; a cut-off E2 82 at the end thus yields two failures, one per
  // byte.
  if (pos + len > in.size()) {
    ++pos;
    return std::nullopt;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(in[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the byte patterns let through: E0 80 80 is an overlong 0, ED A0 80 is the
  // surrogate D800, and F4 90 80 80 is 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += len;
  return cp;
}

// Encodes c as given, without checking for surrogates or values above 0x10FFFF; callers must
// replace those first.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i skips the second
      // half.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner, including a high one at the very end.
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (size_t pos = 0; pos < in.size();) {
    char32_t c = DecodeUtf8(in, pos).value_or(0xFFFD);
    if (c >= 0x10000) {
      // The reverse split: 0x1F600 leaves 0xF600, whose upper part 0x3D and lower ten bits 0x200
      // give D83D DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string SanitizeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t pos = 0; pos < in.size();) {
    const size_t start = pos;
    if (DecodeUtf8(in, pos)) {
      out.append(in.substr(start, pos - start));
    } else {
      // One replacement of three bytes per bad byte, so the result can be longer than the input.
      AppendUtf8(out, 0xFFFD);
    }
  }
  return out;
}

// Also passes over two-byte sequences, whatever the table says of their bytes, so a caller can't
// use it to stop at a character from U+0080 to U+07FF. Longer sequences and malformed bytes end
// the run and are left to DecodeUtf8.
size_t PlainRunEnd(std::string_view in, size_t pos, const std::array<bool, 256>& plain) {
  while (pos < in.size()) {
    const auto b = static_cast<unsigned char>(in[pos]);
    if (plain[b]) {
      ++pos;
    } else if (b >= 0xC2 && b <= 0xDF && pos + 1 < in.size() && (in[pos + 1] & 0xC0) == 0x80) {
      pos += 2;
    } else {
      break;
    }
  }
  return pos;
}

bool IsValidUtf8(std::string_view in) {
  static constexpr auto kAscii = [] {
    std::array<bool, 256> ascii{};
    for (int c = 0; c < 0x80; ++c) ascii[c] = true;
    return ascii;
  }();
  // The condition itself moves pos to the next byte that needs decoding; empty input is valid.
  for (size_t pos = 0; (pos = PlainRunEnd(in, pos, kAscii)) < in.size();) {
    if (!DecodeUtf8(in, pos)) return false;
  }
  return true;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string TrimSpace(std::string_view in) {
  size_t begin = 0;
  while (begin < in.size()) {
    size_t pos = begin;
    auto c = DecodeUtf8(in, pos);
    // A malformed byte counts as non-space, so it is kept and ends the trimming.
    if (!c || !IsUnicodeSpace(*c)) break;
    begin = pos;
  }
  // Scan forward remembering where the last non-space ended.
  size_t end = begin;
  for (size_t pos = begin; pos < in.size();) {
    auto c = DecodeUtf8(in, pos);
    // pos is already past the character: for " a b " end stops at 4, begin is 1, and "a b"
    // remains. Input of spaces alone leaves end at begin, giving an empty text.
    if (!c || !IsUnicodeSpace(*c)) end = pos;
  }
  return std::string(in.substr(begin, end - begin));
}

namespace {

// Sign and digits; the magnitude saturates at a value beyond the int32 range.
std::optional<int64_t> ParseSignedDigits(std::string_view in) {
  size_t i = 0;
  bool negative = false;
  if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
    negative = in[i] == '-';
    ++i;
  }
  // Rejects empty input and a sign on its own.
  if (i == in.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < in.size(); ++i) {
    if (in[i] < '0' || in[i] > '9') return std::nullopt;
    // Past 2^40 further digits are still checked but no longer added, so neither this nor the
    // negation can overflow int64.
    if (magnitude <= (int64_t{1} << 40)) magnitude = magnitude * 10 + (in[i] - '0');
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<int32_t> ParseInt32(std::string_view in) {
  auto v = ParseSignedDigits(in);
  // Out of range is a failure here, so "2147483648" gives nothing, while ParseInt32Clamped turns
  // it into 2147483647.
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*v);
}

std::optional<int32_t> ParseInt32Clamped(std::string_view in) {
  auto v = ParseSignedDigits(in);
  if (!v) return std::nullopt;
  if (*v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (*v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(*v);
}

std::string AsciiUpper(std::string_view in) {
  std::string out(in);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside a-z, so UTF-8 text stays intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {
char32_t FoldKeyChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  // The long s and the Kelvin sign are non-ASCII characters that Unicode folds to ASCII letters.
  if (c == 0x017F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}
}  // namespace

std::string FoldCaseCyrillic(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t pos = 0; pos < in.size();) {
    const size_t start = pos;
    const auto c = DecodeUtf8(in, pos);
    if (c && *c >= 'A' && *c <= 'Z') {
      out += static_cast<char>(*c - 'A' + 'a');
    } else if (c && *c >= 0x0410 && *c <= 0x042F) {  // А-Я to а-я
      AppendUtf8(out, *c + 0x20);
    } else if (c && *c >= 0x0400 && *c <= 0x040F) {  // Ѐ-Џ (Ё among them) to ѐ-џ
      // Ё is 0x0401 and becomes 0x0451. Both cases take two bytes, so folding keeps the byte
      // length.
      AppendUtf8(out, *c + 0x50);
    } else {
      out.append(in.substr(start, pos - start));
    }
  }
  return out;
}

bool EqualFoldKey(std::string_view a, std::string_view b) {
  // Separate positions, because equal characters may differ in length: k is one byte, the Kelvin
  // sign three.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t si = i, sj = j;
    auto ca = DecodeUtf8(a, i);
    auto cb = DecodeUtf8(b, j);
    if (!ca || !cb) {
      // Malformed bytes match only the very same bytes.
      if (a.substr(si, i - si) != b.substr(sj, j - sj)) return false;
      continue;
    }
    if (FoldKeyChar(*ca) != FoldKeyChar(*cb)) return false;
  }
  // If one key ends first, it is merely a prefix and not equal.
  return i == a.size() && j == b.size();
}

}  // namespace util
