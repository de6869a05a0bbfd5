/*
 * Puts queued requests that failed on a usage limit back to "queued" after the first brain in the
 * settings has changed. follow_brain_switch installs the function that a settings save calls; it
 * tells the pages about the new brain, then runs switch_brain_requeue. That pass loads the
 * settings, the queue and the drain runs, and lets usage_limit_switch judge the rows one by one.
 * What lasts between passes is the key file in the data folder, read before the rows are judged
 * and rewritten after them.
 */
#include "turn/brain_switch.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brain_setup/auth.hpp"
#include "brains/engines.hpp"
#include "brains/failure_texts.hpp"
#include "runs/drain_runs.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/settings_commands.hpp"
#include "core/text.hpp"
#include "guards/brain_cli.hpp"
#include "lists/queue.hpp"
#include "lists/queue_change.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

// Counted from the row's added stamp, not from when it failed. An age of exactly 172800 seconds
// still passes.
constexpr std::int64_t kWindowSecs = 48 * 3600;
constexpr std::size_t kKeptKeys = 300;
constexpr const char* kKeysFile = "brain-switch-requeued.txt";

// A missing or unreadable file gives an empty list. Blank lines are skipped, a trailing carriage
// return is cut and a last line without a newline still counts, so "a\r\n\nb" gives "a" and "b".
// File order is kept, because the trimming in switch_brain_requeue relies on the oldest key being
// first.
std::vector<std::string> key_lines(const fs::path& data_dir) {
  std::vector<std::string> keys;
  std::string text = core::read_file_or_empty(data_dir / kKeysFile).value_or(std::string());
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) keys.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return keys;
}

