/*
 * Groups the transcript's turns by the Decision they belong to: a summary for every id, or the
 * turns of one. Both readers go through the whole transcript, but only the summary is kept between
 * calls.
 */
#include "lists/ask_threads.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/state_words.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/asks.hpp"
#include "lists/rows.hpp"
#include "lists/transcript.hpp"
#include "reports/kept_read.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

Result<std::map<std::string, AskThread>> count_ask_threads(const fs::path& transcript) {
  std::map<std::string, AskThread> threads;
  for (const core::Turn& turn : TAMLIX_TRY(read_every_transcript_line(transcript))) {
    if (!turn.ask_id) continue;
    AskThread& t = threads[*turn.ask_id];
    // Starts from a real turn's time, so the maximum below does not depend on the field's default.
    // Times 5, 9 and 7 give three messages and a last time of 9.
    if (t.messages == 0) t.last_ts = turn.ts;
    ++t.messages;
    // Once one turn has answered the ask, later turns can't undo it.
    t.answered = t.answered || turn.ask_answered;
    t.last_ts = std::max(t.last_ts, turn.ts);
  }
  return threads;
}

}  // namespace

// The Decisions card asks for these every few seconds, and a long transcript
// takes milliseconds to read: the last count is kept while the file stays.
Result<std::map<std::string, AskThread>> read_ask_threads(const fs::path& transcript) {
  // Static, so all callers share one kept count.
  static reports::KeptRead<std::map<std::string, AskThread>> kept;
  return kept.get({transcript}, [&] { return count_ask_threads(transcript); });
}

Result<std::vector<core::Turn>> read_ask_thread(const fs::path& transcript, std::string_view ask_id, std::uint64_t limit) {
  auto id = clean_id(ask_id);
  if (!id) return fail(fmt::format("not an ask id: {}", core::quoted_state_text(ask_id)));
  std::vector<core::Turn> kept;
  for (core::Turn& turn : TAMLIX_TRY(read_every_transcript_line(transcript)))
    if (turn.ask_id == *id) kept.push_back(std::move(turn));
  // Keeps the last turns in file order: a limit of 2 on five turns drops the first three. A limit
  // of 0 means no limit.
  if (limit > 0 && limit < kept.size()) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
  return kept;
}

}  // namespace tamlix::lists
