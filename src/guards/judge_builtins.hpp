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

// alias NAME=TEXT, unalias, hash -p PATH NAME: a later command named NAME
// runs TEXT (or PATH).
Ruling judge_alias(ProgramCall& call);
Ruling judge_unalias(ProgramCall& call);
Ruling judge_hash(ProgramCall& call);

// An arithmetic expression runs the command substitutions it meets: in its
// own text and, name by name, in the values of the variables it names
// (x='a[$(cmd)]'; echo $((x)) runs cmd). let, (( )), $(( )), [[ -eq ]],
// declare -i and printf -v all evaluate one.
// With `every_value`, a name stands for each value it was given anywhere in
// the call, not only its value now.
Refusal judge_arithmetic(JudgeContext& context, const ShellState& shell, std::string_view expr, int depth,
                         bool every_value = false);
Ruling judge_let(ProgramCall& call);
// [[ ... ]]: the operands of its arithmetic tests, and -v's name.
Ruling judge_double_bracket(ProgramCall& call);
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
