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
  (ask_id, req),
  (by, req),
  (at, opt),
  (later_status, opt),
  (ask_state, opt));

// A dispatched row's place among the runs waiting for the same repository.
struct QueueWait {
  std::string repo;
  std::uint32_t place = 0;  // 1 starts next
  std::uint32_t line_len = 0;
};
TAMLIX_RECORD(QueueWait,
  (repo, req),
  (place, req),
  (line_len, req));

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
  (kind, req),
  (label, req),
  (why, req),
  (ask_id, opt | omit_empty),
  (ask_text, opt | omit_empty),
  (ask_report, opt | omit_empty),
  (more_asks, def | omit_empty));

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
  (text, req),
  (status, req),
  (added, opt),
  (team, opt),
  (session, opt),
  (report, opt),
  (kind, opt),
  (to, opt),
  (re, opt),
  (answers, opt),
  (project, opt),
  (dismissed, opt),
  (routine, opt),
  (reason, opt),
  (todo, opt),
  (superseded, opt),
  (hand_ticked, req),
  (done_check, opt),
  (landed_report, opt | omit_empty),
  (run, opt | omit_empty),
  (waiting, opt | omit_empty),
  (hold, opt | omit_empty),
  (title, opt | omit_empty),
  (work_kind, opt | omit_empty),
  (points, def | omit_empty));

}  // namespace tamlix::core
