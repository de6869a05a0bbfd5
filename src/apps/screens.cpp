/*
 * Turns a manifest's web value into a complete set of display settings, and holds the per-app QA
 * overrides in memory. The lookups pass null pointers along, so a value missing at any depth ends
 * in a default and not in an error. The overrides sit in one process-wide map behind a mutex, and
 * readers get a copy, so no lock is held once a call returns.
 */
#include "apps/screens.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace tamlix::apps {
namespace {

// lock guards by_app; set, clear and read each take it before touching the map.
struct QaOverrides {
  std::mutex lock;
  std::map<std::string, QaOverride> by_app;
};

QaOverrides& qa_overrides() {
  static auto* o = new QaOverrides();  // read by scheme threads until the very end
  return *o;
}

// A null or non-object parent gives null just as an absent key does, so calls can be chained
// without checks: with no "screens", the lookups of "mobile" and "desktop" under it are null too.
// The result points into the caller's document and lasts no longer than that value.
const core::json::Json* member(const core::json::Json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Sizes are whole CSS pixels from 100 to 10000; anything else counts as missing.
std::optional<std::uint64_t> size_of(const core::json::Json* v) {
  // A fraction such as 800.5 is neither kind of integer and counts as missing.
  if (!v || !(v->is_number_unsigned() || v->is_number_integer())) return std::nullopt;
  // Negative values leave before the unsigned read, so the range test never sees a wrapped number.
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() < 0) return std::nullopt;
  const auto n = v->get<std::uint64_t>();
  if (n < 100 || n > 10000) return std::nullopt;
  return n;
}

std::optional<bool> flag_of(const core::json::Json* v) {
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::string orientation_of(const core::json::Json* v) {
  if (v && v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "portrait" || s == "landscape" || s == "any") return s;
  }
  return "any";
}

// Gives back the text as written, letter case included, once it parses as a colour, and null
// otherwise.
core::json::Json colour_text(const core::json::Json* v) {
  if (v && v->is_string() && parse_hex_colour(v->get_ref<const std::string&>())) return *v;
  return nullptr;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Colour> parse_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t parts[3];
  // The length test above makes indexes 1 to 6 valid. For "#1a2B3c" the pairs give 1*16+10 = 26,
  // 2*16+11 = 43 and 3*16+12 = 60.
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[1 + 2 * i]);
    const int lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Colour{parts[0], parts[1], parts[2], 255};
}

core::json::Json resolve_screens(const core::json::Json* web) {
  if (!web || !web->is_object()) return nullptr;
  const core::json::Json* screens = member(web, "screens");
  const core::json::Json* mobile = member(screens, "mobile");
  const core::json::Json* desktop = member(screens, "desktop");
  const core::json::Json* window = member(web, "window");

  // Each size falls back by itself: a desktop width of 50 is out of range, so the window's width
  // is tried, then 960.
  const std::uint64_t width =
      size_of(member(desktop, "width")).value_or(size_of(member(window, "width")).value_or(960));
  const std::uint64_t height =
      size_of(member(desktop, "height")).value_or(size_of(member(window, "height")).value_or(640));
  // The minimum is capped at the resolved size, so a width of 200 with no minWidth gives a minimum
  // of 200, not 320.
  const std::uint64_t min_width = std::min(size_of(member(desktop, "minWidth")).value_or(320), width);
  const std::uint64_t min_height = std::min(size_of(member(desktop, "minHeight")).value_or(320), height);
  const bool resizable =
      flag_of(member(desktop, "resizable")).value_or(flag_of(member(window, "resizable")).value_or(true));

  core::json::Json out = core::json::Json::object();
  out["mobile"] = core::json::Json::object();
  out["mobile"]["orientation"] = orientation_of(member(mobile, "orientation"));
  out["mobile"]["fullscreen"] = flag_of(member(mobile, "fullscreen")).value_or(false);
  core::json::Json& d = out["desktop"] = core::json::Json::object();
  d["orientation"] = orientation_of(member(desktop, "orientation"));
  d["width"] = width;
  d["height"] = height;
  d["minWidth"] = min_width;
  d["minHeight"] = min_height;
  d["resizable"] = resizable;
  d["fullscreen"] = flag_of(member(desktop, "fullscreen")).value_or(true);
  out["background"] = colour_text(member(window, "background"));
  const core::json::Json* themed = member(window, "backgrounds");
  core::json::Json dark = colour_text(member(themed, "dark"));
  core::json::Json light = colour_text(member(themed, "light"));
  // One valid colour is enough for the object, with null for the other; with neither, the whole
  // value is null.
  if (dark.is_null() && light.is_null()) {
    out["backgrounds"] = nullptr;
  } else {
    out["backgrounds"] = core::json::Json::object();
    out["backgrounds"]["dark"] = std::move(dark);
    out["backgrounds"]["light"] = std::move(light);
  }
  return out;
}

void set_qa_override(const std::string& id, QaOverride override_) {
  auto& o = qa_overrides();
  std::lock_guard hold(o.lock);
  // An existing entry is replaced whole, not merged with the new one.
  o.by_app[id] = std::move(override_);
}

void clear_qa_override(const std::string& id) {
  auto& o = qa_overrides();
  std::lock_guard hold(o.lock);
  o.by_app.erase(id);
}

std::optional<QaOverride> qa_override(const std::string& id) {
  auto& o = qa_overrides();
  std::lock_guard hold(o.lock);
  auto it = o.by_app.find(id);
  if (it == o.by_app.end()) return std::nullopt;
  return it->second;
}

core::Rect qa_viewport_bounds(const std::string& id, core::Rect rect) {
  const auto entry = qa_override(id);
  if (!entry || !entry->narrow) return rect;
  // Limits can shrink the view but not grow it: at width 390, a 1200 by 700 view becomes 390 by
  // 700. Its position stays as it was.
  rect.width = std::min(rect.width, static_cast<double>(entry->width));
  rect.height = std::min(rect.height, 844.0);
  return rect;
}

bool qa_offline(const std::string& id) {
  const auto entry = qa_override(id);
  return entry && entry->offline;
}

}  // namespace tamlix::apps
