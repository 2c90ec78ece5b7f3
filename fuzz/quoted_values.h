// Error messages of the settings and list parsers reach the log; a password or any
// other value of the file must never reach it through them.
//
// QuotesAValue(text, messageOf) looks for the values of a JSON text in the parser's
// message: a long run of digits of a number (as a number of its own there), or any 8
// bytes of the body of a string that is not a key. A string body found in the message counts only when the message changes with
// it: the same text with that body replaced by one of the same length must give
// another message (a value that happens to spell a key or a word of the message
// itself does not count).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/text.h"

namespace fuzzcheck {

struct Token {
  size_t pos = 0;  // of the first byte of the body / digits
  std::string_view body;
  bool is_string = false;
};

inline std::vector<Token> ValueTokens(std::string_view text) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < text.size() && out.size() < 256) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j, text.size());
      const std::string_view body = text.substr(i + 1, j - i - 1);
      size_t k = j + 1;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
      const bool is_key = k < text.size() && text[k] == ':';
      if (!is_key && body.size() >= 8 && body.find('\\') == std::string_view::npos) {
        out.push_back({i + 1, body, true});
      }
      i = j + 1;
    } else if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      const std::string_view digits = text.substr(i, j - i);
      // the bounds of a 32-bit setting are named by the message itself
      if (digits.size() >= 7 && digits != "2147483648" && digits != "2147483647") out.push_back({i, digits, false});
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// The pieces of 8 bytes of the value that the message holds (a value cut short is
// still quoted).
inline std::vector<std::string_view> PiecesIn(std::string_view message, std::string_view value) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i + 8 <= value.size(); ++i) {
    if (message.find(value.substr(i, 8)) != std::string_view::npos) out.push_back(value.substr(i, 8));
  }
  return out;
}

// The digits as a number of their own in the message (no digit right before or after).
inline bool HasWholeNumber(std::string_view message, std::string_view digits) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t at = message.find(digits); at != std::string_view::npos; at = message.find(digits, at + 1)) {
    const size_t end = at + digits.size();
    if ((at == 0 || !is_digit(message[at - 1])) && (end == message.size() || !is_digit(message[end]))) return true;
  }
  return false;
}

inline size_t LongestRunOfQR(std::string_view message) {
  size_t longest = 0, run = 0;
  for (char c : message) {
    run = c == 'Q' || c == 'R' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

template <typename MessageOf>
bool QuotesAValue(std::string_view text, MessageOf&& messageOf) {
  const std::string message = messageOf(text);
  for (const Token& t : ValueTokens(text)) {
    if (!t.is_string) {
      if (HasWholeNumber(message, t.body)) return true;
      continue;
    }
    if (PiecesIn(message, t.body).empty()) continue;
    // each character of the body becomes one other character: lines and columns stay
    std::string body;
    for (size_t k = 0; k < t.body.size();) {
      const unsigned char c = static_cast<unsigned char>(t.body[k]);
      if (c < 0x20) {
        body += t.body[k++];
        continue;
      }
      util::DecodeUtf8(t.body, k);
      body += c == 'Q' ? 'R' : 'Q';
    }
    std::string other(text.substr(0, t.pos));
    other += body;
    other += text.substr(t.pos + t.body.size());
    if (LongestRunOfQR(messageOf(other)) > LongestRunOfQR(message)) return true;
  }
  return false;
}

}  // namespace fuzzcheck
