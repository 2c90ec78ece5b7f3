/*
 * Builds one SVG drawing as a single growing Html string: the constructor writes the start tag,
 * the drawing methods append their markup at once, and Finish adds the end tag and hands the
 * string over. The elements are not kept, so the order of calls is the order of painting, and
 * whoever opens a group must end it before Finish. Coordinate decides how a number is printed,
 * SvgChart where it goes.
 */
#include "report/html_chart.h"

namespace report {

std::string_view MonthShortName(int month) {
  constexpr std::string_view kMonths[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                          "июл", "авг", "сен", "окт", "ноя", "дек"};
  // Not range-checked: 1 reads kMonths[0], and 0 or 13 would read outside the array.
  return kMonths[month - 1];
}

void Coordinate::AppendTo(Html& out) const {
  if (tenths_) {
    out.AppendFormat("{:.1f}", value_);
  } else {
    // An int passes through the double unchanged, so 24 is written "24", while the double 24.0
    // takes the other branch and gives "24.0".
    out.AppendFormat("{}", static_cast<int>(value_));
  }
}

SvgChart::SvgChart(int width, int height, std::string_view label) {
  // the page's style lets the chart shrink with the window (max-width: 100%, height: auto)
  svg_ = Html::Format(
      "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "role=\"img\" aria-label=\"{2}\">\n",
      width, height, Html::Escape(label));
}

// Leaves the tag unclosed so that attributes can follow; the caller writes the ">" or "/>". The
// name goes in unescaped, so it must be the program's own.
void SvgChart::Open(std::string_view name, std::string_view css_class) {
  svg_.AppendMarkup("<");
  svg_.AppendMarkup(name);
  if (!css_class.empty()) {
    svg_.AppendMarkup(" class=\"");
    svg_.AppendEscaped(css_class);
    svg_.AppendMarkup("\"");
  }
}

void SvgChart::Attribute(std::string_view name, Coordinate value) {
  svg_.AppendMarkup(" ");
  svg_.AppendMarkup(name);
  svg_.AppendMarkup("=\"");
  value.AppendTo(svg_);
  svg_.AppendMarkup("\"");
}

void SvgChart::Group(std::string_view css_class, const Html& title) {
  Open("g", css_class);
  svg_.AppendMarkup("><title>");
  svg_ += title;
  svg_.AppendMarkup("</title>");
}

void SvgChart::EndGroup() { svg_.AppendMarkup("</g>\n"); }

void SvgChart::Text(std::string_view css_class, Coordinate x, Coordinate y, const Html& text) {
  Open("text", css_class);
  Attribute("x", x);
  Attribute("y", y);
  svg_.AppendMarkup(">");
  svg_ += text;
  svg_.AppendMarkup("</text>");
}

void SvgChart::Line(std::string_view css_class, Coordinate x1, Coordinate y1, Coordinate x2, Coordinate y2) {
  Open("line", css_class);
  Attribute("x1", x1);
  Attribute("y1", y1);
  Attribute("x2", x2);
  Attribute("y2", y2);
  svg_.AppendMarkup("/>");
}

void SvgChart::Rect(std::string_view css_class, Coordinate x, Coordinate y, Coordinate width, Coordinate height) {
  Open("rect", css_class);
  Attribute("x", x);
  Attribute("y", y);
  Attribute("width", width);
  Attribute("height", height);
  svg_.AppendMarkup("/>");
}

void SvgChart::Polyline(std::string_view css_class, std::span<const Point> points) {
  Open("polyline", css_class);
  svg_.AppendMarkup(" points=\"");
  for (const Point& p : points) {
    // Compares addresses, not values, so equal neighbouring points are still separated.
    if (&p != &points.front()) svg_.AppendMarkup(" ");
    svg_.AppendFormat("{:.1f},{:.1f}", p.x, p.y);
  }
  svg_.AppendMarkup("\"/>");
}

void SvgChart::Circle(std::string_view css_class, Coordinate cx, Coordinate cy, Coordinate r) {
  Open("circle", css_class);
  Attribute("cx", cx);
  Attribute("cy", cy);
  Attribute("r", r);
  svg_.AppendMarkup("/>");
}

void SvgChart::NewLine() { svg_.AppendMarkup("\n"); }

// Moves the markup out, hence the call on an rvalue; nothing may be drawn on the chart afterwards.
Html SvgChart::Finish() && {
  svg_.AppendMarkup("</svg>\n");
  return std::move(svg_);
}

}  // namespace report
