/*
 * Turns the state values into one-line texts for debug output, and a span of seconds or a repo
 * path into words for people. A bare enum becomes a word; a struct with a `kind` becomes a word, a
 * word around an inner value, or a record, depending on that kind; a plain struct becomes a
 * record. The overloads build on one another, so a timer action prints its spec, which in turn
 * prints its timer kind. Free text goes through quoted_state_text and fractions through
 * state_number_text, which keeps the output uniform. Nothing is shared between calls.
 */
#include "core/state_words.hpp"

#include "core/json_source.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

namespace tamlix::core {
namespace {

using Member = std::pair<std::string_view, std::string>;

// "Name { a: 1, b: 2 }".
std::string record_text(std::string_view name, std::initializer_list<Member> members) {
  // Members print in the order the caller lists them, and their values go in as they are: a caller
  // quotes free text first, or a brace or comma in it would read as part of the record.
  std::string out(name);
  out += " { ";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ", ";
    first = false;
    out += key;
    out += ": ";
    out += value;
  }
  out += " }";
  return out;
}

// wrapped("Skip", "Paused") gives "Skip(Paused)". The inner text is not escaped here, so free text
// has to arrive quoted.
std::string wrapped(std::string_view word, const std::string& inner) { return fmt::format("{}({})", word, inner); }

std::string bool_text(bool v) { return v ? "true" : "false"; }

}  // namespace

// Relies on json::describe_string beginning its answer with "string ": those seven characters are
// cut off unseen, so a new wording there would eat into the quoted text here.
std::string quoted_state_text(std::string_view text) {
  // The same quoting as the JSON reader's messages: a text in double quotes with escapes.
  return json::describe_string(text).substr(std::string_view("string ").size());
}

// NaN and the infinities leave early because their formatted texts hold neither "." nor "e" and
// would otherwise get ".0" added, as in "inf.0".
std::string state_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", v);
  // Keeps a whole number recognisable as a fraction: 1.0 formats as "1" and becomes "1.0", while
  // 0.25 and an exponent form such as "1e+20" stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The switch has no default label, so a compiler that checks switches can point at an enumerator
// without a word. A value outside the enumerators falls through to the empty text; the other
// switches here work the same way.
std::string state_text(MainPresence v) {
  switch (v) {
    case MainPresence::absent: return "Absent";
    case MainPresence::hidden: return "Hidden";
    case MainPresence::minimized: return "Minimized";
    case MainPresence::shown: return "Shown";
  }
  return {};
}

std::string state_text(SkipReason v) {
  switch (v) {
    case SkipReason::off: return "Off";
    case SkipReason::paused: return "Paused";
    case SkipReason::already_turned: return "AlreadyTurned";
    case SkipReason::too_deep: return "TooDeep";
    case SkipReason::same_request: return "SameRequest";
    case SkipReason::batched: return "Batched";
    case SkipReason::notice_said_it: return "NoticeSaidIt";
  }
  return {};
}

// `reason` is read for a skip alone, since the other kinds leave it at its default. A skip for
// SkipReason::paused prints "Skip(Paused)".
std::string state_text(const ChainDecision& v) {
  switch (v.kind) {
    case ChainDecision::Kind::start: return "Start";
    case ChainDecision::Kind::after_current: return "AfterCurrent";
    case ChainDecision::Kind::after_his_next: return "AfterHisNext";
    case ChainDecision::Kind::skip: return wrapped("Skip", state_text(v.reason));
  }
  return {};
}

std::string state_text(const ReportTurnOutcome& v) {
  switch (v.kind) {
    // Turn 7 prints as "Started(7)".
    case ReportTurnOutcome::Kind::started: return wrapped("Started", std::to_string(v.turn_id));
    case ReportTurnOutcome::Kind::waiting: return "Waiting";
    // The text is free wording, so it is quoted: a ")" or a line break in it cannot be taken for
    // the end of the value.
    case ReportTurnOutcome::Kind::declined: return wrapped("Declined", quoted_state_text(v.text));
    case ReportTurnOutcome::Kind::skipped: return wrapped("Skipped", state_text(v.reason));
  }
  return {};
}

// `cause` prints in both forms, but `n` just after a restart, as it stays 0 otherwise. Any kind
// other than restarted comes out as GaveUp, so a third kind would need a branch of its own.
std::string state_text(const RestartOutcome& v) {
  if (v.kind == RestartOutcome::Kind::restarted)
    return record_text("Restarted", {{"n", std::to_string(v.n)}, {"cause", quoted_state_text(v.cause)}});
  return record_text("GaveUp", {{"cause", quoted_state_text(v.cause)}});
}

// `alpha` goes through the fraction form, so a full 1 prints as "1.0", while `level` is a whole
// number and prints without a point.
std::string state_text(const Sighting& v) {
  return record_text("Sighting", {{"visible", bool_text(v.visible)},
                                  {"on_active_space", bool_text(v.on_active_space)},
                                  {"listed_here", bool_text(v.listed_here)},
                                  {"alpha", state_number_text(v.alpha)},
                                  {"unoccluded", bool_text(v.unoccluded)},
                                  {"joins_all_spaces", bool_text(v.joins_all_spaces)},
                                  {"level", std::to_string(v.level)}});
}

std::string state_text(const MainWindowState& v) {
  // Keeps three answers apart: "true", "false", and "absent" when the value was not known.
  // Printing none as "false" would hide that difference.
  auto maybe = [](const std::optional<bool>& b) { return b ? bool_text(*b) : std::string("absent"); };
  return record_text("MainWindowState", {{"visible", bool_text(v.visible)},
                                         {"minimized", bool_text(v.minimized)},
                                         {"focused", bool_text(v.focused)},
                                         {"on_active_space", maybe(v.on_active_space)},
                                         {"on_cursor_display", maybe(v.on_cursor_display)},
                                         {"her_page_shown", bool_text(v.her_page_shown)}});
}

