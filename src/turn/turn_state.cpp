/*
 * Holds the process-wide atomics of the turn engine and hands out turn ids. Most flags are
 * function-local statics, built on first use, so no caller depends on the order in which source
 * files are initialised; BUSY and page_reloaded pass on flags owned elsewhere. take_turn_id seeds
 * the counter before it takes a number.
 */
#include "turn/turn_state.hpp"

#include <algorithm>
#include <mutex>

#include "core/busy.hpp"
#include "lists/transcript.hpp"
#include "page_watch/page_watch.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

// The one busy flag the rest of the program already respects (an HQ move
// refuses to start while it is set).
std::atomic<bool>& BUSY() { return core::BUSY(); }
std::atomic<std::uint64_t>& turn_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}
std::atomic<std::uint64_t>& current_turn_id() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}
std::atomic<std::uint64_t>& stopped_turn_id() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}
std::atomic<std::uint64_t>& quick_turn_id() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}
std::atomic<bool>& quick_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& resume_pending() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& page_reloaded() { return page_watch::main_reloaded(); }

namespace {

void seed_turn_counter(const std::filesystem::path& data_folder) {
  std::uint64_t most = 0;
  for (const core::RunMeta& m : core::list_runs(data_folder)) most = std::max(most, m.turn_id);
  most = std::max(most, lists::largest_transcript_turn_id(data_folder / "transcript.jsonl"));
  std::uint64_t want = most + 1;
  // Only ever raises the counter. With 41 the highest id in the run records and 44 in the
  // transcript, want is 45 and a counter at 1 jumps to 45; a failed exchange reloads now, and the
  // loop ends once it is 45 or more.
  auto& counter = turn_counter();
  std::uint64_t now = counter.load();
  while (now < want && !counter.compare_exchange_weak(now, want)) {
  }
}

}  // namespace

void seed_turn_counter_once(const std::filesystem::path& data_folder) {
  static std::once_flag once;
  std::call_once(once, [&] { seed_turn_counter(data_folder); });
}

std::uint64_t take_turn_id(const std::filesystem::path& data_folder) {
  seed_turn_counter_once(data_folder);
  return turn_counter().fetch_add(1);
}

}  // namespace tamlix::turn
