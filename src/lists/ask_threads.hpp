#pragma once
// The follow-up conversation on a Decision: the transcript lines that carry
// its id, counted per Decision for the card and listed for one Decision.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

struct AskThread {
  std::uint64_t messages = 0;
  bool answered = false;
  std::int64_t last_ts = 0;
};
TAMLIX_RECORD(AskThread, (messages, req), (answered, req), (last_ts, req));

// Decision id to its thread, ids in ascending order.
Result<std::map<std::string, AskThread>> read_ask_threads(const std::filesystem::path& transcript);

// The lines of one Decision, oldest first; the last `limit` of them when
// limit is above 0.
Result<std::vector<core::Turn>> read_ask_thread(const std::filesystem::path& transcript, std::string_view ask_id,
                                                std::uint64_t limit);

}  // namespace tamlix::lists
