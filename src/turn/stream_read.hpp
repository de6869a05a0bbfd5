#pragma once
// Reading a brain's stream.jsonl: one line at a time as the turn engine sees
// it, the tool calls a line opens and closes, the reset time of the last
// rate-limit notice, and the text tests that say why a run failed. No state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlix::turn {

// The fields of a result line.
struct StreamResult {
  std::optional<double> cost_usd;
  std::optional<std::uint64_t> num_turns;
  std::string subtype;
  std::string result;
  std::optional<std::string> session_id;
  std::optional<std::string> api_error_status;
  std::optional<std::string> terminal_reason;
  bool is_error = false;
};
// Not an error, and the subtype exactly "success".
bool result_successful(const StreamResult& result);

struct SessionId {
  std::string id;
};
struct TextDelta {
  std::string text;
};
struct ToolUse {
  std::string name;
  std::string detail;
};
struct RateLimit {
  std::string status;
  nlohmann::ordered_json info;  // the whole rate_limit_info, null when absent
  std::optional<std::string> overage_status;
  std::optional<std::string> overage_disabled_reason;
};
struct Nothing {};
struct NotJson {
  std::string line;
};

// One line of the stream.
using StreamEvent = std::variant<SessionId, TextDelta, ToolUse, RateLimit, StreamResult, Nothing, NotJson>;

StreamEvent parse_stream_line(std::string_view line);

// The brain's session a line names, whatever kind of line it is.
std::optional<std::string> stream_session(std::string_view line);

// Calls `on_event` with each line's event, first line first; a line's
// trailing carriage return is not part of it.
template <typename OnEvent>
void for_each_stream_event(std::string_view stream, OnEvent&& on_event) {
  while (!stream.empty()) {
    const std::size_t end = stream.find('\n');
    std::string_view line = stream.substr(0, end);
    stream = end == std::string_view::npos ? std::string_view{} : stream.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_event(parse_stream_line(line));
  }
}

// The tool-call ids a line opens (tool_use blocks of an assistant line) and
// closes (tool_result blocks of a user line).
struct ToolCalls {
  std::vector<std::string> opened;
  std::vector<std::string> closed;
};
ToolCalls tool_calls_of_line(std::string_view line);

// The resetsAt of the last rate-limit notice of the stream that carries a
// positive whole number.
std::optional<std::int64_t> rate_limit_reset(std::string_view stream);

// Whether a rate-limit event means the run is out of usage.
bool rate_limit_limits(const RateLimit& event);

// The text tests; each lower-cases its text first.
bool brain_auth_expired(std::string_view text);
bool brain_session_gone(std::string_view text);
bool credits_exhausted_text(std::string_view text);
bool overloaded_text(std::string_view text);
// The result tests: the error status says 401 (unauthorised) or 529
// (overloaded), white space around it ignored.
bool unauthorised_status(const StreamResult& result);
bool overloaded_status(const StreamResult& result);

}  // namespace tamlix::turn
