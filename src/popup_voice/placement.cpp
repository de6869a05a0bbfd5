/*
 * Computes the strip's frame, moves the window there and remembers where the owner drags it. A
 * placement looks up the display from Settings, then on the main thread picks a monitor, works out
 * the frame from the saved spot or the default place, records it as placed_frame and glides or
 * jumps there. A window move runs the other way: a thread waits for the mouse button to be let go,
 * compares the window with placed_frame and turns a drag into a spot, in memory and in
 * popup-spot.json. Another thread watches for changed displays. They share PopupState, whose
 * fields have separate locks.
 */
#include "popup_voice/placement.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "design_docs/screens.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/popup_glide.hpp"
#include "popup_voice/popup_state.hpp"

namespace tamlix::popup_voice {
namespace {

// The bound is strict: 10 and 10.9 are one position, 10 and 11 are two.
bool near(double a, double b) { return std::abs(a - b) < SAME_POINT; }
bool same_rect(const core::Rect& a, const core::Rect& b) {
  return near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height);
}
// The right and bottom edges are left out, so a point on a shared border has one owner: with
// monitors spanning 0 to 1920 and 1920 to 3840, x 1920 is on the second.
bool contains(const core::Rect& r, double x, double y) {
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}
// std::round takes halves away from zero.
double whole(double v) { return std::round(v); }

// Zero means that no height was asked for; NaN fails the comparison too and gets the base height.
double base_height(double wanted) { return wanted > 0 ? wanted : POPUP_HEIGHT; }

// Runs `read` on the main thread and waits at most `limit` for it.
template <class T>
std::optional<T> on_main(std::function<T()> read, std::chrono::milliseconds limit) {
  // The posted step holds its own handle to the channel, so it can still answer after the caller
  // has given up. For the same reason `read` must not refer to the caller's locals. No value means
  // either that the step could not be posted or that the limit passed.
  auto channel = core::make_answer_channel<T>();
  if (!core::post_to_main_thread([channel, read = std::move(read)] { channel->send(read()); })) return std::nullopt;
  return channel->wait_for(limit);
}

std::optional<core::PopupSpot> current_spot() {
  PopupState& s = popup_state();
  // The exchange lets one caller read the file; later calls use the copy in memory. A missing,
  // empty or malformed file leaves no spot and is not read again. The file is read before the lock
  // is taken, so nobody waits on the disk for it.
  if (!s.spot_loaded.exchange(true)) {
    std::optional<core::PopupSpot> read;
    if (auto path = popup_spot_path())
      if (auto text = core::read_file_or_empty(*path); text && !text->empty()) read = read_spot_text(*text);
    std::lock_guard hold(s.spot_lock);
    s.spot = read;
  }
  std::lock_guard hold(s.spot_lock);
  return s.spot;
}

// The display chosen in Settings, when one is.
std::optional<core::PopupDisplay> chosen_display() {
  auto data = core::app_config_dir();
  if (!data) return std::nullopt;
  return core::load_settings(*data, core::home_dir()).popup_display;
}

std::string frame_text(const core::Rect& r) {
  return fmt::format("({},{} {}x{})", std::lround(r.x), std::lround(r.y), std::lround(r.width), std::lround(r.height));
}

// Main thread: the work of fit_height.
std::optional<double> fit_on_main(bool keep, std::optional<core::PopupDisplay> target, double wanted) {
  const core::PopupPort p = popup_port();
  if (!p.exists || !p.exists() || !p.monitors) return std::nullopt;
  MonitorChoice choice;
  choice.monitors = p.monitors();
  if (choice.monitors.empty()) return std::nullopt;
  choice.spot = current_spot();
  choice.pointer = p.pointer();
  choice.target = std::move(target);
  // The window's own monitor matters only for a refit. A fresh placement leaves it out, so the
  // strip can change displays.
  if (keep) choice.window_on = p.monitor_of_window();
  auto chosen = choose_monitor(choice, keep);
  if (!chosen) return std::nullopt;
  const core::PopupMonitor& m = choice.monitors[*chosen];
  const core::Rect f = choice.spot ? frame_at_spot(*choice.spot, m.frame, m.work_area, wanted)
                                   : default_strip_frame(m.work_area, wanted);
  PopupState& s = popup_state();
  {
    // Recorded before the window is moved: save_spot_after_move compares the window with this
    // frame to tell a placement from a drag, and would otherwise save the program's own move as
    // the owner's spot.
    std::lock_guard hold(s.frame_lock);
    s.placed_frame = f;
  }
  const core::Rect now = p.frame();
  auto visible = p.visible();
  // Gliding is for a strip that is already up and settled. During a fade or before the reveal,
  // with reduced motion, or when the frame is already right, the frame is set in one step instead.
  const bool glide = keep && visible && *visible && !fade_running() && reveal_pending() == 0 && !(now == f) &&
                     !(p.reduced_motion && p.reduced_motion());
  if (!glide || !glide_height(now, f, popup_motion_hooks())) {
    // An earlier glide is stopped first, so that it does not go on moving the window after the
    // frame is set here.
    stop_glide();
    set_strip_frame(f);
  }
  {
    // popup_fit answers with this height when its own fit brings no result.
    std::lock_guard hold(s.size_lock);
    s.width = f.width;
    s.height = f.height;
  }
  core::debug_linef("popup placed workArea(top-left)={} frame(top-left)={}", frame_text(m.work_area), frame_text(f));
  return f.height;
}

}  // namespace

