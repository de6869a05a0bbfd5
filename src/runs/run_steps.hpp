#pragma once
// What a live delegated run is doing, read from the tail of its agent's own
// session log: when the log last changed, its last steps in plain words, the
// files it changed, its last words and whether its plan ran out; and the
// sentences that tell the assistant about it. Nothing is cached or written.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runs/live_sessions.hpp"
#include "runs/plain_step.hpp"

namespace tamlix::runs {

// The member `key` of a JSON object; null for a missing key or a non-object.
const nlohmann::ordered_json* json_member(const nlohmann::ordered_json& value, std::string_view key);
// The value down a path of object keys; null where the path breaks.
const nlohmann::ordered_json* json_pointer(const nlohmann::ordered_json& value,
                                           std::initializer_list<std::string_view> path);

struct RunProgress {
  std::optional<std::int64_t> last_change;  // unix seconds
  std::vector<PlainStep> steps;             // at most 4, oldest first
  std::vector<std::string> files;           // at most 6, newest last
  std::optional<std::string> last_words;    // at most 240 characters
  std::optional<std::string> ran_out;       // at most 200 characters
};

// Only the last 256 KiB of a log are read.
inline constexpr std::size_t RUN_LOG_TAIL = 262144;

// Never fails: an unreadable log gives an empty record (with the file's time
// when that can be read). `base` is the folder the run works in, may be empty.
RunProgress run_steps(const SessionLog& log, const std::filesystem::path& base);

// The sentences for the assistant's context; `quiet_limit` is how long the
// caller lets a run stay silent before ending it.
std::vector<std::string> run_progress_words(const std::optional<RunProgress>& progress, std::int64_t now,
                                            std::optional<std::int64_t> quiet_limit);

// White space runs folded to one space and trimmed; past `limit` characters,
// the first limit - 3 and "...".
std::string squash_words(std::string_view text, std::size_t limit);

// "under a minute", "{} min" or "{} h {} min".
std::string minutes_words(std::int64_t secs);

// The (name, input) of each "tool_use" item of the event's message content.
std::vector<std::pair<std::string, nlohmann::ordered_json>> message_content_items(const nlohmann::ordered_json& event);

// The first "tool_use" item of an assistant event's message content: its
// name and the first non-empty of its input's command, file_path, pattern,
// path, description and subagent_type, on one line, past 160 characters cut
// to 160 and "…". None when the content holds no such item.
struct StreamToolUse {
  std::string name;
  std::string detail;
};
std::optional<StreamToolUse> stream_tool_use(const nlohmann::ordered_json& event);

// The lines a live run adds to the assistant's queue facts: its session log
// found from `pid`, read when found (a drainer's brain session log only when
// its first 256 KiB hold `key_phrase`), and told in sentences.
struct LiveRunAsk {
  std::uint32_t pid = 0;
  std::optional<std::int64_t> quiet_limit;
  bool needs_key_phrase = false;
  std::optional<std::string> key_phrase;
};
std::vector<std::string> live_run_progress(const AgentHomeDirs& dirs, const std::filesystem::path& hq,
                                           const LiveRunAsk& ask, std::int64_t now);

}  // namespace tamlix::runs
