#pragma once
// The processes a signal would reach: kill targets, command substitutions
// and pid files turned into process ids. Nothing here runs a program: pgrep,
// pidof, ps and killall are worked out over the probe's process table (read
// from /proc), and files are read through the probe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/app_identity.hpp"
#include "guards/command_words.hpp"
#include "guards/live_judge.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// A named target resolved to the process ids it stands for, or to unnamed when
// the guard cannot tell; other targets come back unchanged.
KillTarget resolve_kill_target(JudgeContext& context, const KillTarget& target, const ShellState& shell);

// The process ids one simple command would print, or none when the guard
// cannot tell.
std::optional<std::vector<Pid>> substitution_pids(JudgeContext& context, const ShellCommand& command,
                                                  const ShellState& shell);

// The process ids at the start of a pid file, or none (also when an earlier
// command of the call may have written it).
std::optional<std::vector<Pid>> pids_in_file(JudgeContext& context, std::string_view path, const ShellState& shell);

// The processes pgrep would list for these arguments (-n and -o give every
// match: which one is newest when the command runs is not known), or none
// for options the guard does not follow.
std::optional<std::vector<Pid>> pgrep_pids(JudgeContext& context, const std::vector<std::string>& args);

// The processes killall reaches by its arguments, or none.
std::optional<std::vector<Pid>> killall_pids(JudgeContext& context, const std::vector<std::string>& args);

// The program of a word: what follows its last "/" or "\\", case kept.
std::string program_of(std::string_view word);

// A kill target of these process ids.
KillTarget pids_target(std::vector<Pid> pids);


}  // namespace tamlix::guards
