#pragma once
// The pre-tool hook protocol shared by every brain's hook, the wording of a
// tool call as an outward action, and the question to the running program's
// guard over its local tool server.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "guards/live_guard.hpp"
#include "guards/permissions.hpp"

namespace tamlix::guards {

using Json = nlohmann::ordered_json;

// Standard input of a hook is read up to this many bytes.
inline constexpr std::size_t hook_input_limit = 4 * 1024 * 1024;
// A tool call with more keys or deeper nesting than this is not judged.
inline constexpr std::size_t hook_key_limit = 50000;
// Keys of one object: each key of an object is looked up among those before it.
inline constexpr std::size_t hook_object_key_limit = 1000;
inline constexpr std::size_t hook_depth_limit = 256;

// The hook's standard input, or why it cannot be judged.
struct HookInput {
  std::string text;
  std::optional<std::string> unreadable;  // e.g. "it is not UTF-8 text"
};

// Reads the whole input of `fd` (at most hook_input_limit bytes; more is
// oversized). Empty input is readable and empty.
HookInput read_hook_input(int fd);

// The parsed tool call, or why the input cannot be judged. Every hook refuses
// what it cannot read rather than letting it through.
Result<Json> parse_hook_input(const HookInput& input);

// The deny reason for input that could not be read, with the cause.
std::string unreadable_input_reason(std::string_view cause);

// One line of hook output (without the line feed): decision "deny" or "ask".
std::string pretooluse_answer(std::string_view decision, std::string_view reason);

struct OutwardAction {
  std::string kind;    // "command", "fetch", "search" or "connector"
  std::string action;  // what would happen, for a person
  std::string target;  // where it goes
  std::string payload; // what goes out
  std::string why;     // the agent's own reason
};

enum class Verdict { allow, ask, block };

struct GuardAnswer {
  Verdict verdict = Verdict::ask;
  std::string reason;
  std::string by;
};

std::optional<Verdict> parse_verdict(std::string_view text);

// What the outward check makes of one tool call.
struct AllowCall {};
struct DenyCall {
  std::string reason;
};
using ToolCallJudgement = std::variant<AllowCall, DenyCall, OutwardAction>;

// Pure: words the call as an outward action, or allows or denies it by the
// owner's per-connector switches.
ToolCallJudgement describe_tool_call(const Json& input, const ScopeMap& accounts);
// The same by the whole permissions: while the file is damaged and he has not
// acted yet, every use of a connector, reading too, is put to the guard.
ToolCallJudgement describe_tool_call(const Json& input, const Permissions& perms);

// Asks the running program's guard (address and token from the run folder's
// browser-mcp.json). Blocking, with a 60 s read limit.
Result<GuardAnswer> ask_gate_server(const std::filesystem::path& run_folder, const OutwardAction& action);

// The data folder a run folder belongs to: its parent's parent, or none.
std::optional<std::filesystem::path> data_folder_of_run(const std::filesystem::path& run_folder);

// The checks that run on the raw text before the outward check (the live
// guard and the focus guard): a refusal, a question for the owner, or none.
using RawTextCheck = std::function<LiveVerdict(const std::string& raw)>;

// The guard hook's whole judgement of one input: the answer line (without
// its line feed), or none for allow. Input that cannot be read is denied
// with its cause and reaches no other check. The permissions come from the
// run folder's data folder, else from `fallback_data`.
std::optional<std::string> guard_hook_answer(const HookInput& input,
                                             const std::optional<std::filesystem::path>& run_folder,
                                             const RawTextCheck& raw_checks,
                                             const std::optional<std::filesystem::path>& fallback_data);

// ---- Text utilities shared by the guard's checks ----

// White space runs become single spaces; more than n characters are cut to n and "…".
std::string clip_one_line(std::string_view text, std::size_t n);

// Host (and port) of the first word that begins with http:// or https://
// once quotes are trimmed; "" when there is none.
std::string first_url_host(const std::vector<std::string>& words);

// %XX decoded where well formed; the bytes then read as UTF-8 (lossy).
std::string percent_decode_lossy(std::string_view text);

}  // namespace tamlix::guards
