#include "shell/hook_modes.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "core/data_dir.hpp"
#include "guards/apply_patch.hpp"
#include "guards/app_identity.hpp"
#include "guards/guard.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"
#include "guards/permissions.hpp"
#include "guards/secret_guard.hpp"
#include "shell/focus_guard.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

int answer(const std::optional<std::string>& line) {
  if (line) (void)core::sys::write_fd(STDOUT_FILENO, *line + "\n");
  return 0;
}

const std::string_view no_home =
    "Tamlix guard: the guard cannot find the home folder, so it cannot tell where his Tamlix folder is, and "
    "nothing ran. Tell him.";

// The live guard and the focus guard, on the raw text: a refusal of either
// first, then the live guard's question.
guards::LiveVerdict live_or_focus(const std::string& text, const std::optional<fs::path>& data) {
  const auto setup = guards::hook_setup(data);
  if (!setup) return {guards::LiveVerdict::Kind::deny, std::string(no_home), ""};
  guards::LiveVerdict live = guards::live_guard_entry(text, *setup);
  if (live.kind == guards::LiveVerdict::Kind::deny) return live;
  if (auto r = focus_guard_hook(text)) return {guards::LiveVerdict::Kind::deny, *r, ""};
  return live;
}

bool touches_secret(const Json& input, const std::vector<guards::ProtectedItem>& items, const std::string& home) {
  const Json null_value;
  const Json& tool_input = input.contains("tool_input") ? input["tool_input"] : null_value;
  std::optional<std::string> command;
  if (core::json::text_of(input, "tool_name") == "Bash" && tool_input.is_object() && tool_input.contains("command") &&
      tool_input["command"].is_string())
    command = tool_input["command"].get<std::string>();
  if (guards::touches_protected_path(tool_input, command, items, home)) return true;

  const std::string& cwd = core::json::text_of(input, "cwd");
  if (command && !cwd.empty()) {
    const std::string joined = guards::join_quoted_pieces(*command);
    if (guards::mentions_protected(joined, items)) return true;
    for (const std::string& path : guards::command_path_words(joined, cwd))
      if (guards::path_inside(path, items)) return true;
    if (guards::mentions_relocated_path(cwd + " " + joined, items)) return true;
  }

  const std::optional<std::string> base = cwd.empty() ? std::nullopt : std::optional<std::string>(cwd);
  for (const std::string& text : guards::tool_input_texts(tool_input)) {
    if (!guards::holds_patch(text)) continue;
    for (const std::string& path : guards::apply_patch_paths(text, base))
      if (guards::path_inside(path, items) || guards::mentions_protected(path, items)) return true;
  }
  return false;
}

}  // namespace

int guard_hook_main(const std::vector<std::string>& args) {
  const guards::HookInput input = guards::read_hook_input(STDIN_FILENO);
  const std::optional<fs::path> run_folder =
      args.size() > 1 && !args[1].empty() ? std::optional<fs::path>(args[1]) : std::nullopt;
  std::optional<fs::path> data = run_folder ? guards::data_folder_of_run(*run_folder) : std::nullopt;
  if (!data) data = core::config_dir();
  const auto checks = [&](const std::string& text) { return live_or_focus(text, data); };
  // Without a run folder the switches of this copy's own data folder still hold.
  return answer(guards::guard_hook_answer(input, run_folder, checks, core::config_dir()));
}

int secret_hook_main(const std::vector<std::string>&) {
  const guards::HookInput input = guards::read_hook_input(STDIN_FILENO);
  // A call too big or too odd to read is refused before anything judges it.
  auto call = guards::parse_hook_input(input);
  if (!call) return answer(guards::secret_hook_deny(guards::unreadable_input_reason(call.error())));
  const auto config = guards::env_nonempty("TAMLIX_GUARD_CONFIG");
  const guards::LiveVerdict live =
      live_or_focus(input.text, config ? std::optional<fs::path>(*config) : std::nullopt);
  // This brain cannot put a question to him: what the live guard would ask is refused.
  if (live.kind == guards::LiveVerdict::Kind::deny) return answer(guards::secret_hook_deny(live.reason));
  if (live.kind == guards::LiveVerdict::Kind::ask)
    return answer(guards::secret_hook_deny(guards::cannot_ask_refusal(live.why)));

  // Without its data folder or the home folder the hook cannot tell what
  // is secret, so it lets nothing through.
  if (!config) return answer(guards::secret_hook_deny(guards::secret_hook_no_config));
  const auto home = guards::home_from_env();
  if (!home) return answer(guards::secret_hook_deny(guards::secret_hook_no_home));
  const auto run = guards::env_nonempty("TAMLIX_GUARD_RUN");

  const auto items = guards::protected_items(*config, *home);
  if (touches_secret(*call, items, *home)) return answer(guards::secret_hook_deny(guards::secret_message));
  if (run)
    if (auto refusal = guards::guard_send_check(*run, *call)) return answer(guards::secret_hook_deny(*refusal));
  return 0;
}

}  // namespace tamlix::shell
