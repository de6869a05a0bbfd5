#pragma once
// Programs that write the paths their arguments name (or the folder they
// work in), and the patches apply_patch applies.
#include <string_view>

#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// The files a patch fed to apply_patch adds, updates, deletes or moves: its
// own argument, its standard input, or what the command before it feeds it.
Refusal judge_apply_patch(JudgeContext& context, const Args& args, const ShellCommand& command,
                          const ShellCommand* previous, const ShellState& shell);

// Whether the program is one that writes; `v` the refusal of what it writes.
bool writer_rule(JudgeContext& context, const ShellState& shell, std::string_view name, const Args& args, Refusal& v);

}  // namespace tamlix::guards
