#pragma once
// The rows of QUEUE.md and QUEUE-DONE.md as read_queue and read_queue_done
// answer them (an array written compact through reply_json).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_todo.hpp"  // CardState

namespace tamlix::core {

// A row whose ask was settled later, so that it waits on nothing.
struct Superseded {
  std::string ask_id;
  std::string by;  // "later-answer" or "ask-settled"
  std::optional<std::string> at;
  std::optional<std::string> later_status;
  std::optional<std::string> ask_state;
};
TAMLIX_RECORD(Superseded,
  field("ask_id", &R::ask_id, req),
  field("by", &R::by, req),
  field("at", &R::at, opt),
  field("later_status", &R::later_status, opt),
  field("ask_state", &R::ask_state, opt));

// A dispatched row's place among the runs waiting for the same repository.
struct QueueWait {
  std::string repo;
  std::uint32_t place = 0;  // 1 starts next
  std::uint32_t line_len = 0;
};
TAMLIX_RECORD(QueueWait,
  field("repo", &R::repo, req),
  field("place", &R::place, req),
  field("line_len", &R::line_len, req));

// What a row HQ stopped moving really waits on.
struct QueueHold {
  std::string kind;  // "decision", "unchecked" or "held"
  std::string label;
  std::string why;
  std::optional<std::string> ask_id;
  std::optional<std::string> ask_text;
  std::optional<std::string> ask_report;
  std::uint64_t more_asks = 0;  // more Decisions from the same report
};
TAMLIX_RECORD(QueueHold,
  field("kind", &R::kind, req),
  field("label", &R::label, req),
  field("why", &R::why, req),
  field("ask_id", &R::ask_id, opt | omit_empty),
  field("ask_text", &R::ask_text, opt | omit_empty),
  field("ask_report", &R::ask_report, opt | omit_empty),
  field("more_asks", &R::more_asks, def | omit_empty));

// One row: its own keys always (null when the row lacks one), the states
// worked out from HQ only when there are any.
struct QueueItem {
  std::string text;
  std::string status;
  std::optional<std::string> added;
  std::optional<std::string> team;
  std::optional<std::string> session;
  std::optional<std::string> report;
  std::optional<std::string> kind;
  std::optional<std::string> to;
  std::optional<std::string> re;
  std::optional<std::string> answers;
  std::optional<std::string> project;
  std::optional<std::string> dismissed;
  std::optional<std::string> routine;
  std::optional<std::string> reason;
  std::optional<std::string> todo;
  std::optional<Superseded> superseded;
  bool hand_ticked = false;  // ticked by hand in the file, which does not make it done
  std::optional<std::string> done_check;
  std::optional<std::string> landed_report;
  std::optional<CardState> run;
  std::optional<QueueWait> waiting;
  std::optional<QueueHold> hold;
  std::optional<std::string> title;
  std::optional<std::string> work_kind;
  std::vector<std::string> points;
};
TAMLIX_RECORD(QueueItem,
  field("text", &R::text, req),
  field("status", &R::status, req),
  field("added", &R::added, opt),
  field("team", &R::team, opt),
  field("session", &R::session, opt),
  field("report", &R::report, opt),
  field("kind", &R::kind, opt),
  field("to", &R::to, opt),
  field("re", &R::re, opt),
  field("answers", &R::answers, opt),
  field("project", &R::project, opt),
  field("dismissed", &R::dismissed, opt),
  field("routine", &R::routine, opt),
  field("reason", &R::reason, opt),
  field("todo", &R::todo, opt),
  field("superseded", &R::superseded, opt),
  field("hand_ticked", &R::hand_ticked, req),
  field("done_check", &R::done_check, opt),
  field("landed_report", &R::landed_report, opt | omit_empty),
  field("run", &R::run, opt | omit_empty),
  field("waiting", &R::waiting, opt | omit_empty),
  field("hold", &R::hold, opt | omit_empty),
  field("title", &R::title, opt | omit_empty),
  field("work_kind", &R::work_kind, opt | omit_empty),
  field("points", &R::points, def | omit_empty));

}  // namespace tamlix::core
