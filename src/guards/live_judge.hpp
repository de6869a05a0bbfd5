#pragma once
// The live guard's judgement of a shell command line, and of the script and
// program text a line runs: would it write into the owner's data folder, read
// the program's secrets, signal, open or drive his running program? It never
// runs the command nor anything taken from it: words are expanded as bash
// would expand them (guards/shell_expand.hpp), the system is seen only
// through the probe. What it cannot resolve and could reach the folder or the
// program is put to the owner (JudgeContext::asks); what it knows is refused.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guards/judge_context.hpp"
#include "guards/judge_paths.hpp"
#include "guards/judge_words.hpp"
#include "guards/refusals.hpp"
#include "guards/shell_expand.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// A probe that reads small files (regular, at most 1 MiB) and knows nothing else.
LiveProbe file_reading_probe();

// What the judgement asks of the signal, launch and drive checks. The live
// guard fills it with the real checks; a test may put its own in.
struct LiveChecks {
  // kill, pkill, killall and their kin, by lower-case program name.
  Refusal (*signal_command)(JudgeContext&, std::string_view program, const Args& args, const ShellCommand* previous,
                            ShellState&, int depth);
  Refusal (*launches_app_copy)(JudgeContext&, const Args& args, const OwnAssignments& own, const ShellState&);
  Refusal (*quits_or_drives_app)(JudgeContext&, const Args& args, const ShellCommand&, const ShellState&);
  // The ways to start or drive a desktop program here: gdbus, dbus-send,
  // busctl, gapplication, gtk-launch, gio, systemctl, the program's binary.
  Refusal (*desktop_driver)(JudgeContext&, std::string_view program, const Args& args, const OwnAssignments& own,
                            const ShellState&);
  bool (*applescript_drive_verbs)(std::string_view text);
};

// The checks the live guard runs with.
const LiveChecks& live_checks();

// The checks a context uses.
const LiveChecks& checks_of(const JudgeContext& context);

// A shell state at the start of a tool call: HOME set, the call's folder.
ShellState shell_at_start(const JudgeContext& context);

// The judgement of a command line; depth 0 for the tool call's own command.
Refusal judge_command_line(JudgeContext& context, std::string_view text, ShellState& shell, int depth);

// One simple command; `previous` is the command piped into it.
Refusal judge_shell_command(JudgeContext& context, const ShellCommand& command, const ShellCommand* previous,
                            ShellState& shell, int depth);

// A command text given to a shell or to eval, judged as a nested line: its
// assignments and its changes of folder stay inside it; `positional` are its
// $1 and on.
Refusal judge_nested(JudgeContext& context, std::string_view text, const ShellState& shell, int depth,
                     std::optional<std::vector<std::string>> positional = std::nullopt);

// The words run as a command of their own (what a wrapper, xargs or find -exec runs).
Refusal judge_words(JudgeContext& context, const ShellCommand& command, ShellState& shell, int depth, Args words,
                    OwnAssignments own = {});

// The text of a shell script.
Refusal judge_script_text(JudgeContext& context, std::string_view text, const ShellState& shell, int depth);

// The text of a file sourced by `.` or `source`, which runs in this very
// shell: its cd, its variables and its functions hold after it.
Refusal judge_sourced_text(JudgeContext& context, std::string_view text, ShellState& shell, int depth);

// Script or program text of any language, judged line by line.
Refusal judge_code_text(JudgeContext& context, std::string_view code, const ShellState& shell, int depth = 0);

// Scripts of the HQ tool kit and of the program's own folders are not judged.
bool is_own_kit_path(const JudgeContext& context, std::string_view path);

// A small file the probe can read, a relative path taken from the call's folder.
std::optional<std::string> read_small_file(const JudgeContext& context, std::string_view path);

// The running program's ids (asked once per call).
const std::vector<Pid>& app_pids(JudgeContext& context);

}  // namespace tamlix::guards