core::Rect default_strip_frame(const core::Rect& v, double wanted) {
  // The upper bound is never below POPUP_HEIGHT, because std::clamp needs its bounds in order. On
  // a very low work area the strip therefore keeps its base height and gives up the room at the
  // top.
  const double top = std::max(POPUP_HEIGHT, v.height - STRIP_TOP_ROOM);
  const double height = std::isfinite(wanted) ? std::clamp(whole(wanted), POPUP_HEIGHT, top) : POPUP_HEIGHT;
  // On a work area 1920 wide this is min(1872, 1100) = 1100 and x starts at 960 - 550 = 410; on
  // one 1000 wide the strip is 952 wide with 24 points free on either side.
  const double width = std::min(v.width - STRIP_SIDE_ROOM, STRIP_MAX_WIDTH);
  // Centred, its bottom edge 24 points above the work area's bottom.
  return core::Rect{v.x + v.width / 2 - width / 2, v.y + v.height - STRIP_BOTTOM_GAP - height, width, height};
}

core::Rect frame_at_spot(const core::PopupSpot& spot, const core::Rect& screen, const core::Rect& v, double wanted) {
  double h_off = spot.h_off;
  double v_off = spot.v_off;
  // Offsets are kept as they are on a display of the same size, even if it now stands elsewhere on
  // the desktop.
  if (!near(screen.width, spot.screen.width) || !near(screen.height, spot.screen.height)) {
    // On a display of another size a strip left about the middle stays in the middle.
    const double free_w = spot.screen.width - default_strip_frame(spot.screen, POPUP_HEIGHT).width;
    // An eighth of the free width either way counts as the middle. From a screen 1920 wide, 820 is
    // free and the middle is 410, so offsets from 307.5 to 512.5 are centred again; on a work area
    // 2560 wide the new offset is (2560 - 1100) / 2 = 730.
    if (free_w > 0 && std::abs(h_off - free_w / 2) <= free_w / 8)
      h_off = (v.width - default_strip_frame(v, POPUP_HEIGHT).width) / 2;
    // The base height is used here, not the wanted one, so the anchored edge stays put while the
    // strip's height changes.
    const double free_h = spot.screen.height - POPUP_HEIGHT;
    if (free_h > 0 && std::abs(v_off - free_h / 2) <= free_h / 8) v_off = (v.height - POPUP_HEIGHT) / 2;
  }
  core::Rect f = default_strip_frame(v, wanted);
  // Low is the left edge. The offset is measured from the edge the strip was left nearer to, so on
  // a wider or narrower display it keeps its distance from that edge.
  f.x = spot.h_edge == core::SpotEdge::low ? v.x + h_off : v.x + v.width - h_off - f.width;
  // Low is the bottom edge.
  f.y = spot.v_edge == core::SpotEdge::low ? v.y + v.height - v_off - f.height : v.y + v_off;
  // A spot from a larger display may lie outside this one, so the frame is pulled back in. The
  // inner max keeps the bounds in order when the strip is larger than the work area; it then
  // starts at the left or top edge.
  f.x = std::clamp(f.x, v.x, std::max(v.x, v.x + v.width - f.width));
  f.y = std::clamp(f.y, v.y, std::max(v.y, v.y + v.height - f.height));
  return f;
}

