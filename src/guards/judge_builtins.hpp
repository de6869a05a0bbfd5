#pragma once
// The shell's own builtins that change the state later commands run in:
// variables set by assignments, export and its kin, read, mapfile and
// printf -v (and those whose value other programs run), and the folder cd,
// pushd and popd move to.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// Sets a variable of the shell; past the call's limit the judgement ends.
void set_var(JudgeContext& context, ShellState& shell, const std::string& name, ShellVar value);

// A variable whose value the guard can't tell.
ShellVar unknown_var();

// NAME=(...): the words of the array, each expanded; not an array otherwise.
ShellVar array_value(JudgeContext& context, const ShellState& shell, const ShellWord& value);

// Variables whose value another program runs as a command or a script:
// set for the command or for the shell, the value is judged as that.
Refusal judge_command_variable(JudgeContext& context, const std::string& name, const ShellVar& value,
                               const ShellState& shell, int depth);

// `export NAME=value` and its kin; -a, -A and -n make arrays and references
// the guard does not follow.
Refusal declare_variables(JudgeContext& context, const ShellCommand& command, const Args& args, ShellState& shell,
                          int depth);

// `read`, `mapfile`, `readarray` and `printf -v` set variables from what they read.
Refusal reading_builtin(JudgeContext& context, std::string_view name, const ShellCommand& command,
                        const ShellCommand* previous, const Args& args, ShellState& shell);

// A word of the form NAME=value (or NAME+=value) before the program.
std::optional<std::pair<std::string, ShellWord>> assignment_word(const ShellWord& w);

// `cd DIR`, `pushd DIR`, `popd`: later commands of the line work there.
Refusal change_folder(JudgeContext& context, std::string_view name, const Args& args, ShellState& shell);

}  // namespace tamlix::guards
