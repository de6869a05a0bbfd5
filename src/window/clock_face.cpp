#include "window/clock_face.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace tamlix::window {
namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

std::string two_digits(const ClockLayerArgs& a, int n) {
  std::string out;
  for (int d : {n / 10 % 10, n % 10}) {
    if (a.digits.size() == 10)
      out += a.digits[static_cast<std::size_t>(d)];
    else
      out += static_cast<char>('0' + d);
  }
  return out;
}

int cycled_hour(std::string_view cycle, int hour) {
  if (cycle == "h11") return hour % 12;
  if (cycle == "h12") return hour % 12 == 0 ? 12 : hour % 12;
  if (cycle == "h24") return hour == 0 ? 24 : hour;
  return hour;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<void> check_clock_layer(const ClockLayerArgs& a) {
  if (!a.shown) return {};
  for (double v : {a.x, a.y, a.width, a.height, a.size, a.r, a.g, a.b, a.a})
    if (!std::isfinite(v)) return fail("the clock's box, size and colour must be numbers");
  if (a.width <= 0 || a.height <= 0 || a.size <= 0) return fail("the clock has no size to be drawn at");
  if (!one_of(a.hour_cycle, {"h11", "h12", "h23", "h24"}))
    return fail(fmt::format("the clock's hour cycle {:?} is none of h11, h12, h23, h24", a.hour_cycle));
  if (!a.digits.empty() && a.digits.size() != 10) return fail("the clock's digits must be ten");
  if (a.parts.empty()) return fail("the clock has no parts to write");
  for (const ClockPart& p : a.parts) {
    if (!one_of(p.type, {"hour", "minute", "second", "dayPeriod", "literal"}))
      return fail(fmt::format("the clock cannot write a part {:?}", p.type));
    if (p.type == "dayPeriod" && a.day_periods.size() != 2)
      return fail("the clock writes a day period without its two words");
  }
  return {};
}

std::string clock_face_text(const ClockLayerArgs& a, int hour, int minute, int second) {
  std::string out;
  for (const ClockPart& p : a.parts) {
    if (p.type == "hour")
      out += two_digits(a, cycled_hour(a.hour_cycle, hour));
    else if (p.type == "minute")
      out += two_digits(a, minute);
    else if (p.type == "second")
      out += two_digits(a, second);
    else if (p.type == "dayPeriod" && a.day_periods.size() == 2)
      out += a.day_periods[hour < 12 ? 0 : 1];
    else if (p.type == "literal")
      out += p.value;
  }
  return out;
}

std::string pango_families(std::string_view css) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> generic{{
      {"ui-monospace", "monospace"},
      {"monospace", "monospace"},
      {"ui-sans-serif", "sans-serif"},
      {"sans-serif", "sans-serif"},
      {"ui-serif", "serif"},
      {"serif", "serif"},
      {"cursive", "cursive"},
      {"fantasy", "fantasy"},
  }};
  std::string out;
  while (!css.empty()) {
    std::size_t comma = css.find(',');
    std::string_view name = trim(css.substr(0, comma));
    css = comma == std::string_view::npos ? std::string_view{} : css.substr(comma + 1);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    // The system's own face is Pango's default; these name it on other systems.
    if (name.empty() || one_of(name, {"system-ui", "-apple-system", "BlinkMacSystemFont", "ui-rounded"})) continue;
    for (const auto& [from, to] : generic)
      if (name == from) name = to;
    // A comma or semicolon inside a name would split Pango's list.
    if (name.find_first_of(",;") != std::string_view::npos) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace tamlix::window
