#pragma once
// The shell's own builtins that change the state later commands run in:
// variables set by assignments, export and its kin, read, mapfile and
// printf -v (and those whose value other programs run), the folder cd,
// pushd and popd move to, the positional words set and shift change, and
// the text eval and trap run.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "guards/program_families.hpp"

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

// A word of the form NAME=value (or NAME+=value) before the program.
std::optional<std::pair<std::string, ShellWord>> assignment_word(const ShellWord& w);

// The builtins' rules. export and its kin (-a, -A and -n make arrays and
// references the guard does not follow).
Ruling declare_variables(ProgramCall& call);
// read, mapfile, readarray: the variables set from what they read.
Ruling reading_builtin(ProgramCall& call);
// printf -v NAME: what it prints, into a variable; without -v it only prints.
Ruling judge_printf(ProgramCall& call);
// cd DIR, pushd DIR, popd: later commands of the line work there.
Ruling change_folder(ProgramCall& call);
// eval TEXT, trap TEXT SIGNAL: the text, judged as a nested line.
Ruling judge_eval(ProgramCall& call);
Ruling judge_trap(ProgramCall& call);
// shopt -s dotglob and its kin: globs match what glob(3) would not.
Ruling judge_shopt(ProgramCall& call);
// unset NAME, unset -f NAME.
Ruling judge_unset(ProgramCall& call);
// set -- WORDS, shift N: the positional words.
Ruling judge_set(ProgramCall& call);
Ruling judge_shift(ProgramCall& call);
// enable -f LIBRARY loads a builtin the guard can't read.
Ruling judge_enable(ProgramCall& call);

}  // namespace tamlix::guards
