#pragma once
// The focus guard's checks that read what a command will run: inline code and
// script files of interpreters, AppleScript sources, and program files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/focus_guard.hpp"

namespace tamlix::shell {

std::optional<std::string> interpreter_code(const FocusCheck& check, const std::vector<std::string>& args,
                                            const std::optional<std::string>& heredoc, bool no_window_checks);
std::optional<std::string> osascript_source(const FocusCheck& check, const std::vector<std::string>& args,
                                            const std::optional<std::string>& heredoc);
std::optional<std::string> judge_code_text(std::string_view code, bool no_window_checks, bool strict);
std::optional<std::string> judge_applescript(std::string_view source, bool strict);
std::optional<std::string> judge_program_path(const FocusCheck& check, const std::string& word,
                                              const std::string& name, int depth);

// A whole-word occurrence: no letter or digit (Unicode ones included) on
// either side.
bool contains_word(std::string_view text, std::string_view word);
// Scripts of the program's own tool kit, which are never read.
bool is_tool_kit_path(std::string_view lower_path);
// An executable image: Mach-O or ELF.
bool is_mach_o(std::string_view bytes);
bool links_window_toolkit(std::string_view bytes);
bool bytes_contain(std::string_view bytes, std::string_view needle);

}  // namespace tamlix::shell
