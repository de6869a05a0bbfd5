/*
 * Keeps the store checks' findings in one JSON file and answers questions from it. Readers load
 * the file anew on each call without taking a lock, and see an empty state when it can't be used.
 * Writers go through update_stores_state, which takes the process lock, then the file lock, and
 * reads, changes and saves under both.
 */
#include "store/stores_state.hpp"

#include <algorithm>
#include <mutex>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
namespace {

// Recursive because a thread that holds it through hold_stores_state may call update_stores_state,
// which locks it again; a plain mutex would deadlock there.
std::recursive_mutex state_lock;

// The caller holds both locks.
void save_unlocked(const fs::path& data_dir, const State& state) {
  const fs::path file = store_index_path(data_dir);
  // A file that failed to read or parse was loaded as an empty state, so writing over it would
  // lose its content. It is moved aside first.
  if (auto text = core::read_regular_file(file); !text || (*text && !core::json::read_text<State>(**text))) {
    auto aside = core::keep_aside(file);
    core::debug_linef("store: {} did not read; kept as {}", core::path_text(file),
                      aside ? core::path_text(*aside) : aside.error());
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (auto written = core::write_file_atomic(file, core::json::write_pretty(state)); !written)
    core::debug_linef("store: the stores state was not saved: {}", written.error());
}

}  // namespace

std::filesystem::path store_index_path(const std::filesystem::path& data_dir) {
  return data_dir / "apps" / "store-index.json";
}

State store_sources_state(const std::filesystem::path& data_dir) {
  auto text = core::read_text_or_error(store_index_path(data_dir));
  if (!text) return {};
  auto state = core::json::read_text<State>(*text);
  return state ? std::move(*state) : State{};
}

std::unique_lock<std::recursive_mutex> hold_stores_state() { return std::unique_lock(state_lock); }

State update_stores_state(const fs::path& data_dir, const std::function<bool(State&)>& change) {
  std::lock_guard<std::recursive_mutex> held(state_lock);
  std::error_code ec;
  fs::create_directories(store_index_path(data_dir).parent_path(), ec);
  auto lock = core::with_file_lock(store_index_path(data_dir));
  State state = store_sources_state(data_dir);
  // Without the file lock the change is not run at all, and the caller gets the state as read.
  if (!lock) {
    core::debug_linef("store: the stores state was not saved: {}", lock.error());
    return state;
  }
  // Returning false skips the save, but edits already made to the state still reach the caller.
  if (change(state)) save_unlocked(data_dir, state);
  return state;
}

std::vector<std::string> company_keys(std::string_view lines, std::string_view org) {
  std::vector<std::string> out;
  for (std::string_view entry : core::split_runs(lines, [](char32_t c) { return c == ';' || c == '\n'; })) {
    const std::size_t bar = entry.find('|');
    if (bar == std::string_view::npos || core::trim_text(entry.substr(0, bar)) != org) continue;
    std::string value = core::ascii_lower(core::trim_text(entry.substr(bar + 1)));
    // Entries of another length or with other characters are skipped without an error, and the
    // rest still count.
    if (value.size() != 64) continue;
    if (std::all_of(value.begin(), value.end(), [](char c) { return core::is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }))
      out.push_back(std::move(value));
  }
  return out;
}

std::optional<std::string> store_turned_off(const fs::path& data_dir, std::string_view app_id, std::uint64_t build) {
  for (const Revoked& r : store_sources_state(data_dir).revoked) {
    if (r.id != app_id) continue;
    // No builds list matches every build. With builds 3 and 4 listed, build 5 goes on to later
    // entries for the same app, so one app may have several.
    if (!r.builds || std::find(r.builds->begin(), r.builds->end(), build) != r.builds->end()) return r.reason;
  }
  return std::nullopt;
}

std::optional<std::string> key_revoked(const std::filesystem::path& data_dir, std::string_view key_id) {
  for (const RevokedKey& key : store_sources_state(data_dir).revoked_keys)
    if (key.key_id == key_id) return key.reason;
  return std::nullopt;
}

}  // namespace tamlix::store
