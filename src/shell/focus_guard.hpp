#pragma once
// The focus guard: keeps programs that agents start from shell tool calls off
// the owner's screen, pointer and keyboard. It reads one pre-tool hook call,
// judges its shell command and answers nothing or one refusal text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "guards/focus_probe.hpp"

namespace tamlix::shell {

// The judging context of one tool call.
struct FocusCheck {
  std::string cwd;
  guards::FocusProbe host;
  bool strict = true;
};

// One simple command as the focus guard judges it.
struct FocusCommand {
  std::vector<std::string> words;
  std::optional<std::string> heredoc;
};

// The hook modes' entry: the raw hook input; the whole refusal text or none.
std::optional<std::string> focus_guard_hook(std::string_view input_text);

// One tool call judged strictly or leniently (the owner's live turn).
std::optional<std::string> focus_verdict(const nlohmann::ordered_json& input, bool strict,
                                         const std::filesystem::path& home);
// The same with the lookups given (tests pass lookups that answer from a table).
std::optional<std::string> focus_verdict_with(const nlohmann::ordered_json& input, bool strict,
                                              const guards::FocusProbe& host);

std::optional<std::string> judge_command_text(const FocusCheck& check, std::string_view text, int depth, bool staged);
std::optional<std::string> judge_simple_command(const FocusCheck& check, const FocusCommand& command, int depth,
                                                bool staged);
std::optional<std::string> judge_js_runner(std::string_view name, const std::vector<std::string>& args);
bool crate_is_windowed(const FocusCheck& check, const std::vector<std::string>& args);

// meta.json of a run that is still running and has no report, else none.
std::optional<nlohmann::ordered_json> live_run_meta(const std::filesystem::path& run_folder);

std::filesystem::path resolve_in_cwd(const std::string& cwd, const std::string& word);

}  // namespace tamlix::shell
