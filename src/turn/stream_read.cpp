/*
 * Reads the JSON lines a brain writes to its stream and turns them into typed events, tool call
 * ids, session ids and rate-limit times. One parser classifies a line by its type; separate
 * readers take a narrower fact from a line or from the whole stream. Missing or wrongly typed
 * fields become defaults or none and do not raise errors. The remaining functions judge a result,
 * a rate-limit event or an error text. No state is held, so the calls can come in any order.
 */
#include "turn/stream_read.hpp"

#include <array>
#include <limits>

#include "brains/failure_texts.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "runs/run_steps.hpp"

namespace tamlix::turn {
namespace {

using Json = nlohmann::ordered_json;

// The parsed line, or a discarded value when it is not JSON.
Json parse_json(std::string_view trimmed) {
  return core::json::parse_text(trimmed).value_or(Json(Json::value_t::discarded));
}

using runs::json_member;
using runs::json_pointer;

// An absent key and a value that is not a string both give none.
std::optional<std::string> string_at(const Json& value, std::string_view key) {
  const Json* v = json_member(value, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// `lower` must already be lower-case, and so must the phrases, as the search is exact.
bool has_any(std::string_view lower, std::initializer_list<std::string_view> phrases) {
  for (std::string_view p : phrases)
    if (lower.find(p) != std::string_view::npos) return true;
  return false;
}

StreamResult read_result(const Json& line) {
  StreamResult r;
  if (const Json* cost = json_member(line, "total_cost_usd"); cost && cost->is_number()) r.cost_usd = cost->get<double>();
  if (const Json* turns = json_member(line, "num_turns"); turns && turns->is_number_unsigned())
    r.num_turns = turns->get<std::uint64_t>();
  r.subtype = string_at(line, "subtype").value_or("");
  r.result = string_at(line, "result").value_or("");
  r.session_id = string_at(line, "session_id");
  // The status may be text or a number and is kept as text, so 529 and "529" read alike. Unsigned
  // is tested before integer because is_number_integer is true for both; other kinds leave it
  // unset.
  if (const Json* status = json_member(line, "api_error_status")) {
    if (status->is_string()) r.api_error_status = status->get<std::string>();
    else if (status->is_number_unsigned()) r.api_error_status = std::to_string(status->get<std::uint64_t>());
    else if (status->is_number_integer()) r.api_error_status = std::to_string(status->get<std::int64_t>());
  }
  r.terminal_reason = string_at(line, "terminal_reason");
  // A missing or non-boolean flag reads as no error; result_successful still asks for the right
  // subtype.
  const Json* is_error = json_member(line, "is_error");
  r.is_error = is_error && is_error->is_boolean() && is_error->get<bool>();
  return r;
}

StreamEvent read_tool_use(const Json& line) {
  if (auto use = runs::stream_tool_use(line)) return ToolUse{std::move(use->name), std::move(use->detail)};
  return Nothing{};
}

RateLimit read_rate_limit(const Json& line) {
  RateLimit event{"", nullptr, std::nullopt, std::nullopt};
  if (const Json* info = json_member(line, "rate_limit_info")) {
    // The whole object is kept beside the fields picked from it. Without one, `info` stays JSON
    // null and the status empty.
    event.info = *info;
    event.status = string_at(*info, "status").value_or("");
    event.overage_status = string_at(*info, "overageStatus");
    event.overage_disabled_reason = string_at(*info, "overageDisabledReason");
  }
  return event;
}

// The ids of the blocks of message.content whose type is `block_type`.
std::vector<std::string> block_ids(const Json& line, std::string_view block_type, std::string_view id_key) {
  std::vector<std::string> ids;
  const Json* content = json_pointer(line, {"message", "content"});
  if (!content || !content->is_array()) return ids;
  for (const Json& block : *content) {
    // A block without a string type compares unequal too and is skipped; one with the right type
    // but no string id is left out.
    if (!block.is_object() || string_at(block, "type") != block_type) continue;
    if (auto id = string_at(block, id_key)) ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace

// Both signs are needed: a result line without a subtype has an empty one and does not count as a
// success.
bool result_successful(const StreamResult& result) { return !result.is_error && result.subtype == "success"; }

// Blank lines give Nothing and unparsable ones NotJson with their trimmed text. A session id is
// reported only for types not handled earlier, so for an assistant line that carries one
// stream_session is the way to get it.
StreamEvent parse_stream_line(std::string_view line) {
  const std::string_view trimmed = core::trim_text(line);
  if (trimmed.empty()) return Nothing{};
  const Json value = parse_json(trimmed);
  if (value.is_discarded()) return NotJson{std::string(trimmed)};
  const auto type = string_at(value, "type");
  if (type == "result") return read_result(value);
  if (type == "assistant") return read_tool_use(value);
  if (type == "stream_event") {
    const Json* event = json_member(value, "event");
    const Json* text = event ? json_pointer(*event, {"delta", "text"}) : nullptr;
    // Both the event's type and the delta's type must fit, so deltas that carry something other
    // than text give Nothing.
    if (event && string_at(*event, "type") == "content_block_delta" &&
        json_pointer(*event, {"delta", "type"}) && *json_pointer(*event, {"delta", "type"}) == "text_delta" && text &&
        text->is_string())
      return TextDelta{text->get<std::string>()};
    return Nothing{};
  }
  if (type == "rate_limit_event") return read_rate_limit(value);
  if (auto session = string_at(value, "session_id")) return SessionId{std::move(*session)};
  return Nothing{};
}

std::optional<std::string> stream_session(std::string_view line) {
  // Lines without the quoted key are turned away before the cost of parsing.
  if (line.find("\"session_id\"") == std::string_view::npos) return std::nullopt;
  const Json value = parse_json(core::trim_text(line));
  if (value.is_discarded()) return std::nullopt;
  return string_at(value, "session_id");
}

// Opened ids come from assistant lines and closed ids from user lines; a call is finished when its
// id has appeared in both. One line can carry several.
ToolCalls tool_calls_of_line(std::string_view line) {
  ToolCalls calls;
  const std::string_view trimmed = core::trim_text(line);
  if (trimmed.empty()) return calls;
  const Json value = parse_json(trimmed);
  if (value.is_discarded()) return calls;
  const auto type = string_at(value, "type");
  if (type == "assistant") calls.opened = block_ids(value, "tool_use", "id");
  if (type == "user") calls.closed = block_ids(value, "tool_result", "tool_use_id");
  return calls;
}

// Walks the lines from the end, so the latest usable reset time wins. An event without a usable
// time is passed over for an earlier one.
std::optional<std::int64_t> rate_limit_reset(std::string_view stream) {
  std::size_t end = stream.size();
  while (true) {
    // At `end` 0 the subtraction would wrap round, so that case is treated as having no earlier
    // line feed. A final line feed just yields one empty line first.
    const std::size_t feed = end == 0 ? std::string_view::npos : stream.rfind('\n', end - 1);
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    std::string_view line = stream.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("\"rate_limit_event\"") != std::string_view::npos) {
      const Json value = parse_json(core::trim_text(line));
      if (!value.is_discarded()) {
        const Json* at = json_pointer(value, {"rate_limit_info", "resetsAt"});
        // Zero, negative and fractional times are refused, as are values too large for the signed
        // result.
        if (at && at->is_number_unsigned()) {
          const auto v = at->get<std::uint64_t>();
          if (v > 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
        }
      }
    }
    if (feed == std::string_view::npos) return std::nullopt;
    // The next line ends just before this line feed, so `end` shrinks each time and the loop
    // finishes.
    end = feed;
  }
}

// A rejected overage for lack of credits limits the run unless the main status is exactly
// "allowed". An event with no status fields limits nothing.
bool rate_limit_limits(const RateLimit& event) {
  if (event.status == "rejected" || event.status == "blocked") return true;
  return event.overage_status == "rejected" && event.overage_disabled_reason == "out_of_credits" &&
         event.status != "allowed";
}

bool brain_auth_expired(std::string_view text) { return brains::is_sign_in_failure(core::lower_text(text)); }

// Both parts must appear: "Session 12 not found" matches, "file not found" does not.
bool brain_session_gone(std::string_view text) {
  const std::string lower = core::lower_text(text);
  return has_any(lower, {"session"}) && has_any(lower, {"not found", "no conversation found"});
}

// Covers spent credits and, through the shared check, usage limits as well.
bool credits_exhausted_text(std::string_view text) {
  const std::string lower = core::lower_text(text);
  return has_any(lower, {"out of usage credits", "out_of_credits", "credit balance", "insufficient credit"}) ||
         brains::is_usage_limit_failure(lower);
}

// Only the word: a "529" inside a request id or a count says nothing.
bool overloaded_text(std::string_view text) { return has_any(core::lower_text(text), {"overloaded"}); }

// An unset status is false; the comparison is on text, so a numeric 401 matches as well.
bool unauthorised_status(const StreamResult& result) {
  return result.api_error_status && core::trim_text(*result.api_error_status) == "401";
}

bool overloaded_status(const StreamResult& result) {
  return result.api_error_status && core::trim_text(*result.api_error_status) == "529";
}

}  // namespace tamlix::turn
