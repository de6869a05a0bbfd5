#pragma once
// Where the strip goes: on the display chosen in Settings (else the one under
// the pointer), near the bottom of its work area, as wide as that allows up
// to 1100 points, at the height its page asks for (at least its base height);
// or where the owner last dragged it (popup-spot.json). Frames are in points
// with a top-left origin, as the X desktop gives them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/popup_port.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "core/state_words.hpp"

namespace tamlix::popup_voice {

inline constexpr double STRIP_MAX_WIDTH = 1100;
inline constexpr double STRIP_SIDE_ROOM = 48;
inline constexpr double STRIP_BOTTOM_GAP = 24;
inline constexpr double STRIP_TOP_ROOM = 48;
inline constexpr double SAME_POINT = 1;  // two positions closer than this are one
inline constexpr std::chrono::milliseconds SPOT_SAVE_POLL{300};
inline constexpr std::chrono::seconds SPOT_SAVE_LONGEST{120};
inline constexpr std::chrono::milliseconds SPOT_SAVE_MAIN_WAIT{500};
inline constexpr std::chrono::seconds DISPLAY_WATCH_EVERY{2};

// The strip's frame on a work area for a wanted height (not finite: the base height).
core::Rect default_strip_frame(const core::Rect& work_area, double wanted_height);

// The strip's frame at a spot, on a monitor whose frame is `screen` and work area `v`.
core::Rect frame_at_spot(const core::PopupSpot& spot, const core::Rect& screen, const core::Rect& v, double wanted);
// The spot of a strip the owner left at `w` on a monitor (work area `v`, frame `screen`).
core::PopupSpot spot_of_frame(const core::Rect& w, const core::Rect& v, const core::Rect& screen);

// popup-spot.json's text, and its reading (none for anything but a whole spot).
std::string spot_json_text(const core::PopupSpot& spot);
std::optional<core::PopupSpot> read_spot_text(std::string_view text);
std::optional<std::filesystem::path> popup_spot_path();

// The display record of a monitor (its position and size in device pixels).
core::PopupDisplay popup_display_of(const core::PopupMonitor& monitor);
// The saved display among these: by name and position, by a name only one
// has, then by position and size.
std::optional<std::size_t> find_saved_display(const core::PopupDisplay& saved,
                                              const std::vector<core::PopupDisplay>& displays);

// Which monitor the strip goes on: with `keep` the one it is on; else the
// target; else the spot's, the pointer's, the primary, the first.
struct MonitorChoice {
  std::vector<core::PopupMonitor> monitors;
  std::optional<std::size_t> window_on;  // keep only
  std::optional<core::PopupDisplay> target;
  std::optional<core::PopupSpot> spot;
  std::optional<std::pair<double, double>> pointer;
};
std::optional<std::size_t> choose_monitor(const MonitorChoice& choice, bool keep);

// Places the strip for a show and answers the new pop sequence number.
std::uint64_t place_popup();
// Fits the strip to `wanted`: with `keep` on the display it is on (gliding
// while it is up), else on the display chosen afresh. The height applied,
// when it ran here on the main thread.
std::optional<double> fit_height(bool keep, double wanted);

// The popup page's commands.
double popup_fit(double height);
nlohmann::ordered_json popup_displays();

// The window moved: once the owner lets go, the spot is saved.
void popup_moved();
// The body of "popup-displays": places the strip again when the displays
// change under it while it is up.
void display_watch_thread();

}  // namespace tamlix::popup_voice
