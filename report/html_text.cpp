/*
 * Copies a text into HTML, with markup characters as references and bad bytes as U+FFFD.
 * AppendEscaped takes each run of plain bytes in one piece, by the table kPlainHtml, and then
 * deals with the one character that ended it; Escape does the same into an empty Html.
 */
#include "report/html_text.h"

#include <array>

#include "pkg/util/text.h"

namespace report {
namespace {

// The bytes that stand for themselves: printable ASCII but for the markup characters.
constexpr auto kPlainHtml = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  return plain;
}();

}  // namespace

Html Html::Escape(std::string_view text) {
  Html out;
  out.text_.reserve(text.size() + text.size() / 8);
  out.AppendEscaped(text);
  return out;
}

Html& Html::AppendEscaped(std::string_view text) {
  std::string& out = text_;
  for (size_t pos = 0; pos < text.size();) {
    const size_t run = util::PlainRunEnd(text, pos, kPlainHtml);
    out.append(text.data() + pos, run - pos);
    if (run == text.size()) break;
    pos = run;
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x80) {
      // DecodeUtf8 has to move pos on failure too, or the loop would not end. For byte C3 followed
      // by "(" the result is one U+FFFD, then "(".
      if (util::DecodeUtf8(text, pos)) {
        out.append(text.substr(run, pos - run));
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    ++pos;
    switch (b) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n':
      case '\r': out += static_cast<char>(b); break;
      default: out += "\xEF\xBF\xBD";  // the other control characters
    }
  }
  return *this;
}

}  // namespace report