// An engine word that no engine row knows counts as viviro.
core::Brain brain_of_engine(std::string_view engine) {
  const brains::BrainEngine* row = brains::engine_of_kit_word(engine);
  return row ? row->brain : core::Brain::viviro;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

std::string requeue_key(const core::QueueItem& row) { return row.added.value_or("") + "|" + row.text; }

// The runs are read once, here, and the shared pointer lets copies of the returned function use
// that one list. Runs recorded later are not seen, so a new function is made for each pass.
RowBrain row_brain_from_runs(const fs::path& data_dir) {
  auto runs = std::make_shared<std::vector<runs::DrainRun>>(runs::read_drain_runs(data_dir));
  return [runs](const core::QueueItem& row) {
    // Searched from the back, so with several runs of one row the last in the list decides. Text
    // and added stamp must both match, since the same request can be queued twice.
    for (auto it = runs->rbegin(); it != runs->rend(); ++it)
      if (it->second.text == row.text && it->second.added == row.added)
        return brain_of_engine(runs::session_engine(it->first));
    // Reached when no run matches. The reason is put in lower case, so a mark must be lower case
    // to be found; the first engine in table order with a matching mark wins.
    const std::string reason = core::lower_text(row.reason.value_or(""));
    for (const brains::BrainEngine& engine : brains::brain_engines())
      for (std::string_view mark : engine.reason_marks)
        if (contains(reason, mark)) return engine.brain;
    return core::Brain::viviro;
  };
}

// The presence checks on added and reason come before the lines that read them. worked_by must
// hold a function, as calling an empty std::function throws, and it comes late because it may
// search the whole run list.
bool usage_limit_switch(const SwitchFilter& filter, const core::QueueItem& row) {
  if (row.status != "failed") return false;
  if (row.dismissed || row.routine) return false;
  if (row.kind && *row.kind == "reply") return false;
  if (!row.added) return false;
  auto added = core::parse_utc_stamp(*row.added);
  if (!added || filter.now - *added > kWindowSecs) return false;
  if (!row.reason) return false;
  std::string reason = core::lower_text(*row.reason);
  if (!brains::is_usage_limit_failure(reason) && !contains(reason, "usage ran out")) return false;
  if (filter.worked_by(row) == filter.to) return false;
  return !filter.known.contains(requeue_key(row));
}

// previous is the brain before the save. A brain setting that can't be parsed counts as viviro,
// here and in follow_brain_switch, so both agree on whether anything changed.
void switch_brain_requeue(const fs::path& data_dir, const fs::path& home, core::Brain previous) {
  auto settings = core::load_settings(data_dir, home);
  core::Brain to = core::parse_brain_kind(settings.brain).value_or(core::Brain::viviro);
  if (to == previous) return;
  // The rows go again through the kit, which runs only the brains it has an engine word for.
  if (brains::brain_engine(to).kit_engine.empty()) return;
  fs::path hq = settings.hq_root;
  std::error_code ec;
  if (settings.hq_root.empty() || !fs::is_directory(hq, ec) || core::is_demo_instance()) return;
  std::string to_name(core::brain_name(to));
  if (!guards::find_brain_cli(to, home, core::current_providers(settings).binaries)) {
    core::debug_linef("brain switch: {} is not installed here; stopped rows left as they are", to_name);
    return;
  }

  SwitchFilter filter;
  filter.now = core::unix_now_secs();
  filter.to = to;
  filter.worked_by = row_brain_from_runs(data_dir);
  // A queue that can't be read counts as empty: no row changes and the key file is left alone.
  auto rows = lists::read_queue(hq, 0, true).value_or(std::vector<core::QueueItem>{});
  // The reader gives the newest first; the switch goes in queue order.
  std::reverse(rows.begin(), rows.end());
  for (auto& key : key_lines(data_dir)) filter.known.insert(std::move(key));

  std::vector<std::string> new_keys;
  std::vector<std::string> sent;
  for (const auto& row : rows) {
    if (!usage_limit_switch(filter, row)) continue;
    // Noted before the status change is tried, so a row whose change fails is also kept from going
    // again at a later switch.
    new_keys.push_back(requeue_key(row));
    auto said = lists::set_row_status(hq, row.text, row.added, "queued");
    if (!said) {
      core::debug_linef("could not send again on {} ({}): {}", to_name, said.error(), row.text);
      continue;
    }
    core::debug_linef("SENT AGAIN on {} (his brain switch; it stopped when its brain ran out of usage; {}): {}", to_name,
                      *said, row.text);
    sent.push_back(row.text);
  }
  if (!new_keys.empty()) {
    // Read again from the file because filter.known is a sorted set and has lost the order in
    // which keys were added.
    auto keys = key_lines(data_dir);
    keys.insert(keys.end(), new_keys.begin(), new_keys.end());
    // Drops from the front, where the oldest keys are: 299 stored and 3 new make 302, so the first
    // 2 go.
    if (keys.size() > kKeptKeys) keys.erase(keys.begin(), keys.end() - kKeptKeys);
    std::string text;
    for (const auto& k : keys) text += k + "\n";
    (void)core::write_file_atomic(data_dir / kKeysFile, text);
  }
  core::debug_linef("brain switch: {} -> {}: {} stopped row(s) sent again", core::brain_name(previous), to_name,
                    sent.size());
  // Pages get the event only when at least one row really went back; rows whose status change
  // failed are not in the list.
  if (!sent.empty()) {
    nlohmann::ordered_json payload = {{"to", to_name}, {"rows", sent}};
    (void)core::emit("tamlix://brain-switch-sent-again", payload);
  }
}

void follow_brain_switch() {
  core::fill_settings_appliers([](core::SettingsAppliers& a) {
    a.brain_switch = [](const fs::path& data_dir, const fs::path& home, core::Brain previous) {
      // The banner over her composer speaks of her first brain: the pages
      // hear at once which brain that is now and what stands in its way.
      const core::Settings settings = core::load_settings(data_dir, home);
      // Sent before the requeue, which can return early, for example when the new brain isn't
      // installed; the pages must hear of the change in that case too.
      if (core::parse_brain_kind(settings.brain).value_or(core::Brain::viviro) != previous)
        brain_setup::emit_auth_changed(data_dir, home, "brain-switch", std::nullopt, true);
      switch_brain_requeue(data_dir, home, previous);
    };
  });
}

}  // namespace tamlix::turn
