#pragma once
// Shell text a command runs: `sh -c TEXT`, `bash script.sh`, `. file`, the
// text fed on standard input, what at, batch and crontab keep to run later,
// make's recipes, and the commands a program is given in its options.
#include <optional>
#include <string_view>

#include "guards/program_families.hpp"

namespace tamlix::guards {

// What a command reads on its standard input: a here-document or
// here-string, what the command before the pipe prints, or a file redirected
// in. None when nothing is fed to it.
std::optional<Printed> fed_text(JudgeContext& context, const ShellState& shell, const ShellCommand& command,
                                const ShellCommand* previous);

// Names a program may be given for its standard input.
bool names_standard_input(std::string_view path);

// A shell, `.` or `source`: `sh -c TEXT`, `bash script.sh`, `. file`, or the
// text fed on standard input.
Ruling judge_shell_program(ProgramCall& call);

// at, batch and crontab keep shell text to run later, as this shell would.
Ruling judge_later(ProgramCall& call);

// make runs its makefile's recipes (and $(shell ...) calls) as shell text:
// each is judged with the makefile's simple variables put in, and what the
// guard cannot put in standing as a plain word.
Ruling judge_make(ProgramCall& call);

// The commands a program runs from its row's options (zip's test command,
// man's pager), each judged as a nested line.
Refusal judge_option_commands(ProgramCall& call);

// tmux and screen hand shell text (their commands, the keys they type) to a
// server, which may be one of his own outside: each word after their own
// options is judged as a command line.
Ruling judge_multiplexer(ProgramCall& call);

// run-parts runs every program of a folder, which the guard can't all read.
Ruling judge_run_parts(ProgramCall& call);

// less, more and most run a +!command or +|command.
Ruling judge_pager_commands(ProgramCall& call);

}  // namespace tamlix::guards
