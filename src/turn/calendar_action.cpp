/*
 * Carries out the calendar part of a reply and gives one sentence about how it went.
 * calendar_action checks that the app is installed and the calendar readable, picks the operation
 * and hands over to create or move_or_delete. Both check their input first, then put the question
 * through allowed, and write only after a yes. A refusal, bad input or a failed write also comes
 * back as a sentence, so the caller has no separate error to handle.
 */
#include "turn/calendar_action.hpp"

#include <fmt/format.h>

#include "app_runtime/calendar_context.hpp"
#include "calendar/calendar.hpp"
#include "calendar/time_words.hpp"
#include "core/text.hpp"

namespace tamlix::turn {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCardText = "Dovrin wants to change your calendar. Nothing changes without your Allow.";

std::string didnt_change(std::string_view why) { return fmt::format("the calendar didn't change: {}", why); }

// An integer is taken as it stands and a string is read as local time. A missing key, null, a
// fraction or another type gives none, which callers treat as a time not given properly.
std::optional<std::int64_t> time_at(const core::json::Json& member, const char* key) {
  const auto it = member.find(key);
  if (it == member.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) return calendar::parse_local_time(it->get<std::string>());
  return std::nullopt;
}

// A value that isn't a string reads the same as a missing one: empty.
std::string text_at(const core::json::Json& member, const char* key) {
  const auto it = member.find(key);
  return it != member.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A given ask takes the question in place of tamlix_gate_ask, with the same wait. The strings are
// moved into the question, and the question into whichever of the two is called.
bool allowed(const GateAsker& ask, std::uint64_t turn_id, std::string action, std::string target, std::string detail) {
  guards::GateQuestion q;
  q.turn_id = turn_id;
  q.tool = "calendar";
  q.action = std::move(action);
  q.target = std::move(target);
  q.detail = std::move(detail);
  const guards::GateOutcome outcome =
      ask ? ask(std::move(q), guards::gate_wait_calendar) : guards::tamlix_gate_ask(std::move(q), guards::gate_wait_calendar);
  return guards::gate_outcome_allows(outcome);
}

std::string create(const fs::path& data_dir, const core::json::Json& member, std::uint64_t turn_id, const GateAsker& ask) {
  const auto start = time_at(member, "start");
  if (!start) return didnt_change("a start time like 2026-10-06T15:00");
  // Without an end the event lasts an hour: a start of 7200 gives an end of 10800. An end that is
  // there but can't be read is refused below, not replaced by this default.
  std::int64_t end = *start + 3600;
  if (member.contains("end")) {
    const auto given = time_at(member, "end");
    if (!given) return didnt_change("an end time");
    end = *given;
  }
  calendar::NewEvent e{.title = std::string(core::trim_text(text_at(member, "title"))), .location = std::nullopt,
                       .start = *start, .end = end, .all_day = false};
  // A value of the wrong type is passed over for these two, leaving a timed event without a
  // location.
  if (const auto it = member.find("all_day"); it != member.end() && it->is_boolean()) e.all_day = it->get<bool>();
  if (const auto it = member.find("location"); it != member.end() && it->is_string()) e.location = it->get<std::string>();
  if (auto span = calendar::check_event_span(e.start, e.end); !span) return didnt_change(span.error());
  if (e.title.empty()) return "a new event needs a title";
  // Made once, so the card he answers and the sentence after saving name the same time.
  const std::string when = calendar::event_time_range(e.start, e.end, e.all_day);
  if (!allowed(ask, turn_id, "add to your calendar", fmt::format("“{}”", e.title), fmt::format("{}\n{}", kCardText, when)))
    return fmt::format("you said no, so “{}” isn't on your calendar", e.title);
  auto saved = calendar::new_event_checked(data_dir, e);
  if (!saved) return didnt_change(saved.error());
  // Title and calendar name come from the saved event, not from the request; a calendar without a
  // name becomes "your calendar".
  return fmt::format("added “{}” to {}, {}", saved->title, saved->calendar.empty() ? "your calendar" : saved->calendar, when);
}

// Serves both operations because they find the event the same way. A move needs both start and
// end, with no default hour as in create; a delete doesn't read them.
std::string move_or_delete(const fs::path& data_dir, const core::json::Json& member, std::uint64_t turn_id,
                           const GateAsker& ask, std::int64_t now, bool move) {
  const std::string key(core::trim_text(text_at(member, "id")));
  if (key.empty()) return didnt_change("which event (its id)");
  std::optional<std::int64_t> start, end;
  if (move) {
    start = time_at(member, "start");
    if (!start) return didnt_change("a start time like 2026-10-06T15:00");
    end = time_at(member, "end");
    if (!end) return didnt_change("an end time");
    if (auto span = calendar::check_event_span(*start, *end); !span) return didnt_change(span.error());
  }
  // Looked up before the question, so the card shows the title and time the calendar really has,
  // not what the reply claims. The later calls use the id of the event found here.
  const auto found = calendar::find_calendar_event(data_dir, key, now);
  if (!found) return "that event isn't on your calendars any more";
  const std::string was = calendar::event_time_range(found->start, found->end, found->all_day);
  if (!move) {
    if (!allowed(ask, turn_id, "delete from your calendar", fmt::format("“{}”", found->title),
                 fmt::format("{}\n{}", kCardText, was)))
      return fmt::format("you said no, so “{}” is still on your calendar", found->title);
    if (auto removed = calendar::calendar_remove_event(data_dir, found->id); !removed) return didnt_change(removed.error());
    return fmt::format("deleted “{}” from your calendar", found->title);
  }
  const std::string to = calendar::event_time_range(*start, *end, found->all_day);
  if (!allowed(ask, turn_id, "move on your calendar", fmt::format("“{}”", found->title),
               fmt::format("{}\nfrom {}\nto {}", kCardText, was, to)))
    return fmt::format("you said no, so “{}” stays where it was", found->title);
  // The title and all-day mark are carried over from the event found; a title or all_day in the
  // member is not read for a move.
  auto moved = calendar::move_event_checked(data_dir, found->id, {found->title, std::nullopt, *start, *end, found->all_day});
  if (!moved) return didnt_change(moved.error());
  return fmt::format("moved “{}” to {}", found->title, to);
}

}  // namespace

std::string calendar_action(const fs::path& data_dir, const core::json::Json& member, std::uint64_t turn_id,
                            const GateAsker& ask, std::int64_t now) {
  if (!app_runtime::installed_calendar_app(data_dir)) return didnt_change("the Calendar app isn't installed");
  const calendar::CalendarAccess access = calendar::calendar_access_words(data_dir);
  if (!access.readable) return didnt_change(access.message);
  if (!member.is_object()) return didnt_change("a start time like 2026-10-06T15:00");
  const auto op_it = member.find("op");
  // A missing or null op means create. An op that isn't a string becomes empty text, matches no
  // operation and ends at the last line.
  const std::string op = op_it == member.end() || op_it->is_null() ? "create" : text_at(member, "op");
  if (op == "create") return create(data_dir, member, turn_id, ask);
  if (op == "move" || op == "delete") return move_or_delete(data_dir, member, turn_id, ask, now, op == "move");
  // op_it can be read here because a missing op has already gone to create. A non-string op is
  // shown as its JSON, so a 5 appears as “5”.
  return fmt::format("“{}” isn't something the calendar does", op_it->is_string() ? op : op_it->dump());
}

}  // namespace tamlix::turn