std::string state_text(FrontStep v) {
  switch (v) {
    case FrontStep::nothing: return "Nothing";
    case FrontStep::order_in_again: return "OrderInAgain";
    case FrontStep::move_here: return "MoveHere";
    case FrontStep::opaque: return "Opaque";
  }
  return {};
}

// Two-valued enums use a condition instead of a switch: whatever is not the first value prints as
// the second, so a newly added enumerator would silently get the second word.
std::string state_text(ReopenPlan v) { return v == ReopenPlan::raise ? "Raise" : "Recreate"; }

std::string state_text(TapTarget v) {
  switch (v) {
    case TapTarget::main_page: return "MainPage";
    case TapTarget::popup: return "Popup";
    case TapTarget::summon: return "Summon";
  }
  return {};
}

std::string state_text(AppPlace v) { return v == AppPlace::elsewhere ? "Elsewhere" : "Inside"; }

std::string state_text(DeathPlan v) {
  switch (v) {
    case DeathPlan::reload: return "Reload";
    case DeathPlan::later: return "Later";
    case DeathPlan::give_up: return "GiveUp";
    case DeathPlan::ask: return "Ask";
  }
  return {};
}

// `project` is printed just for the two kinds that fill it in; the others are bare words.
std::string state_text(const DesignBridgeState& v) {
  switch (v.kind) {
    case DesignBridgeState::Kind::ready: return record_text("Ready", {{"project", quoted_state_text(v.project)}});
    case DesignBridgeState::Kind::missing: return record_text("Missing", {{"project", quoted_state_text(v.project)}});
    case DesignBridgeState::Kind::no_project: return "NoProject";
    case DesignBridgeState::Kind::no_program: return "NoProgram";
  }
  return {};
}

std::string state_text(TimerKind v) { return v == TimerKind::timer ? "Timer" : "Reminder"; }

// `secs` prints as "Some(300)" or "None", which tells a timer set by length from one without a
// length. `fires_at` stays a bare number.
std::string state_text(const SetSpec& v) {
  return record_text("SetSpec", {{"kind", state_text(v.kind)},
                                 {"label", quoted_state_text(v.label)},
                                 {"fires_at", std::to_string(v.fires_at)},
                                 {"secs", v.secs ? wrapped("Some", std::to_string(*v.secs)) : "None"}});
}

std::string state_text(const TimerAction& v) {
  switch (v.kind) {
    // The spec brings its own record name, so this nests as "Set(SetSpec { kind: Timer, ... })".
    case TimerAction::Kind::set: return wrapped("Set", state_text(v.spec));
    case TimerAction::Kind::check: return record_text("Check", {{"label", quoted_state_text(v.label)}});
    case TimerAction::Kind::cancel:
      // "kind: None" stands for a cancel that is not limited to timers or reminders.
      return record_text("Cancel", {{"label", quoted_state_text(v.label)},
                                    {"all", bool_text(v.all)},
                                    {"kind", v.timer_kind ? wrapped("Some", state_text(*v.timer_kind)) : "None"}});
  }
  return {};
}

std::string state_text(const Ringing& v) {
  return record_text("Ringing", {{"id", quoted_state_text(v.id)},
                                 {"label", quoted_state_text(v.label)},
                                 {"name", quoted_state_text(v.name)},
                                 {"fires_at", std::to_string(v.fires_at)}});
}

// All four sides use the fraction form, so a width of 400 prints as "400.0".
std::string state_text(const Rect& v) {
  return record_text("Rect", {{"x", state_number_text(v.x)},
                              {"y", state_number_text(v.y)},
                              {"width", state_number_text(v.width)},
                              {"height", state_number_text(v.height)}});
}

std::string state_text(SpotEdge v) { return v == SpotEdge::low ? "Low" : "High"; }

// The screen prints as a whole Rect record inside this one, so the offsets can be read against the
// screen they belong to.
std::string state_text(const PopupSpot& v) {
  return record_text("PopupSpot", {{"screen", state_text(v.screen)},
                                   {"h_edge", state_text(v.h_edge)},
                                   {"h_off", state_number_text(v.h_off)},
                                   {"v_edge", state_text(v.v_edge)},
                                   {"v_off", state_number_text(v.v_off)}});
}

// Rounds down to whole minutes. Zero and negative spans also count as "under a minute".
std::string human_duration(std::int64_t secs) {
  if (secs < 60) return "under a minute";
  const std::int64_t m = secs / 60;
  // 3599 seconds still give "59 min"; hours begin at exactly 3600.
  if (secs < 3600) return fmt::format("{} min", m);
  // 5400 seconds are m = 90, so h = 1 and r = 30: "1 h 30 min". 7230 seconds are m = 120, so r = 0
  // and the minutes are dropped: "2 h".
  const std::int64_t h = secs / 3600, r = m % 60;
  return r != 0 ? fmt::format("{} h {} min", h, r) : fmt::format("{} h", h);
}

// "/work/app//" is trimmed to "/work/app" and gives "app"; a name without a slash is its own last
// segment.
std::string repo_short_name(std::string_view repo) {
  std::string_view trimmed = repo;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // A path of slashes alone, such as "//", trims to nothing; the untrimmed path is then returned,
  // so the answer is empty just for an empty input.
  return std::string(last.empty() ? repo : last);
}

}  // namespace tamlix::core
