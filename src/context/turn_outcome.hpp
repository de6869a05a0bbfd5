#pragma once
// The words of a turn's ending: the word of each way a turn ends, Dovrin's
// sentence for each failure, the notes added under a reply, and the small
// text routines the turn engine uses while it follows a run.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_agents.hpp"

namespace tamlix::context {

enum class TurnOutcome {
  ok,
  no_binary,
  no_voice,
  died,
  session_gone,
  credits_exhausted,
  not_authenticated,
  overloaded,
  timed_out,
  not_wired,
  cancelled,
  app_error,
};
TAMLIX_WORDS(TurnOutcome, {TurnOutcome::ok, "ok"}, {TurnOutcome::no_binary, "no-binary"},
             {TurnOutcome::no_voice, "no-voice"}, {TurnOutcome::died, "died"},
             {TurnOutcome::session_gone, "session-gone"}, {TurnOutcome::credits_exhausted, "credits-exhausted"},
             {TurnOutcome::not_authenticated, "not-authenticated"}, {TurnOutcome::overloaded, "overloaded"},
             {TurnOutcome::timed_out, "timed-out"}, {TurnOutcome::not_wired, "not-wired"},
             {TurnOutcome::cancelled, "cancelled"}, {TurnOutcome::app_error, "app-error"});

std::string_view outcome_word(TurnOutcome outcome);

// Her sentence for a failed turn, empty for ok. For no-binary and
// not-authenticated the detail is the failing brain's word ("viviro" when none).
// A stopped turn's words do not name the queue: see stopped_words.
std::string brain_failure_words(TurnOutcome outcome, const std::optional<std::string>& detail = std::nullopt);

// Her words for a turn stopped on the owner's say-so; the queue is named only
// when the turn had put work in it.
std::string stopped_words(bool work_queued);

// Whether anything is queued or running; the turn engine binds HQ, the data
// folder and the time.
using QueueOrRunAlive = std::function<bool()>;

// The note for a reply that says work is queued or under way when nothing is.
std::optional<std::string> queue_claim_words(std::string_view reply, bool report_turn, const QueueOrRunAlive& alive);

// The source line under an answer from a shared team agent, unless the reply
// both cites the source and names the team.
std::optional<std::string> source_footer(const core::SharedAgentAnswered* agent, std::string_view reply);
std::string version_commit_line(const core::SharedAgentAnswered& agent);

// The curly single quotes (U+2018, U+2019) as plain apostrophes, so the word
// lists match whichever a brain wrote.
std::string plain_apostrophes(std::string_view text);

// One item of the queue entry of the reply's action block.
struct QueueAction {
  std::string text;
  std::optional<std::string> project;
};
std::optional<QueueAction> queue_action_fields(const core::json::Json& item);

// The form in which a request is compared with the rows already queued.
std::string request_compare_form(std::string_view text);

// Line breaks as spaces; past `at_most` characters, cut with "…".
std::string line_break_clip(std::string_view text, std::size_t at_most);
// Trimmed; past 200 characters, cut with "…".
std::string short_clip(std::string_view text);
// Appends the line and a line feed when its cost fits the budget, which it then takes.
bool push_line_within_budget(std::size_t& budget, std::string& buffer, std::string_view line);
// True unless an assistant message of the stream holds a tool_use block.
bool stream_has_no_tool_use(std::string_view stream);

}  // namespace tamlix::context
