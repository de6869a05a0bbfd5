#pragma once
// The popup's one runtime record for the whole run, read and written by the
// summons, the pops, the placement, the keyboard and the idle clock. Every
// value is an atomic or sits behind a lock of its own; no step holds two of
// these locks at once, nor any while a window is touched or an event sent.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/state_words.hpp"

namespace tamlix::popup_voice {

// A report announced with a pop, as the popup page reads it back.
struct PendingReport {
  std::string report_path;
  nlohmann::ordered_json record;
};

struct Point {
  double x = 0;
  double y = 0;
};

// How many announced reports the popup keeps until it is dismissed.
inline constexpr std::size_t MAX_PENDING_REPORTS = 10;

struct PopupState {
  std::mutex pending_lock;
  std::vector<PendingReport> pending;  // oldest first
  std::atomic<std::uint64_t> pop_seq{0};
  std::mutex size_lock;
  double width = 0;
  double wanted_height = 0;
  double height = 0;
  std::atomic<std::uint64_t> idle_allowance_ms{0};
  std::atomic<std::uint64_t> idle_since_ms{0};
  std::mutex pointer_lock;
  std::optional<Point> last_pointer;
  std::mutex spot_lock;
  std::optional<core::PopupSpot> spot;
  std::mutex frame_lock;
  std::optional<core::Rect> placed_frame;
  std::atomic<std::uint64_t> move_seq{0};
  std::mutex displays_lock;
  std::optional<std::vector<core::PopupDisplay>> displays_seen;
  std::atomic<bool> pinned{false};
  std::atomic<bool> spot_loaded{false};
};

// The run's record.
PopupState& popup_state();

// Wall-clock milliseconds since 1970, as the idle clock and the summons count them.
std::uint64_t wall_ms();

// Keeps the report at the end of the pending list (once, the ten newest).
void add_pending_report(PopupState& state, PendingReport report);
// A copy of the pending list; emptying it.
std::vector<PendingReport> pending_reports(PopupState& state);
void clear_pending_reports(PopupState& state);

// The strip's wanted height (0: its base height).
void set_wanted_height(PopupState& state, double height);
double wanted_height(PopupState& state);

}  // namespace tamlix::popup_voice
