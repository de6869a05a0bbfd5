#include "turn/transcript_view.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "context/finish_batches.hpp"
#include "context/ledger.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

bool has_task_link(const std::vector<core::TurnLink>& links) {
  return std::any_of(links.begin(), links.end(), [](const core::TurnLink& l) { return l.kind == "task"; });
}

}  // namespace

Result<lists::AppendOutcome> append_transcript_line(const fs::path& path, std::uint64_t turn_id, std::string role,
                                                    std::string text, std::optional<lists::AskLink> ask,
                                                    std::vector<std::string> action_items,
                                                    std::vector<std::string> action_items_done,
                                                    std::vector<core::LedgerRef> ledger, std::int64_t ts) {
  if (role != "owner" && role != "dovrin")
    return fail(fmt::format("a turn's line is the owner's or hers (got {})", lists::quoted_role(role)));
  std::vector<core::LedgerRef> kept;
  if (role == "dovrin") {
    if (ledger.size() > 8) ledger.resize(8);
    kept = context::filter_ledger_refs(std::move(ledger));
  }
  lists::TurnLineInput in;
  in.role = std::move(role);
  in.text = std::move(text);
  in.origin = lists::LineOrigin::turn(turn_id);
  in.ask = std::move(ask);
  in.action_items = lists::clean_ref_ids(action_items);
  in.action_items_done = lists::clean_ref_ids(action_items_done);
  in.ledger = std::move(kept);
  in.ts = ts;
  return lists::append_transcript_turn(path, std::move(in));
}

void attach_crossed_notes(std::vector<core::Turn>& turns, const std::map<std::uint64_t, std::string>& notes) {
  if (notes.empty()) return;
  for (core::Turn& t : turns) {
    if (t.role != "dovrin" || !t.turn_id) continue;
    if (auto it = notes.find(*t.turn_id); it != notes.end()) t.crossed = it->second;
  }
}

void join_run_facts(std::vector<core::Turn>& turns, const fs::path& data_folder) {
  std::vector<std::uint64_t> hers;
  for (const core::Turn& t : turns)
    if (t.role == "dovrin" && t.turn_id) hers.push_back(*t.turn_id);
  if (!hers.empty()) {
    std::map<std::uint64_t, std::vector<core::TurnLink>> by_turn;
    for (const runs::RunMeta& meta : runs::list_run_records(data_folder)) {
      if (std::find(hers.begin(), hers.end(), meta.turn_id) == hers.end()) continue;
      // Links of a live run are never derived or cached.
      if (!meta.links && meta.status == "running") continue;
      std::vector<core::TurnLink> links = meta.links.value_or(std::vector<core::TurnLink>{});
      if (meta.report) {
        std::string name = fs::path(*meta.report).filename().string();
        if (name.size() > 2 && name.ends_with(".md") && !has_task_link(links))
          links.push_back(core::TurnLink{.kind = "task", .label = "the task", .target = "Log/Reports/" + name,
                                         .verb = "", .tool_id = ""});
      }
      by_turn[meta.turn_id] = std::move(links);
    }
    for (core::Turn& t : turns) {
      if (t.role != "dovrin" || !t.turn_id) continue;
      if (auto it = by_turn.find(*t.turn_id); it != by_turn.end()) t.links = it->second;
    }
  }
  const auto batches = context::read_finish_batches(data_folder);
  for (core::Turn& t : turns) {
    if (t.role != "dovrin") continue;
    auto batch = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.turn_id == t.id; });
    if (batch == batches.end()) continue;
    for (const std::string& name : batch->reports) {
      bool there = std::any_of(t.links.begin(), t.links.end(),
                               [&](const core::TurnLink& l) { return l.kind == "task" && l.target == name; });
      if (!there) t.links.push_back(context::report_task_link(name));
    }
  }
}

Result<std::vector<core::Turn>> read_transcript_view(const fs::path& data_folder, std::uint64_t limit) {
  auto lines = TAMLIX_TRY(lists::read_transcript_lines(data_folder / "transcript.jsonl", limit));
  attach_crossed_notes(lines, runs::crossed_notes_by_turn(data_folder));
  join_run_facts(lines, data_folder);
  return lines;
}

std::vector<std::string> scan_recent_turns(const fs::path& data_folder) {
  std::vector<std::string> texts;
  auto view = read_transcript_view(data_folder, 48);
  if (!view) return texts;
  for (const core::Turn& t : *view)
    if (t.role == "dovrin") texts.push_back(t.text);
  if (texts.size() > 16) texts.erase(texts.begin(), texts.end() - 16);
  return texts;
}

}  // namespace tamlix::turn
