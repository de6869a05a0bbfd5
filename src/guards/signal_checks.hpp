#pragma once
// The checks that concern the running program itself rather than its folder:
// signalling it (kill, pkill, killall, taskkill, launchctl, a debugger or
// tracer attached to it, a session ended under it), closing or driving its
// windows, opening or relaunching it or a copy of it, sending it a dovrin://
// or tamlix:// link, driving it over the session bus or systemd, and quitting
// or driving it by AppleScript. A named test copy (TAMLIX_INSTANCE) stays free.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/command_words.hpp"
#include "guards/live_judge.hpp"
#include "guards/program_families.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// The signal programs by their lower-case name; the arguments expanded.
Refusal signal_command(JudgeContext& context, std::string_view program, const Args& args, const ShellCommand* previous,
                       ShellState& shell, int depth);

// The refusal for the first target that reaches the running program.
Refusal signal_verdict(JudgeContext& context, const std::vector<KillTarget>& targets);

// The refusal for a signal the guard cannot aim, while the program runs and
// the text being judged could be aiming at it.
Refusal unnamed_signal_refusal(JudgeContext& context);

// open, start, xdg-open, explorer, start-process: whether they open the
// program, a copy of it or send it a link; `own` holds the assignments
// written in front of the command.
Refusal launches_app_copy(JudgeContext& context, const Args& args, const OwnAssignments& own, const ShellState& shell);

// osascript: a script, inline or from a file, that quits or drives the program.
Refusal quits_or_drives_app(JudgeContext& context, const Args& args, const ShellCommand& command,
                            const ShellState& shell);

// Whether a script text quits or drives the program by name.
bool applescript_drive_verbs(std::string_view text);

// This desktop's ways to start or drive a program: gio, gtk-launch,
// gapplication, gdbus, dbus-send, busctl, systemctl, and the program's own
// binary started as a window copy.
Refusal desktop_driver(JudgeContext& context, std::string_view program, const Args& args, const OwnAssignments& own,
                       const ShellState& shell);

// The rules of the program table for these programs, through the checks the
// context uses (guards/live_judge.hpp, checks_of): kill and its kin; gdb,
// which signals what it attaches to and may do anything else; open and its
// kin; osascript; the desktop's ways to start or drive a program.
Ruling signal_rule(ProgramCall& call);
Ruling debugger_rule(ProgramCall& call);
Ruling launch_rule(ProgramCall& call);
Ruling applescript_rule(ProgramCall& call);
Ruling desktop_rule(ProgramCall& call);

}  // namespace tamlix::guards