core::PopupSpot spot_of_frame(const core::Rect& w, const core::Rect& v, const core::Rect& screen) {
  const double left = w.x - v.x;
  const double right = v.x + v.width - (w.x + w.width);
  const double top = w.y - v.y;
  const double bottom = v.y + v.height - (w.y + w.height);
  core::PopupSpot spot;
  spot.screen = screen;
  // The nearer edge becomes the anchor, and a tie goes to left and bottom. On a 1920 by 1040 work
  // area at the origin, a 1100 by 200 strip at (700, 100) has 700 left, 120 right, 100 above and
  // 740 below: high with 120, high with 100.
  spot.h_edge = right < left ? core::SpotEdge::high : core::SpotEdge::low;
  // A strip pushed past the edge has a negative distance, which is stored as 0, so it comes back
  // flush with that edge.
  spot.h_off = whole(std::max(0.0, right < left ? right : left));
  spot.v_edge = bottom > top ? core::SpotEdge::high : core::SpotEdge::low;
  spot.v_off = whole(std::max(0.0, bottom > top ? top : bottom));
  return spot;
}

std::string spot_json_text(const core::PopupSpot& spot) {
  // Numbers are stored as doubles, so 24 is written as 24.0. A value that is not finite would be
  // dumped as null, which read_spot_text turns down.
  auto number = [](double v) { return nlohmann::ordered_json(static_cast<double>(v)); };
  nlohmann::ordered_json screen = nlohmann::ordered_json::object();
  screen["x"] = number(spot.screen.x);
  screen["y"] = number(spot.screen.y);
  screen["width"] = number(spot.screen.width);
  screen["height"] = number(spot.screen.height);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["screen"] = std::move(screen);
  j["h_edge"] = spot.h_edge == core::SpotEdge::low ? "low" : "high";
  j["h_off"] = number(spot.h_off);
  j["v_edge"] = spot.v_edge == core::SpotEdge::low ? "low" : "high";
  j["v_off"] = number(spot.v_off);
  return j.dump(2);
}

std::optional<core::PopupSpot> read_spot_text(std::string_view text) {
  // With exceptions off, broken JSON gives a discarded value instead of a throw.
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto num = [](const nlohmann::ordered_json& o, const char* key) -> std::optional<double> {
    // The key is looked for first because indexing a const object with a missing key is undefined
    // in nlohmann::json.
    if (!o.contains(key) || !o[key].is_number()) return std::nullopt;
    const double v = o[key].get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
  };
  auto edge = [](const nlohmann::ordered_json& o, const char* key) -> std::optional<core::SpotEdge> {
    if (!o.contains(key) || !o[key].is_string()) return std::nullopt;
    if (o[key] == "low") return core::SpotEdge::low;
    if (o[key] == "high") return core::SpotEdge::high;
    return std::nullopt;
  };
  if (!j.contains("screen") || !j["screen"].is_object()) return std::nullopt;
  const auto& s = j["screen"];
  auto x = num(s, "x"), y = num(s, "y"), w = num(s, "width"), h = num(s, "height");
  auto he = edge(j, "h_edge"), ve = edge(j, "v_edge");
  auto ho = num(j, "h_off"), vo = num(j, "v_off");
  // One missing or mistyped field rejects the whole spot, so the strip goes to its default place
  // rather than to a half-read one.
  if (!x || !y || !w || !h || !he || !ve || !ho || !vo) return std::nullopt;
  return core::PopupSpot{{*x, *y, *w, *h}, *he, *ho, *ve, *vo};
}

std::optional<std::filesystem::path> popup_spot_path() {
  auto data = core::app_config_dir();
  if (!data) return std::nullopt;
  return *data / "popup-spot.json";
}

