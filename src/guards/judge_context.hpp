#pragma once
// What the live guard's judgement of one tool call knows and carries: the
// shell state a command line runs in (variables, positional parameters,
// functions, the folder it works in), the live system seen only through a
// probe, what earlier commands of the same call wrote or linked, the owner's
// folders and secrets it keeps, what it could not resolve (asked of the
// owner), and the limits that keep every hook answering within a second.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tamlix::guards {

struct ProtectedItem;
struct ProtectedIndex;

using Pid = std::uint32_t;

// One running process as /proc tells it.
struct ProcessInfo {
  Pid pid = 0;
  Pid ppid = 0;
  Pid pgid = 0;
  Pid sid = 0;
  uid_t uid = 0;
  std::string name;          // the kernel's name (comm), at most 15 characters
  std::string command_line;  // the arguments joined by single spaces
  std::string exe;           // the executable's path, when it can be read
  std::uint64_t started = 0; // clock ticks since boot
};

// The judgement's only window on the running system; an empty slot knows
// nothing. Nothing here runs a program.
struct LiveProbe {
  // The owner's running window copies of the program (their pids).
  std::function<std::vector<Pid>()> other_copies;
  // Every process but the asking one.
  std::function<std::vector<ProcessInfo>()> processes;
  // A regular file of at most 1 MiB as text, or none.
  std::function<std::optional<std::string>(const std::string&)> read_small_file;
  // An environment variable that is set and valid UTF-8, or none.
  std::function<std::optional<std::string>(const std::string&)> env_var;
};

// A variable's value: one text, several alternatives (a for loop's), or unknown.
struct ShellVar {
  std::vector<std::string> values;
  bool known = true;
  bool array = false;  // NAME=(...): the values are its elements in order
};

// The shell a command line runs in, as far as the judgement can follow it.
// Nested lines (shell -c texts, substitutions, functions) work on a copy.
struct ShellState {
  std::map<std::string, ShellVar> vars;
  // $1 and on; none when unknown.
  std::optional<std::vector<std::string>> positional;
  // The working folder; none once a `cd` went where the judge cannot follow.
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> oldpwd;
  std::vector<std::optional<std::filesystem::path>> dir_stack;
  // Functions defined so far: name and body text.
  std::map<std::string, std::string> functions;
  // shopt set an option (dotglob, globstar, extglob, nocaseglob) under which
  // a glob matches what glob(3) would not.
  bool globs_widened = false;
};

// Caps on one hook call's judgement; past one the call is refused.
struct JudgeLimits {
  // Processor time of the judging thread: what the input costs to judge,
  // which a busy machine does not stretch as it stretches the wall clock (a
  // small call is not "too big" because the machine was slow to run it).
  std::chrono::nanoseconds time = std::chrono::milliseconds(800);
  std::size_t commands = 20000;     // simple commands judged, nested ones included
  std::size_t words = 200000;       // words expanded
  std::size_t variables = 5000;     // variables a line may set
  std::size_t fields = 20000;       // fields one word may expand to (braces, globs, loops)
  std::size_t lookups = 2000;       // files and folders read or listed
};

struct LiveChecks;

// One per hook call, shared by every nested judgement.
struct JudgeContext {
  // PowerShell scripts written by a here-document earlier in the call:
  // (file name in lower case, body as written).
  std::vector<std::pair<std::string, std::string>> registered_scripts;
  std::string home;
  // The owner's data folder, and every folder kept like it (one set by
  // TAMLIX_CONFIG_DIR, the run's own).
  std::filesystem::path data_folder;
  std::vector<std::filesystem::path> more_data_folders;
  // Where relative paths of the call lead at its start.
  std::filesystem::path cwd;
  LiveProbe probe;
  // Unset at the top level; while a script body is judged, whether it names
  // the program together with a process lookup.
  std::optional<bool> naming;
  const LiveChecks* checks = nullptr;  // the live guard's own when not set
  // When set, commands that would read these are refused too.
  const std::vector<ProtectedItem>* secrets = nullptr;
  // The secrets' paths resolved once for the call (see secrets_index).
  mutable std::shared_ptr<const ProtectedIndex> secrets_indexed;
  // Files the program keeps outside its data folder that no agent may write
  // (Antigravity's hook entry and script).
  std::vector<std::filesystem::path> guarded_files;

  // What earlier commands of the call do to the file system: files written
  // with a text the judge knows, files written otherwise, links made.
  std::map<std::string, std::string> written_text;
  std::set<std::string> written;
  std::set<std::string> written_folders;  // folders filled by an earlier command (cp -r, git clone, tar -x)
  bool wrote_anywhere = false;  // some command may have written any file
  std::map<std::string, std::optional<std::string>> links;
  bool links_unknown = false;   // some command may have made links anywhere

  // Why the call must be put to the owner: what could not be resolved. The
  // first reason is the one shown.
  std::vector<std::string> asks;

  // The running program's ids, asked for once per call.
  std::optional<std::vector<Pid>> app_pids;

  JudgeLimits limits;
  std::chrono::nanoseconds deadline = std::chrono::nanoseconds::max();  // on the judging thread's processor clock
  std::size_t commands_judged = 0;
  std::size_t words_expanded = 0;
  std::size_t lookups_done = 0;
  // Set once a limit is passed; every judgement then ends with a refusal.
  std::optional<std::string> exhausted;
};

// Starts the clock of the limits.
void start_limits(JudgeContext& context);

// Whether the call still has time and room; notes the limit passed when not.
bool within_limits(JudgeContext& context);

// Counts one file-system lookup (a read, a folder listing); false past the cap.
bool count_lookup(JudgeContext& context);

// Notes a reason to put the call to the owner.
void ask_owner(JudgeContext& context, std::string reason);

// The secrets worked out for checking many paths, once per call; set secrets first.
const ProtectedIndex& secrets_index(const JudgeContext& context);

// Every data folder the call must keep.
std::vector<std::filesystem::path> kept_folders(const JudgeContext& context);

}  // namespace tamlix::guards
