#pragma once
// The live guard's judgement of a shell command line, and of the script and
// program text a line runs: would it write into the owner's data folder,
// signal, open or drive his running program? It never runs the command; it
// looks at the system only through the probe, so tests answer from a table.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guards/shell_split.hpp"

namespace tamlix::guards {

// No refusal, or one refusal sentence for the agent.
using Refusal = std::optional<std::string>;
// The variables a line has set so far, by name.
using Variables = std::map<std::string, std::string>;

// The judgement's only window on the running system; an empty slot knows nothing.
struct LiveProbe {
  std::function<std::vector<std::uint32_t>()> other_copies;
  std::function<std::optional<std::vector<std::uint32_t>>(const std::vector<std::string>&)> pgrep;
  std::function<std::optional<std::string>(const std::string&)> read_small_file;
  std::function<std::optional<std::string>(const std::string&)> env_var;
  std::function<std::optional<std::string>(const std::string&)> run_shell;
};

// A probe that reads small files (regular, at most 1 MiB) and knows nothing else.
LiveProbe file_reading_probe();

struct JudgeContext;

// What the judgement asks of the variable, signal and launch checks. The
// live guard fills it with the real checks; a test may put its own in.
struct LiveChecks {
  std::string (*expand_shell_vars)(JudgeContext&, std::string_view word, const Variables&);
  bool (*names_data_folder)(JudgeContext&, std::string_view word, const Variables&);
  // kill, pkill, killall, taskkill, stop-process, xargs, launchctl: the lower-case program name.
  Refusal (*signal_command)(JudgeContext&, std::string_view program, const std::vector<std::string>& args,
                            const ShellCommand* previous, Variables&, int depth);
  Refusal (*launches_app_copy)(JudgeContext&, const std::vector<std::string>& args, const Variables& own,
                               const Variables&);
  Refusal (*quits_or_drives_app)(JudgeContext&, const std::vector<std::string>& args, const ShellCommand&,
                                 const Variables&);
  // The ways to start or drive a desktop program here: gdbus, dbus-send,
  // busctl, gapplication, gtk-launch, gio, systemctl.
  Refusal (*desktop_driver)(JudgeContext&, std::string_view program, const std::vector<std::string>& args,
                            const Variables& own, const Variables&);
  bool (*applescript_drive_verbs)(std::string_view text);
};

// The checks the live guard runs with.
const LiveChecks& live_checks();

// One per hook call, shared by every nested judgement.
struct JudgeContext {
  // PowerShell scripts written by a here-document earlier in the call:
  // (file name in lower case, body as written).
  std::vector<std::pair<std::string, std::string>> registered_scripts;
  std::string home;
  std::filesystem::path data_folder;
  // Where relative paths of the call lead.
  std::filesystem::path cwd;
  LiveProbe probe;
  // Unset at the top level; while a script body is judged, whether it names
  // the program together with a process lookup.
  std::optional<bool> naming;
  LiveChecks checks = live_checks();
};

extern const std::string_view copy_hint;
extern const std::string_view unnamed_signal_refusal_text;
// "that would {verb} his own Tamlix".
std::string drive_refusal(std::string_view verb);
std::string signal_refusal(std::uint32_t pid);

// The judgement of a command line; depth 0 for the tool call's own command.
Refusal judge_command_line(JudgeContext& context, std::string_view text, Variables& variables, int depth);

// One simple command; `previous` is the command piped into it.
Refusal judge_shell_command(JudgeContext& context, const ShellCommand& command, const ShellCommand* previous,
                            Variables& variables, int depth);

// The text of a shell script.
Refusal judge_script_text(JudgeContext& context, std::string_view text, const Variables& variables, int depth);

// Script or program text of any language, judged line by line.
Refusal judge_code_text(JudgeContext& context, std::string_view code, const Variables& variables);

// Scripts of the HQ tool kit and of the program's own folders are not judged.
bool is_own_kit_path(const JudgeContext& context, std::string_view path);

// A small file the probe can read, a relative path taken from the call's folder.
std::optional<std::string> read_small_file(const JudgeContext& context, std::string_view path);

}  // namespace tamlix::guards
