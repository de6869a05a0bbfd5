/*
 * Finds, compares and stores the read mark. A setter first turns a line's id into a mark with
 * read_mark_for_line, then mark_read_from_phone compares it with the stored one and writes it only
 * if it is newer. That comparison and the write share one file lock. After a write, each function
 * registered through on_mark_moved is started on its own detached thread; the list of these
 * functions is the state shared in memory, guarded by its own mutex.
 */
#include "reports/read_marks.hpp"

#include <mutex>
#include <vector>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

fs::path mark_file(const fs::path& data_dir) { return data_dir / "read-mark.json"; }

struct MarkFollows {
  std::mutex lock;
  std::vector<std::function<void(const fs::path&)>> list;
};
// Created on first use and never freed, so the list stays usable while other statics are destroyed
// at exit.
MarkFollows& mark_follows() {
  static MarkFollows* follows = new MarkFollows;
  return *follows;
}

// Decimal digits only, and nothing that overflows the type; else 0.
template <class N>
N decimal_or_zero(std::string_view text) {
  if (text.empty()) return 0;
  N value = 0;
  const N most = static_cast<N>(~N{0});
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const N digit = static_cast<N>(c - '0');
    // Tests before multiplying, so value never wraps. For 64 bits the largest number ends in 5:
    // that last digit passes, but a 6 in its place lowers the bound by one and gives 0.
    if (value > (most - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// For example "t12-3" gives {12, 3} and "t12" gives {12, 0}, so the first sorts after the second.
// Comparing numbers puts "t10" after "t9", which comparing text would not.
std::pair<unsigned __int128, std::uint64_t> mark_id_key(std::string_view id) {
  while (id.starts_with('t')) id.remove_prefix(1);
  const std::size_t dash = id.find('-');
  const std::string_view first = id.substr(0, dash);
  const std::string_view second = dash == std::string_view::npos ? std::string_view() : id.substr(dash + 1);
  return {decimal_or_zero<unsigned __int128>(first), decimal_or_zero<std::uint64_t>(second)};
}

bool mark_is_newer(const core::read_mark::Mark& fresh, const core::read_mark::Mark& stored) {
  if (fresh.ts != stored.ts) return fresh.ts > stored.ts;
  return mark_id_key(fresh.id) > mark_id_key(stored.id);
}

Result<core::read_mark::Mark> read_mark_for_line(const fs::path& data_dir, std::string_view id, std::string_view by) {
  const std::string text = TAMLIX_TRY(core::read_file_or_empty(data_dir / "transcript.jsonl"));
  std::string_view rest = text;
  std::size_t looked = 0;
  // From the newest line back; lines that do not read are not counted.
  while (!rest.empty() && looked < kMarkableLines) {
    const std::size_t feed = rest.rfind('\n');
    std::string_view line = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A text that ends in a line break yields an empty piece first; blank pieces are passed over.
    if (core::trim_text(line).empty()) continue;
    auto turn = core::json::read_text<core::Turn>(line);
    if (!turn) continue;
    ++looked;
    // The time comes from the transcript and not from the caller, so marks are ordered by the
    // lines' own stamps.
    if (turn->id == id) return core::read_mark::Mark{turn->id, turn->ts, std::string(by)};
  }
  return fail("no such message");
}

std::optional<core::read_mark::Mark> read_marks(const fs::path& data_dir) {
  auto text = core::read_file_or_empty(mark_file(data_dir));
  if (!text || core::trim_text(*text).empty()) return std::nullopt;
  auto mark = core::json::read_text<core::read_mark::Mark>(*text);
  if (!mark) return std::nullopt;
  return std::move(*mark);
}

void on_mark_moved(std::function<void(const fs::path& data_dir)> follow) {
  std::lock_guard hold(mark_follows().lock);
  mark_follows().list.push_back(std::move(follow));
}

// Serves both setters, as read_mark_set calls it too. An equal mark is not newer, so setting the
// same line twice writes nothing and starts no follow.
Result<MarkInForce> mark_read_from_phone(const fs::path& data_dir, const core::read_mark::Mark& mark) {
  const fs::path file = mark_file(data_dir);
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  // Read under the lock, so no setter can store a newer mark between this comparison and the
  // write. An unreadable stored mark counts as none and is replaced.
  if (auto stored = read_marks(data_dir); stored && !mark_is_newer(mark, *stored))
    return MarkInForce{std::move(*stored), false};
  // Written before the follows start, so they find the new mark in the file.
  TAMLIX_TRY(core::write_file_atomic(file, core::write_read_mark_json(mark)));
  std::vector<std::function<void(const fs::path&)>> follows;
  {
    // Copied so that the list's mutex is free again before the threads start. A thread that cannot
    // start is only logged, as the mark is already stored.
    std::lock_guard hold(mark_follows().lock);
    follows = mark_follows().list;
  }
  for (auto& follow : follows)
    if (auto started = core::start_detached("read-mark-follow", [follow, data_dir] { follow(data_dir); }); !started)
      core::debug_linef("read mark: what follows it could not start ({})", started.error());
  return MarkInForce{mark, true};
}

Result<core::read_mark::Mark> read_mark_set(const ReadMarkSetArgs& args) {
  const fs::path data_dir = TAMLIX_TRY(core::app_config_dir());
  const core::read_mark::Mark mark = TAMLIX_TRY(read_mark_for_line(data_dir, args.id, "mac"));
  return TAMLIX_TRY(mark_read_from_phone(data_dir, mark)).mark;
}

}  // namespace tamlix::reports
