#include "brains/gemini_hook.hpp"

#include "core/json.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "brains/gemini_tools.hpp"
#include "brains/stream_json.hpp"
#include "guards/app_identity.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"
#include "guards/secret_guard.hpp"

namespace tamlix::brains {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> FILE_WRITERS = {"edit_file", "write_to_file", "replace_file_content",
                                                          "multi_replace_file_content"};

// The first of the path keys whose value is a text, else "".
std::string written_path(const core::json::Json& args) {
  if (!args.is_object()) return {};
  for (const char* key : {"TargetFile", "AbsolutePath", "file_path", "path"})
    if (const auto it = args.find(key); it != args.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// The guards' tool call for an MCP call; none unless server and tool are texts.
std::optional<core::json::Json> mcp_call(const core::json::Json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto server = args.find("ServerName");
  const auto tool = args.find("ToolName");
  if (server == args.end() || !server->is_string() || tool == args.end() || !tool->is_string()) return std::nullopt;
  const auto arguments = args.find("Arguments");
  return core::json::Json{{"tool_name", fmt::format("mcp__{}__{}", server->get<std::string>(), tool->get<std::string>())},
              {"tool_input", arguments != args.end() ? *arguments : core::json::Json::object()}};
}

std::string deny(std::string_view reason) { return guards::agy_hook_answer("deny", reason); }

// The Gemini CLI's call ({"tool_name", "tool_input"}) in agy's words: its
// shell tool as run_command, its file writers as write_to_file, its MCP
// tools (mcp_<server>_<tool>) as call_mcp_tool.
core::json::Json agy_shaped(const core::json::Json& parsed) {
  const std::string name = core::json::text_of(parsed, "tool_name");
  core::json::Json args = parsed.contains("tool_input") ? parsed["tool_input"] : core::json::Json::object();
  if (!args.is_object()) args = core::json::Json::object();
  std::string agy_name = name;
  if (name == "run_shell_command") {
    agy_name = "run_command";
    args["CommandLine"] = core::json::text_of(args, "command");
  } else if (name == "write_file" || name == "replace") {
    agy_name = "write_to_file";
    args["TargetFile"] = core::json::text_of(args, "file_path");
  } else if (name.starts_with("mcp_")) {
    const GeminiToolCall call = gemini_tool_args(name, args);
    if (call.name.starts_with("mcp__")) {
      const std::string rest = call.name.substr(5);
      const std::size_t split = rest.find("__");
      agy_name = "call_mcp_tool";
      args = core::json::Json{{"ServerName", rest.substr(0, split)},
                              {"ToolName", split == std::string::npos ? "" : rest.substr(split + 2)},
                              {"Arguments", call.input}};
    }
  }
  return core::json::Json{{"toolCall", {{"name", agy_name}, {"args", args}}}};
}

}  // namespace

std::string gemini_hook_decision_for(const guards::HookInput& input, const GeminiHookPlaces& places) {
  // A call the hook cannot read is never left to Antigravity, which would
  // run it unchecked: it is refused whether or not the guards are set up.
  // Strict: a call that names a key twice could be judged on one value and run on the other.
  core::json::Json parsed = input.unreadable ? core::json::Json(core::json::Json::value_t::discarded)
                                             : core::json::parse_text(input.text).value_or(
                                                   core::json::Json(core::json::Json::value_t::discarded));
  // The Gemini CLI, unlike agy, waits for ever on a call it is told to ask
  // about in its headless mode: a call the guards do not stop is allowed.
  const bool cli = parsed.is_object() && parsed.contains("tool_name");
  if (cli) parsed = agy_shaped(parsed);
  const auto ask = [cli] { return guards::agy_hook_answer(cli ? "allow" : "ask", ""); };
  if (parsed.is_discarded()) {
    if (places.config) return deny(guards::secret_message);
    return deny(guards::unreadable_input_reason(input.unreadable.value_or("it is not JSON")));
  }

  const core::json::Json null_value;
  const core::json::Json* tool_call = parsed.is_object() && parsed.contains("toolCall") ? &parsed["toolCall"] : &null_value;
  const std::string name = core::json::text_of(*tool_call, "name");
  const core::json::Json args = tool_call->is_object() && tool_call->contains("args") ? (*tool_call)["args"] : core::json::Json();
  const std::string command_line = name == "run_command" ? core::json::text_of(args, "CommandLine") : "";
  const fs::path home = places.home.value_or("");

  std::optional<core::json::Json> call;
  if (name == "run_command") call = core::json::Json{{"tool_name", "Bash"}, {"tool_input", {{"command", command_line}}}};
  else if (std::ranges::find(FILE_WRITERS, name) != FILE_WRITERS.end())
    call = core::json::Json{{"tool_name", "Write"}, {"tool_input", {{"file_path", written_path(args)}}}};
  if (call) {
    auto setup = guards::hook_setup(places.config ? std::optional<fs::path>(*places.config) : std::nullopt);
    if (!setup) return deny(guards::secret_hook_no_home);
    if (places.home) setup->home = *places.home;
    const guards::LiveVerdict live = guards::live_guard_hook(*call, *setup);
    // Antigravity's "ask" lets the call run here: a question becomes a refusal.
    if (live.kind == guards::LiveVerdict::Kind::deny) return deny(live.reason);
    if (live.kind == guards::LiveVerdict::Kind::ask) return deny(guards::cannot_ask_refusal(live.why));
  }

  if (!places.config) return ask();
  // Without the home folder the guards cannot tell what is secret.
  if (!places.home) return deny(guards::secret_hook_no_home);

  const auto items = guards::protected_items(*places.config, home);
  const std::optional<std::string> command =
      name == "run_command" ? std::optional<std::string>(command_line) : std::nullopt;
  if (guards::touches_protected_path(args, command, items, *places.home)) return deny(guards::secret_message);

  if (places.run) {
    std::optional<core::json::Json> sent;
    if (name == "run_command") sent = call;
    else if (name == "call_mcp_tool") sent = mcp_call(args);
    if (sent)
      if (auto refusal = guards::guard_send_check(*places.run, *sent)) return deny(*refusal);
  }
  return ask();
}

int gemini_hook_main() {
  const guards::HookInput input = guards::read_hook_input(STDIN_FILENO);
  const GeminiHookPlaces places{guards::env_nonempty("TAMLIX_GUARD_CONFIG"), guards::env_nonempty("TAMLIX_GUARD_RUN"),
                             guards::home_from_env()};
  write_stream_line(core::json::parse_text(gemini_hook_decision_for(input, places)).value());
  return 0;
}

}  // namespace tamlix::brains
