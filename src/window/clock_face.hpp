#pragma once
// The title bar's clock as the window draws it over the page: the page
// describes how its locale writes the time (the parts in order, the hour
// cycle, the day-period words, the digits) and where and in what type it
// stands; the window writes each second from that, so the page's own
// document does not change (and repaint) every second.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::window {

// One piece of the written time: "hour", "minute", "second", "dayPeriod", or
// "literal" with its text.
struct ClockPart {
  std::string type;
  std::string value;
};
TAMLIX_ARGS(ClockPart, (type, req), (value, def));

struct ClockLayerArgs {
  // False takes the clock away (covered, not laid out, the page going).
  bool shown = false;
  // The clock's box in the page's points, from the view's top left.
  double x = 0, y = 0, width = 0, height = 0;
  // The computed CSS font family list, size in pixels and weight.
  std::string font;
  double size = 13;
  int weight = 400;
  // The text colour, each part from 0 to 1.
  double r = 0, g = 0, b = 0, a = 1;
  std::vector<ClockPart> parts;
  // "h11", "h12", "h23" or "h24".
  std::string hour_cycle = "h23";
  // The words before and after noon, when a part asks for them.
  std::vector<std::string> day_periods;
  // The locale's ten digits, 0 to 9; empty for ASCII.
  std::vector<std::string> digits;
};
TAMLIX_ARGS(ClockLayerArgs, (shown, req), (x, def), (y, def), (width, def), (height, def), (font, def), (size, def),
            (weight, def), (r, def), (g, def), (b, def), (a, def), (parts, def), (hour_cycle, def),
            (day_periods, def), (digits, def));

// The sentence of the first thing the window cannot draw from, if any.
Result<void> check_clock_layer(const ClockLayerArgs& a);

// The time written as the page would write it (two digits each).
std::string clock_face_text(const ClockLayerArgs& a, int hour, int minute, int second);

// A CSS font family list as Pango reads one: quotes gone, CSS's generic and
// system names given as fontconfig's, names fontconfig cannot know left out.
std::string pango_families(std::string_view css);

}  // namespace tamlix::window