core::PopupDisplay popup_display_of(const core::PopupMonitor& m) {
  // Points times scale gives device pixels: a 1440 by 900 frame at x 1440 with scale 2 becomes
  // 2880 by 1800 at x 2880. A scale of zero or less counts as 1.
  const double k = m.scale > 0 ? m.scale : 1;
  core::PopupDisplay d;
  d.name = m.name;
  d.x = static_cast<std::int32_t>(std::lround(m.frame.x * k));
  d.y = static_cast<std::int32_t>(std::lround(m.frame.y * k));
  // The floor of 0 comes before the cast, since a negative length would wrap to a huge unsigned
  // one.
  d.width = static_cast<std::uint32_t>(std::max(0L, std::lround(m.frame.width * k)));
  d.height = static_cast<std::uint32_t>(std::max(0L, std::lround(m.frame.height * k)));
  return d;
}

std::optional<std::size_t> find_saved_display(const core::PopupDisplay& saved,
                                              const std::vector<core::PopupDisplay>& displays) {
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i].name == saved.name && displays[i].x == saved.x && displays[i].y == saved.y) return i;
  std::optional<std::size_t> named;
  std::size_t count = 0;
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i].name == saved.name) {
      named = i;
      ++count;
    }
  // A name decides only when a single display has it. With two of the same name that have both
  // moved, the count is 2 and the search goes on to position and size.
  if (count == 1) return named;
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i].x == saved.x && displays[i].y == saved.y && displays[i].width == saved.width &&
        displays[i].height == saved.height)
      return i;
  return std::nullopt;
}

std::optional<std::size_t> choose_monitor(const MonitorChoice& c, bool keep) {
  const auto& ms = c.monitors;
  if (ms.empty()) return std::nullopt;
  // The index is checked against this list, and an index beyond it falls through to the choices
  // below.
  if (keep && c.window_on && *c.window_on < ms.size()) return c.window_on;
  if (!keep && c.target) {
    for (std::size_t i = 0; i < ms.size(); ++i) {
      // The target is in device pixels and the monitors are in points, so it is divided by each
      // candidate's own scale: a target x of 2880 matches a monitor at 1440 with scale 2.
      const double k = ms[i].scale > 0 ? ms[i].scale : 1;
      if (near(ms[i].frame.x, c.target->x / k) && near(ms[i].frame.y, c.target->y / k)) return i;
    }
  }
  // The whole frame must match, so a spot from a display that has since changed size or place does
  // not choose a monitor. frame_at_spot still applies its offsets to the one chosen below.
  if (c.spot)
    for (std::size_t i = 0; i < ms.size(); ++i)
      if (same_rect(ms[i].frame, c.spot->screen)) return i;
  if (c.pointer)
    for (std::size_t i = 0; i < ms.size(); ++i)
      if (contains(ms[i].frame, c.pointer->first, c.pointer->second)) return i;
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (ms[i].primary) return i;
  return 0;
}

std::optional<double> fit_height(bool keep, double wanted) {
  std::optional<core::PopupDisplay> target;
  if (!keep) {
    if (auto saved = chosen_display()) {
      // Which monitor is the saved one is decided on the main thread with the others.
      target = saved;
    }
  }
  // Filled at once when this runs on the main thread; a step queued from another comes later.
  auto applied = std::make_shared<std::optional<double>>();
  (void)core::post_to_main_thread([applied, keep, target, wanted]() mutable {
    // The saved record is swapped for that of the attached display it matches, because
    // choose_monitor goes by position and a display found by name may have moved. Without a match
    // the spot, the pointer and the primary decide.
    std::optional<core::PopupDisplay> found;
    if (target) {
      const core::PopupPort p = popup_port();
      std::vector<core::PopupDisplay> displays;
      if (p.monitors)
        for (const auto& m : p.monitors()) displays.push_back(popup_display_of(m));
      if (auto i = find_saved_display(*target, displays))
        found = displays[*i];
      else
        core::debug_linef("popup display {} not attached; main display", target->name);
    }
    *applied = fit_on_main(keep, found, wanted);
  });
  return *applied;
}

std::uint64_t place_popup() {
  PopupState& state = popup_state();
  (void)fit_height(false, base_height(wanted_height(state)));
  // The number is raised after the placing and is what pop_the_popup hands to start_linger.
  return ++state.pop_seq;
}

