// The page's HTML as a type of its own (html.h). A text gets into it only escaped
// (Html::Escape, AppendEscaped) or as markup that this program writes (Html::Markup, and
// Html::Format with a constant format whose arguments are numbers or Html); pieces join
// into larger ones and stay HTML. A text of a record, a path or the history therefore
// cannot reach the page as markup through a forgotten call: code that writes the page
// takes and gives Html and writes through an HtmlSink, and a std::string does not turn
// into Html by itself.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "report/output.h"

namespace report {

class Html;

// What Html::Format takes as an argument: a number, written as fmt writes it with the
// replacement field it stands in ("{}", "{:.1f}"), or Html. Never a text (nor a lone char).
template <typename T>
concept HtmlArgument = std::is_same_v<std::remove_cvref_t<T>, Html> ||
                       (std::is_arithmetic_v<std::remove_cvref_t<T>> && !std::is_same_v<std::remove_cvref_t<T>, char>);

class Html {
 public:
  Html() = default;

  // The text escaped for element content and for a quoted attribute value: &, <, >, "
  // and ' as character references; control characters other than tab, line feed and
  // carriage return, and bytes that are not UTF-8, as U+FFFD.
  static Html Escape(std::string_view text);
  // Markup this program wrote itself (tags, the page's style, script and policy), taken
  // as it is. Never a text that comes from a record, a path or the history.
  static Html Markup(std::string_view trusted) { return Html(std::string(trusted)); }
  // The constant format with its arguments in place.
  template <HtmlArgument... Args>
  static Html Format(fmt::format_string<Args...> format, Args&&... args) {
    return Html(fmt::format(format, std::forward<Args>(args)...));
  }

  Html& operator+=(const Html& more) {
    text_ += more.text_;
    return *this;
  }
  // The same as += Escape(text), without the copy.
  Html& AppendEscaped(std::string_view text);
  // The same as += Markup(trusted), without the copy.
  Html& AppendMarkup(std::string_view trusted) {
    text_ += trusted;
    return *this;
  }
  // The same as += Format(format, args...), without the copy.
  template <HtmlArgument... Args>
  Html& AppendFormat(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
    return *this;
  }
  friend Html operator+(Html a, const Html& b) { return std::move(a += b); }

  void clear() { text_.clear(); }
  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }

 private:
  explicit Html(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// The page's sink: it takes only Html.
class HtmlSink {
 public:
  // REQUIRES: `out` outlives this object.
  explicit HtmlSink(Sink& out) : out_(&out) {}
  void Append(const Html& html) { out_->Append(html.str()); }

 private:
  Sink* out_;
};

}  // namespace report

template <>
struct fmt::formatter<report::Html> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const report::Html& html, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(html.str(), ctx);
  }
};
