#pragma once
// What waits in front of the owner in the two composers (her page in the
// main window, and the popup), the running report turn a late window asks
// about, and the commands that raise the main window on a place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/window_port.hpp"

namespace tamlix::turn {

// ---- Composer draft flags ----
// From "main" or "popup"; any other window has no composer.
Result<void> dovrin_composer_draft(const std::string& window_label, bool has_draft);
// Both flags false: a message was sent, from whichever window.
void clear_composer_draft();

// How the windows look to draft_waiting.
struct DraftPresence {
  // The main window's state; none when it gave no answer in time.
  std::function<std::optional<core::MainWindowReading>()> main_window;
  // Whether the popup is open and the key window; none when the query failed.
  std::function<std::optional<bool>()> popup_focused;
};
// The window port's readings: the main window asked within 750 ms. The port
// cannot tell whether the popup has the focus, so that part answers none.
DraftPresence window_presence();
// Whether a draft waits before the owner's eyes (a report turn then waits).
bool draft_waiting(const DraftPresence& presence);

// ---- The running report turn ----
struct RunningReportTurn {
  std::optional<std::string> report_path;
  std::uint64_t turn_id = 0;
  std::int64_t started = 0;
};
void set_running_report_turn(const std::string& report_path, std::uint64_t turn_id, std::int64_t started);
// Empties the report path, only while the record still holds that turn.
void clear_running_report_turn(std::uint64_t turn_id);
RunningReportTurn running_report_turn();
// {"turn_id", "report_path", "at"} as compact JSON, or "null" when none runs.
std::string dovrin_report_turn_json();

// ---- Routes ----
// The text between double quotes, with quotes, backslashes and control
// characters escaped as in JSON.
std::string quoted_text(std::string_view text);
// Whether a chip under her replies may open this route.
bool route_a_chip_opens(std::string_view route);
Result<void> open_ask_thread(const std::string& ask_id);
Result<void> open_main_route(const std::string& route);

}  // namespace tamlix::turn
