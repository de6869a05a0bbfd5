#pragma once
// State values of the window features and background work, and the one text
// form in which debug lines print them: a bare word (Waiting), a word with its
// inner value (Skip(Paused)), or a record (GaveUp { cause: "..." }). Texts
// print quoted and escaped so that a printed value always stays on its line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::core {

// Where the main window stands.
enum class MainPresence { absent, hidden, minimized, shown };

// Why a landed report gets no turn of its own.
enum class SkipReason { off, paused, already_turned, too_deep, same_request, batched, notice_said_it };

// What is decided for a landed report.
struct ChainDecision {
  enum class Kind { start, after_current, after_his_next, skip };
  Kind kind = Kind::start;
  SkipReason reason = SkipReason::off;  // skip only
};

// What came of asking for a report turn.
struct ReportTurnOutcome {
  enum class Kind { started, waiting, declined, skipped };
  Kind kind = Kind::waiting;
  std::uint64_t turn_id = 0;           // started only
  std::string text;                    // declined only
  SkipReason reason = SkipReason::off;  // skipped only
};

// What a watcher did after its thread died.
struct RestartOutcome {
  enum class Kind { restarted, gave_up };
  Kind kind = Kind::restarted;
  std::uint32_t n = 0;  // restarted only
  std::string cause;
};

// Where the popup was seen.
struct Sighting {
  bool visible = false;
  bool on_active_space = false;
  bool listed_here = false;
  double alpha = 0;
  bool unoccluded = false;
  bool joins_all_spaces = false;
  std::int64_t level = 0;
};

// The main window as the popup's pops see it.
struct MainWindowState {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::optional<bool> on_active_space;
  std::optional<bool> on_cursor_display;
  bool her_page_shown = false;
  // Set-up is on view where he can see it: its brain step shows her replies.
  bool setup_page_shown = false;
};

// What is done to bring the popup to the front.
enum class FrontStep { nothing, order_in_again, move_here, opaque };

// How the main window comes back.
enum class ReopenPlan { raise, recreate };

// Where a double tap goes.
enum class TapTarget { main_page, popup, summon };

// Where a double tap was heard.
enum class AppPlace { elsewhere, inside };

// What to do about a web view whose content process ended.
enum class DeathPlan { reload, later, give_up, ask };

// How far a project's design-tool bridge is wired.
struct DesignBridgeState {
  enum class Kind { ready, missing, no_project, no_program };
  Kind kind = Kind::no_project;
  std::string project;  // ready and missing only
};

enum class TimerKind { timer, reminder };

struct SetSpec {
  TimerKind kind = TimerKind::timer;
  std::string label;
  std::int64_t fires_at = 0;
  std::optional<std::int64_t> secs;  // only when a length was asked for
};

// What a timer reflex asks for.
struct TimerAction {
  enum class Kind { set, check, cancel };
  Kind kind = Kind::set;
  SetSpec spec;                             // set only
  std::string label;                        // check and cancel
  bool all = false;                         // cancel only
  std::optional<TimerKind> timer_kind;       // cancel only; none: either kind
};

// A timer that is ringing, as the phone is told.
struct Ringing {
  std::string id;
  std::string label;
  std::string name;
  std::int64_t fires_at = 0;
};

// A rectangle in screen points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

enum class SpotEdge { low, high };

// Where the owner left the popup, relative to a screen's edges.
struct PopupSpot {
  Rect screen;
  SpotEdge h_edge = SpotEdge::low;
  double h_off = 0;
  SpotEdge v_edge = SpotEdge::low;
  double v_off = 0;
};

// The printed forms.
std::string state_text(MainPresence v);
std::string state_text(SkipReason v);
std::string state_text(const ChainDecision& v);
std::string state_text(const ReportTurnOutcome& v);
std::string state_text(const RestartOutcome& v);
std::string state_text(const Sighting& v);
std::string state_text(const MainWindowState& v);
std::string state_text(FrontStep v);
std::string state_text(ReopenPlan v);
std::string state_text(TapTarget v);
std::string state_text(AppPlace v);
std::string state_text(DeathPlan v);
std::string state_text(const DesignBridgeState& v);
std::string state_text(TimerKind v);
std::string state_text(const SetSpec& v);
std::string state_text(const TimerAction& v);
std::string state_text(const Ringing& v);
std::string state_text(const Rect& v);
std::string state_text(SpotEdge v);
std::string state_text(const PopupSpot& v);

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_state_text(std::string_view text);

// A fraction as the printed values show it: 1.0, 0.25, NaN, inf.
std::string state_number_text(double v);

// The work board's phrase for a run held while the disk is full.
inline constexpr std::string_view HELD_WORDS = "disk full - held, will run when there is room";

// Whole minutes in words: "under a minute", "{} min", "{} h" or "{} h {} min".
std::string human_duration(std::int64_t secs);

// The last segment of a repo path (trailing "/" dropped); the path itself
// when that leaves nothing.
std::string repo_short_name(std::string_view repo);

}  // namespace tamlix::core
