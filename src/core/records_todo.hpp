#pragma once
// Action items, landed reports, work-board states and moves of the HQ folder
// as the pages (and hq-moved.json) receive them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::core {

// One line of the owner's TODO.md as its reader understands it.
struct TodoItem {
  std::optional<bool> checked;  // none for a line that is not a checkbox line
  std::string text;
  std::optional<std::string> project;
  std::optional<std::string> due;
  bool decision = false;  // a "!decision" line
  std::string raw;        // the whole line as in the file
  std::optional<std::string> id;
  std::string by = "owner";  // or "dovrin" for a line the assistant added
  std::optional<std::string> added;
  std::optional<std::string> done_at;
  std::optional<std::string> via;  // "report" or "chat"
  std::optional<std::string> report;
  std::optional<std::string> ask;
  std::optional<std::string> queue_key;
  std::optional<std::string> qa;        // the finished request this item is for trying
  std::optional<std::string> qa_words;  // that request's words
  bool action = false;                  // a checkbox line that is not a decision
};
TAMLIX_RECORD(TodoItem,
  (checked, opt),
  (text, req),
  (project, opt),
  (due, opt),
  (decision, req),
  (raw, req),
  (id, opt),
  (by, req),
  (added, opt),
  (done_at, opt),
  (via, opt),
  (report, opt),
  (ask, opt),
  (queue_key, opt),
  (qa, opt | omit_empty),
  (qa_words, opt | omit_empty),
  (action, req));

// A Decision the owner overruled with what he said.
struct OverruledAsk {
  std::string ask;
  std::int64_t at = 0;
  std::string said;
};
TAMLIX_RECORD(OverruledAsk,
  (ask, req),
  (at, req),
  (said, req));

// A report that landed, as the popup keeps it until seen.
struct ReportConclusion {
  std::string team;
  std::string worker;
  std::string report_path;
  std::string conclusion;
  std::vector<std::string> needs_owner;
  std::int64_t at = 0;
  std::vector<OverruledAsk> overruled;
};
TAMLIX_RECORD(ReportConclusion,
  (team, req),
  (worker, req),
  (report_path, req),
  (conclusion, req),
  (needs_owner, req),
  (at, req),
  (overruled, def | omit_empty));

// The state of a work board row.
enum class CardState { working, paused, stalled, finishing, waiting, merging, checking, held, died, done, idle };
TAMLIX_WORDS(CardState,
  {CardState::working, "working"}, {CardState::paused, "paused"}, {CardState::stalled, "stalled"},
  {CardState::finishing, "finishing"}, {CardState::waiting, "waiting"}, {CardState::merging, "merging"},
  {CardState::checking, "checking"}, {CardState::held, "held"}, {CardState::died, "died"},
  {CardState::done, "done"}, {CardState::idle, "idle"});

enum class HqMovePhase { copying, checking, done, failed };
TAMLIX_WORDS(HqMovePhase,
  {HqMovePhase::copying, "copying"}, {HqMovePhase::checking, "checking"}, {HqMovePhase::done, "done"},
  {HqMovePhase::failed, "failed"});

// The progress of a running or finished move of the HQ folder.
struct HqMoveProgress {
  HqMovePhase phase = HqMovePhase::copying;
  std::uint64_t files = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bytes_total = 0;
  std::string message;             // the result when done, the reason when failed
  std::optional<std::string> old;  // the old folder while a copy of HQ is still there
  std::vector<std::string> unreadable;
  std::string to;
};
TAMLIX_RECORD(HqMoveProgress,
  (phase, req),
  (files, req),
  (files_total, req),
  (bytes, req),
  (bytes_total, req),
  (message, req),
  (old, opt),
  (unreadable, req),
  (to, req));

// The last finished move of HQ (hq-moved.json, written indented).
struct Moved {
  std::string from;
  std::string to;
  std::int64_t at = 0;  // Unix seconds
  bool old_left = false;
  std::vector<std::string> left;  // could not be read and stayed only in the old folder
};
TAMLIX_RECORD(Moved,
  (from, req),
  (to, req),
  (at, req),
  (old_left, req),
  (left, def | omit_empty));

}  // namespace tamlix::core
