#include "lists/ask_threads.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/state_words.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/asks.hpp"
#include "lists/rows.hpp"
#include "lists/transcript.hpp"
#include "reports/feed.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

Result<std::map<std::string, AskThread>> count_ask_threads(const fs::path& transcript) {
  std::map<std::string, AskThread> threads;
  for (const core::Turn& turn : TAMLIX_TRY(read_every_transcript_line(transcript))) {
    if (!turn.ask_id) continue;
    AskThread& t = threads[*turn.ask_id];
    if (t.messages == 0) t.last_ts = turn.ts;
    ++t.messages;
    t.answered = t.answered || turn.ask_answered;
    t.last_ts = std::max(t.last_ts, turn.ts);
  }
  return threads;
}

}  // namespace

// The Decisions card asks for these every few seconds, and a long transcript
// takes milliseconds to read: the last count is kept while the file's stamp
// stays and is settled.
Result<std::map<std::string, AskThread>> read_ask_threads(const fs::path& transcript) {
  struct Kept {
    fs::path file;
    reports::FileStamp stamp;
    std::map<std::string, AskThread> threads;
  };
  static std::mutex lock;
  static std::optional<Kept> kept;
  // Taken before the read: a change during the read is seen by the next call.
  const std::optional<reports::FileStamp> stamp = reports::file_stamp(transcript);
  {
    const std::lock_guard hold(lock);
    if (stamp && kept && kept->file == transcript && kept->stamp == *stamp) return kept->threads;
  }
  auto threads = TAMLIX_TRY(count_ask_threads(transcript));
  const std::lock_guard hold(lock);
  if (stamp && reports::stamp_settled(*stamp)) kept = Kept{transcript, *stamp, threads};
  else kept.reset();
  return threads;
}

Result<std::vector<core::Turn>> read_ask_thread(const fs::path& transcript, std::string_view ask_id, std::uint64_t limit) {
  auto id = clean_id(ask_id);
  if (!id) return fail(fmt::format("not an ask id: {}", core::quoted_state_text(ask_id)));
  std::vector<core::Turn> kept;
  for (core::Turn& turn : TAMLIX_TRY(read_every_transcript_line(transcript)))
    if (turn.ask_id == *id) kept.push_back(std::move(turn));
  if (limit > 0 && limit < kept.size()) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
  return kept;
}

}  // namespace tamlix::lists