double popup_fit(double height) {
  const double h = std::isfinite(height) && height > 0 ? height : POPUP_HEIGHT;
  // Remembered even while the strip is down or missing, so the next place_popup starts from the
  // height the page last asked for.
  set_wanted_height(popup_state(), h);
  if (!popup_exists()) return POPUP_HEIGHT;
  if (popup_is_up()) {
    if (auto applied = fit_height(true, h)) return *applied;
    std::lock_guard hold(popup_state().size_lock);
    return popup_state().height > 0 ? popup_state().height : POPUP_HEIGHT;
  }
  // Nothing is placed while the strip is down, so the answer is rounded and kept to the base
  // height, but not limited by any work area.
  return std::max(POPUP_HEIGHT, whole(h));
}

nlohmann::ordered_json popup_displays() {
  const core::PopupPort p = popup_port();
  const std::vector<core::PopupMonitor> monitors = p.monitors ? p.monitors() : std::vector<core::PopupMonitor>{};
  std::vector<core::PopupDisplay> displays;
  std::optional<std::size_t> primary;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    displays.push_back(popup_display_of(monitors[i]));
    if (monitors[i].primary && !primary) primary = i;
  }
  // The screens' names as the screen list gives them (this runs on the main
  // thread): a screen names a monitor whose corner lies within a point of its own.
  const std::vector<design_docs::ScreenFrame> screens = design_docs::screen_frames(p);
  // The screen list counts from this monitor's corner, so its corner is added back before
  // comparing. It is null only for an empty monitor list, and then screen_name is never called.
  const core::PopupMonitor* origin = monitors.empty() ? nullptr : &monitors[primary.value_or(0)];
  const auto screen_name = [&](const core::PopupMonitor& m) -> std::string {
    for (const auto& s : screens)
      if (std::abs(s.x + origin->frame.x - m.frame.x) <= 1 && std::abs(s.y + origin->frame.y - m.frame.y) <= 1 &&
          !core::trim_text(s.name).empty())
        return s.name;
    return {};
  };
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    core::PopupDisplay& d = displays[i];
    const std::string named = screen_name(monitors[i]);
    const std::string base = named.empty() ? fmt::format("Display {}", i + 1) : named;
    const std::string size = fmt::format("{} × {}", d.width, d.height);
    std::optional<std::string> relation;
    if (primary && *primary == i) {
      relation = "main";
    } else if (primary) {
      const auto& m = displays[*primary];
      // Centres are compared, and the larger distance picks the axis; a tie is horizontal. With
      // the main display 1920 by 1080 at (0, 0) and another 2560 by 1440 at (1920, -360), dx is
      // 2240 and dy is -180, which gives "right of main".
      const double dx = (d.x + d.width / 2.0) - (m.x + m.width / 2.0);
      const double dy = (d.y + d.height / 2.0) - (m.y + m.height / 2.0);
      const char* word = std::abs(dy) <= std::abs(dx) ? (dx >= 0 ? "right of" : "left of") : (dy >= 0 ? "below" : "above");
      relation = fmt::format("{} main", word);
    }
    d.label = relation ? fmt::format("{} ({}, {})", base, size, *relation) : fmt::format("{} ({})", base, size);
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["display"] = core::json::to_value(d);
    entry["primary"] = primary && *primary == i;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["displays"] = std::move(list);
  const auto chosen = chosen_display();
  out["chosen"] = chosen ? core::json::to_value(*chosen) : nlohmann::ordered_json(nullptr);
  // A chosen display that is not attached is still reported under "chosen", with a null index.
  std::optional<std::size_t> index = chosen ? find_saved_display(*chosen, displays) : std::nullopt;
  out["chosen_index"] = index ? nlohmann::ordered_json(*index) : nlohmann::ordered_json(nullptr);
  return out;
}

