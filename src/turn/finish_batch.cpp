#include "turn/finish_batch.hpp"

#include <algorithm>
#include <chrono>
#include <deque>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/finish_batches.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "lists/transcript.hpp"
#include "popup_voice/pops.hpp"
#include "reports/report_file.hpp"
#include "turn/announcement.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

// The waiting list; every reader and writer holds context::held_finishes_lock().
std::deque<PendingFinish>& waiting() {
  static std::deque<PendingFinish> list;
  return list;
}

// The batch being announced: saved with the waiting list until its line is
// written, so a quit in between loses nothing.
std::vector<PendingFinish>& in_flight() {
  static std::vector<PendingFinish> list;
  return list;
}

fs::path pending_file(const fs::path& data_folder) { return data_folder / std::string(kPendingFinishesFile); }

// Called with the lock held. A failed save only costs the list's survival of
// a restart, so it is logged.
void save_locked(const fs::path& data_folder) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  std::vector<PendingFinish> all(in_flight());
  all.insert(all.end(), waiting().begin(), waiting().end());
  for (const auto& f : all)
    array.push_back(nlohmann::ordered_json{{"report", f.report}, {"team", f.team}, {"summary", f.summary}, {"at", f.at}});
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (auto written = core::write_file_atomic(pending_file(data_folder), array.dump()); !written)
    core::debug_linef("could not save {}: {}", kPendingFinishesFile, written.error());
}

std::vector<PendingFinish> read_saved(const fs::path& data_folder) {
  auto text = core::read_file_or_empty(pending_file(data_folder));
  if (!text || text->empty()) return {};
  auto parsed = core::json::parse_text(*text).value_or(core::json::Json());
  if (!parsed.is_array()) return {};
  std::vector<PendingFinish> out;
  for (const auto& e : parsed) {
    if (!e.is_object()) continue;
    auto text_of = [&](const char* key) {
      auto it = e.find(key);
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    PendingFinish f{text_of("report"), text_of("team"), text_of("summary"), 0};
    if (auto it = e.find("at"); it != e.end() && it->is_number_integer()) f.at = it->get<std::int64_t>();
    if (!f.report.empty()) out.push_back(std::move(f));
  }
  return out;
}

bool& restored() {
  static bool done = false;
  return done;
}

bool waiting_has(std::string_view report);

// Once per process, before the list is first changed: what a previous run
// left waiting comes back, so that no save replaces it unread.
void restore_locked(const fs::path& data_folder) {
  if (restored()) return;
  restored() = true;
  for (auto& f : read_saved(data_folder))
    if (!waiting_has(f.report)) waiting().push_back(std::move(f));
}

bool waiting_has(std::string_view report) {
  return std::any_of(waiting().begin(), waiting().end(), [&](const PendingFinish& f) { return f.report == report; });
}

std::string count_word(std::size_t n) { return n == 2 ? "two" : n == 3 ? "three" : std::to_string(n); }

void record_batch(const fs::path& data_folder, const std::string& turn_id, const std::vector<PendingFinish>& taken) {
  auto batches = context::read_finish_batches(data_folder);
  context::FinishBatch batch{turn_id, {}};
  for (const auto& f : taken) batch.reports.push_back(f.report);
  batches.push_back(std::move(batch));
  if (batches.size() > BATCH_KEEP) batches.erase(batches.begin(), batches.end() - BATCH_KEEP);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& b : batches) array.push_back(nlohmann::ordered_json::array({b.turn_id, b.reports}));
  // A failed write only loses the links after a relaunch; the batch is out.
  (void)core::write_file_atomic(data_folder / std::string(context::kFinishBatchesFile), array.dump());
}

}  // namespace

bool add_pending_finish(const fs::path& data_folder, PendingFinish finish) {
  auto lock = context::held_finishes_lock();
  restore_locked(data_folder);
  if (waiting_has(finish.report)) return false;
  waiting().push_back(std::move(finish));
  save_locked(data_folder);
  return true;
}

std::vector<PendingFinish> pending_finishes() {
  auto lock = context::held_finishes_lock();
  return {waiting().begin(), waiting().end()};
}

void restore_pending_finishes(const fs::path& data_folder) {
  auto lock = context::held_finishes_lock();
  restore_locked(data_folder);
}

void forget_pending_finishes() {
  auto lock = context::held_finishes_lock();
  waiting().clear();
  in_flight().clear();
  restored() = false;
}

std::string batch_head(std::size_t n) {
  if (n == 1) return "One thing finished while you were busy:";
  return fmt::format("These {} are done:", count_word(n));
}

std::string batch_bullet(const PendingFinish& finish) {
  const std::string team = finish.team.empty() ? std::string("the team") : split_team_key(finish.team);
  std::string summary(core::trim_text(finish.summary));
  if (summary.empty()) summary = "finished";
  else {
    std::size_t at = 0, count = 0;
    while (at < summary.size() && count < BATCH_SUMMARY_CHARS) {
      (void)core::next_utf8_char(summary, at);
      ++count;
    }
    if (at < summary.size()) summary = std::string(core::trim_text(summary.substr(0, at))) + "\u2026";
  }
  return fmt::format("- **{}**: {}", team, summary);
}

std::string batch_text(const std::vector<PendingFinish>& finishes) {
  std::string bullets;
  for (const auto& f : finishes) {
    if (!bullets.empty()) bullets += '\n';
    bullets += batch_bullet(f);
  }
  return fmt::format("{}\n\n{}\n\nOpen any of them below to try it, keep it or read the log.", batch_head(finishes.size()),
                     bullets);
}

bool finish_batch_tick(const fs::path& data_folder, std::int64_t now, const std::function<void()>& pop_up) {
  std::vector<PendingFinish> taken;
  {
    auto lock = context::held_finishes_lock();
    restore_locked(data_folder);
    auto& list = waiting();
    if (list.empty()) return false;
    const auto [oldest, newest] = std::minmax_element(
        list.begin(), list.end(), [](const PendingFinish& a, const PendingFinish& b) { return a.at < b.at; });
    if (now - oldest->at < BATCH_MAX_WAIT_SECS && now - newest->at < BATCH_QUIET_SECS) return false;
    taken.assign(list.begin(), list.end());
    list.clear();
    in_flight() = taken;
  }
  auto appended = turn::append_turn_now(data_folder, "dovrin", batch_text(taken));
  if (!appended) {
    core::debug_line(fmt::format("finish batch could not be written ({}); held again", appended.error()));
    auto lock = context::held_finishes_lock();
    in_flight().clear();
    for (auto& f : taken)
      if (!waiting_has(f.report)) waiting().push_back(std::move(f));
    save_locked(data_folder);
    return false;
  }
  {
    auto lock = context::held_finishes_lock();
    in_flight().clear();
    save_locked(data_folder);
  }
  core::Turn line = appended->turn;
  record_batch(data_folder, line.id, taken);
  line.links.clear();
  for (const auto& f : taken) line.links.push_back(context::report_task_link(f.report));
  emit_transcript_appended(line);
  if (pop_up) pop_up();
  core::debug_line(fmt::format("finish batch sent: {} report(s), turn {}", taken.size(), line.id));
  return true;
}

void run_finish_batches(const fs::path& data_folder) {
  restore_pending_finishes(data_folder);
  while (core::sleep_unless_quitting(std::chrono::seconds(BATCH_TICK_SECS))) {
    try {
      finish_batch_tick(data_folder, core::unix_now_secs(), popup_voice::pop_for_reply);
    } catch (const std::exception& e) {
      core::debug_linef("finish batch failed: {}", e.what());
    }
  }
}

}  // namespace tamlix::turn
