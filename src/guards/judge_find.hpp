#pragma once
// Programs that run a command on what they find or read: find's -exec and
// -delete below its roots, xargs with the words fed to it.
#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// xargs runs a command with words it reads: from the command before the
// pipe when the guard can tell what that prints, else unknown words.
Refusal judge_xargs(JudgeContext& context, const ShellCommand& command, const ShellCommand* previous, const Args& args,
                    ShellState& shell, int depth);

// find ... -delete / -exec CMD {} ; : the command runs on what is found below the roots.
Refusal judge_find(JudgeContext& context, const ShellCommand& command, const Args& args, ShellState& shell, int depth);

}  // namespace tamlix::guards