namespace {

// The body of "popup-drag" for the move numbered `g`.
void save_spot_after_move(std::uint64_t g) {
  PopupState& s = popup_state();
  const auto t0 = std::chrono::steady_clock::now();
  struct Look {
    core::Rect w;
    bool pressed = false;
    std::optional<core::PopupMonitor> on;
    std::vector<core::PopupDisplay> displays;
  };
  for (;;) {
    std::this_thread::sleep_for(SPOT_SAVE_POLL);
    // A newer move makes this one stale: once move 8 has come, the thread of move 7 ends at its
    // next check, so the last move of a drag is the one that saves. The time limit ends a thread
    // whose button never reads as released.
    if (s.move_seq.load() != g || std::chrono::steady_clock::now() - t0 > SPOT_SAVE_LONGEST) return;
    auto visible = popup_visible();
    if (!visible || !*visible) return;
    // Frame, button and monitors are read in one step on the main thread, so they describe the
    // same moment.
    auto look = on_main<Look>(
        [] {
          const core::PopupPort p = popup_port();
          Look l;
          // The empty Look has no monitor in `on`, so the checks below end the thread without
          // saving.
          if (!p.exists || !p.exists()) return l;
          l.w = p.frame();
          l.pressed = p.mouse_pressed();
          const auto monitors = p.monitors();
          for (const auto& m : monitors) l.displays.push_back(popup_display_of(m));
          if (auto i = p.monitor_of_window(); i && *i < monitors.size()) l.on = monitors[*i];
          return l;
        },
        SPOT_SAVE_MAIN_WAIT);
    if (!look) return;
    if (look->pressed) continue;  // the drag is not over
    {
      std::lock_guard hold(s.frame_lock);
      // Only the corner is compared. A window still where it was last placed was not dragged.
      if (s.placed_frame && near(s.placed_frame->x, look->w.x) && near(s.placed_frame->y, look->w.y)) return;
    }
    {
      std::lock_guard hold(s.displays_lock);
      // The displays changed under the strip: the desktop moved it, not he.
      if (s.displays_seen && *s.displays_seen != look->displays) return;
    }
    if (!look->on) return;
    {
      std::lock_guard hold(s.frame_lock);
      // The dropped frame now counts as placed, so a later move report with the same corner saves
      // nothing.
      s.placed_frame = look->w;
    }
    const core::PopupSpot spot = spot_of_frame(look->w, look->on->work_area, look->on->frame);
    // Set before the spot is stored, so that current_spot does not start reading the file now and
    // put an older spot over this one.
    s.spot_loaded = true;
    {
      std::lock_guard hold(s.spot_lock);
      s.spot = spot;
    }
    auto path = popup_spot_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // The spot in memory holds even when the write fails; it is then lost when the program ends. A
    // failure to create the folder shows up here as a failed write.
    if (auto written = core::write_file_atomic(*path, spot_json_text(spot)); written)
      core::debug_linef("popup spot saved {}", core::state_text(spot));
    else
      core::debug_linef("popup spot not saved: {}", written.error());
    return;
  }
}

}  // namespace

void popup_moved() {
  // Raising the number first is what retires the threads of earlier moves.
  const std::uint64_t g = ++popup_state().move_seq;
  (void)core::start_detached("popup-drag", [g] { save_spot_after_move(g); });
}

void display_watch_thread() {
  PopupState& s = popup_state();
  while (core::sleep_unless_quitting(DISPLAY_WATCH_EVERY)) {
    if (!popup_exists()) continue;
    // Stays empty while the strip is down or the reading fails, which clears displays_seen below.
    // The first reading after a show is therefore only recorded, and a change counts only between
    // two readings in a row.
    std::optional<std::vector<core::PopupDisplay>> now;
    if (popup_is_up()) {
      auto displays = on_main<std::vector<core::PopupDisplay>>(
          [] {
            std::vector<core::PopupDisplay> out;
            const core::PopupPort p = popup_port();
            if (p.monitors)
              for (const auto& m : p.monitors()) out.push_back(popup_display_of(m));
            return out;
          },
          DISPLAY_WATCH_EVERY);
      if (displays && !displays->empty()) now = std::move(*displays);
    }
    bool changed = false;
    {
      std::lock_guard hold(s.displays_lock);
      changed = s.displays_seen && now && *s.displays_seen != *now;
      s.displays_seen = std::move(now);
    }
    if (!changed) continue;
    core::debug_line("popup displays changed; placed again");
    (void)fit_height(true, base_height(wanted_height(s)));
  }
}

}  // namespace tamlix::popup_voice
