#pragma once
// Code a command runs in another language: an interpreter's inline code, its
// script and standard input; a program named by its path, judged by its "#!"
// line; a script written with a here-document; and the program the guard has
// no rule for.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guards/program_families.hpp"

namespace tamlix::guards {

// An interpreter's code: standard input, inline code options (combined
// letters too: python3 -Ic, perl -le, node --eval=), or the script file and
// the words after it.
Refusal judge_interpreter(ProgramCall& call);

// A program named by its path: a script of the agent's, judged by its "#!" line.
Refusal judge_program_path(JudgeContext& context, const Arg& word, ShellState& shell, int depth);

// A here-document written to a script file: judged as the script it is, or,
// for a PowerShell script, kept until a later command runs it.
enum class Next { verdict, go_on };
std::pair<Next, Refusal> judge_written_script(JudgeContext& context, const ShellCommand& command,
                                              const std::vector<std::string>& targets_as_written, ShellState& shell,
                                              int depth);

// A program the guard has no rule for: it may write anything it is given.
void unknown_program(JudgeContext& context, const ShellState& shell, std::string_view name, const Args& args);

}  // namespace tamlix::guards
