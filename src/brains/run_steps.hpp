#pragma once
// What Codex and Antigravity sessions are doing, in the tool vocabulary the
// run views already read from Viviro sessions: Codex session-log payloads
// become tool steps, Antigravity's stream-json output becomes Viviro-style
// stream-json lines. Pure conversions; only two compiled patterns are kept.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brains/gemini_tools.hpp"
#include "brains/stream_json.hpp"

namespace tamlix::brains {

// One tool step: a Viviro-style name ("Bash", "Edit", "mcp__…", or Codex's
// own name) and its input (`command` for "Bash", `file_path` for "Write" and
// "Edit", empty otherwise).
struct ToolStep {
  std::string name;
  core::json::Json input = core::json::Json::object();
};

// The steps one Codex session-log payload stands for; empty for none.
std::vector<ToolStep> codex_event_steps(const core::json::Json& payload);

// "Write" for each "*** Add File: " line, "Edit" for each "*** Update File: "
// line, in line order.
std::vector<ToolStep> apply_patch_paths(std::string_view patch);

// A Codex tool name holding "__", as an MCP tool name ("ImageGen" for image_gen).
std::string codex_tool_name(std::string_view name);

// Appends the Viviro-style lines that describe an Antigravity stream-json
// text to `out`.
void gemini_event_steps(std::string& out, std::string_view stream);

// ---- Antigravity step updates, shared by the live turn and the converter ----

// What one reading of an Antigravity stream remembers between step updates.
struct GeminiStepState {
  std::set<std::int64_t> announced;           // steps that have their tool-use line
  std::optional<std::int64_t> last_text_step;  // set once text was written
};

// `step_index` as a signed 64-bit number, -1 when absent or not one.
std::int64_t gemini_step_index(const core::json::Json& step_update);

// A tool step update: the tool-use line the first time the step is seen, a
// tool-result line for every update that is not "ACTIVE". Gives the
// translated call and whether a result was written, with its text.
struct GeminiToolUpdate {
  GeminiToolCall call;
  std::optional<std::string> result;  // the tool result's text, when one was written
};
GeminiToolUpdate gemini_tool_step(StreamJsonEmitter& e, GeminiStepState& state, const core::json::Json& step_update);

// An agent_response update: its text delta, with a paragraph break before a
// new step's text.
void gemini_text_step(StreamJsonEmitter& e, GeminiStepState& state, const core::json::Json& step_update);

}  // namespace tamlix::brains
