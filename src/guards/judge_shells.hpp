#pragma once
// Shell text a command runs: `sh -c TEXT`, `bash script.sh`, `. file`, the
// text fed on standard input, what at, batch and crontab keep to run later,
// and make's recipes.
#include <optional>
#include <string_view>

#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// What a command reads on its standard input: a here-document or
// here-string, what the command before the pipe prints, or a file redirected
// in. None when nothing is fed to it.
std::optional<Printed> fed_text(JudgeContext& context, const ShellState& shell, const ShellCommand& command,
                                const ShellCommand* previous);

// Names a program may be given for its standard input.
bool names_standard_input(std::string_view path);

// at, batch and crontab keep shell text to run later, as this shell would.
Refusal judge_later(JudgeContext& context, std::string_view name, const Args& args, const ShellCommand& command,
                    const ShellCommand* previous, ShellState& shell, int depth);

// make runs its makefile's recipes (and $(shell ...) calls) as shell text:
// each is judged with the makefile's simple variables put in, and what the
// guard cannot put in standing as a plain word.
Refusal judge_make(JudgeContext& context, const Args& args, const ShellCommand& command, const ShellCommand* previous,
                   ShellState& shell, int depth);

// A shell, `.` or `source`: `sh -c TEXT`, `bash script.sh`, `. file`, or the
// text fed on standard input.
Refusal judge_shell_program(JudgeContext& context, std::string_view name, const Args& args, const ShellCommand& command,
                            const ShellCommand* previous, ShellState& shell, int depth);

}  // namespace tamlix::guards
