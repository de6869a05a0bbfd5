/*
 * Keeps the timers in one JSON file. Readers load it without a lock, while a writer passes a
 * callback that edits the parsed store between a locked read and an atomic replace. Both paths
 * share one parser, which tells an empty store from unreadable text. On unreadable text a reader
 * carries on with an empty store, and a writer sets the file aside first.
 */
#include "timers/timer_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::timers {

namespace fs = std::filesystem;

namespace {

// Why the text does not read as a store; none for a store (an empty text is one).
std::optional<std::string> unreadable_reason(std::string_view text, TimersFile& out) {
  if (core::trim_text(text).empty()) {
    out = {};
    return std::nullopt;
  }
  auto read = core::json::read_text<TimersFile>(text);
  if (!read) return read.error();
  out = std::move(*read);
  return std::nullopt;
}

}  // namespace

fs::path timers_path(const fs::path& data_dir) { return data_dir / "timers.json"; }

TimersFile read_timers(std::string_view text) {
  TimersFile out;
  if (auto why = unreadable_reason(text, out)) {
    core::debug_linef("timers.json unreadable ({}); starting empty", *why);
    return {};
  }
  return out;
}

Result<std::string> write_timers(const TimersFile& file) { return core::json::write_pretty(file); }

TimersFile load_timers(const fs::path& data_dir) {
  auto text = core::read_text_or_error(timers_path(data_dir));
  return read_timers(text ? *text : std::string());
}

Result<void> change_timer_file(const fs::path& data_dir, const std::function<Result<void>(TimersFile& file)>& change) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", data_dir.string(), core::os_error_text(ec.value())));
  const fs::path path = timers_path(data_dir);
  auto lock = TAMLIX_TRY(core::with_file_lock(path));
  // Read only once the lock is held, so the change builds on the rows the last writer left.
  const std::string text = TAMLIX_TRY(core::read_text_or_error(path));
  TimersFile file;
  if (auto why = unreadable_reason(text, file)) {
    core::debug_linef("timers.json unreadable ({}); starting empty", *why);
    // What the owner had stays beside the file instead of being written over.
    auto aside = TAMLIX_TRY(core::keep_aside(path));
    core::debug_linef("timers: the unreadable file was kept as {}", aside.string());
    file = {};
  }
  TAMLIX_TRY(change(file));
  const std::string written = TAMLIX_TRY(write_timers(file));
  return core::write_file_atomic(path, written);
}

std::uint64_t give_timer_id(TimersFile& file) {
  // Scanning the rows as well keeps ids unique when next_id lags behind: with next_id 4 and a
  // stored id 7, the new id is 8.
  std::uint64_t top = file.next_id;
  for (const Timer& t : file.timers) top = std::max(top, t.id);
  file.next_id = top + 1;
  return file.next_id;
}

// The clock is not consulted: a timer past its time still counts down until fired_at is set.
bool counting_down(const Timer& t) { return !t.fired_at && !t.cancelled_at; }

bool is_ringing(const Timer& t, std::int64_t now) {
  // The window runs from the planned time, not from fired_at, and excludes its end: 899 seconds
  // after fires_at still rings, 900 does not.
  return t.kind == TimerKind::timer && t.fired_at && !t.stopped_at && !t.cancelled_at && now - t.fires_at < ring_secs;
}

}  // namespace tamlix::timers
