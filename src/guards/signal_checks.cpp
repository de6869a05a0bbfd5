/*
 * Judges commands that could signal, stop, launch or drive the Tamlix program. The rule functions
 * at the end unpack a ProgramCall and reach the checks through checks_of(context); signal_command
 * and desktop_driver then choose a handler by program name. Handlers for signals turn their
 * arguments into KillTargets, which signal_verdict compares with the program's process ids, looked
 * up once and kept in the context. An empty Refusal means no objection, while ask_owner is called
 * for cases that can't be settled and judging goes on after it.
 */
#include "guards/signal_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/judge_interpreters.hpp"
#include "guards/process_lookup.hpp"

namespace tamlix::guards {

namespace {

using Unknown = Expanded::Unknown;

std::vector<std::string> texts_of(const Args& args, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) out.push_back(args[i].text);
  return out;
}

// One space between words lets a name split over two arguments match: "Tam" and "Lix" become "tam
// lix".
std::string joined_lower(const std::vector<std::string>& args, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    text += args[i];
  }
  return core::lower_text(text);
}

// Counts only words marked Unknown::any; a word with another mark is passed over. Null means there
// was none.
const Arg* first_unknown(const Args& args) {
  for (const Arg& a : args)
    if (a.unknown == Unknown::any) return &a;
  return nullptr;
}

// The program's bus name or object path, not a longer name that merely begins
// with it (com.tamlix.apple, a test copy's com.tamlix.app-test).
bool names_app_id(std::string_view lower) {
  // Expects lowercased text. A following "." or "/" still counts as the program, so
  // "com.tamlix.app.window" matches.
  for (std::string_view id : {std::string_view("com.tamlix.app"), std::string_view("/com/tamlix/app")}) {
    // The search goes on after a longer name, so in "com.tamlix.apple com.tamlix.app" the second
    // one is still found.
    for (auto at = lower.find(id); at != std::string_view::npos; at = lower.find(id, at + 1)) {
      const std::size_t after = at + id.size();
      if (after == lower.size()) return true;
      const char c = lower[after];
      if (!(core::is_ascii_alnum(c) || c == '-' || c == '_')) return true;
    }
  }
  return false;
}

bool names_app(std::string_view lower) {
  return contains(lower, "tamlix") || contains(lower, "tam lix") || contains(lower, "dovrin");
}

// Matches "-9" and "-TERM" but not "-f". A lone "-" is too short, which also keeps all_of from
// accepting an empty rest.
bool is_signal_word(std::string_view w) {
  if (w.size() < 2 || w.front() != '-') return false;
  const std::string_view rest = w.substr(1);
  const bool digits = std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool capitals = std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return digits || capitals;
}

bool app_running(JudgeContext& context) { return !app_pids(context).empty(); }

// The naming flag is tested first, so no process lookup is made when it is false. Otherwise the
// refusal depends on the program running at all.
Refusal unnamed_with(JudgeContext& context) {
  if (context.naming == false) return std::nullopt;
  if (!app_running(context)) return std::nullopt;
  return std::string(unnamed_signal_refusal_text);
}

// The targets of kill's words: a word the guard could not resolve keeps its
// written form, so that the lookups can try its substitution.
std::optional<std::vector<KillTarget>> targets_of(const Args& args) {
  std::vector<std::string> words;
  for (const Arg& a : args) words.push_back(a.unknown == Unknown::none ? a.text : a.written);
  return kill_targets(words);
}

Refusal kill_command(JudgeContext& context, const Args& args, const ShellState& shell) {
  auto targets = targets_of(args);
  // No target list, or an empty one, means there is nothing to signal and so nothing to refuse.
  if (!targets || targets->empty()) return std::nullopt;
  std::vector<KillTarget> resolved;
  for (const KillTarget& t : *targets) {
    // A word the guard read whole that is no id is refused by kill itself.
    const bool read_whole = std::any_of(args.begin(), args.end(), [&](const Arg& a) {
      return a.unknown == Unknown::none && a.text == t.word;
    });
    // A leading dash marks a process group, so "-412" is tested as 412.
    std::string_view id = t.word;
    if (id.starts_with('-')) id.remove_prefix(1);
    // `kill foo` is skipped here, while `kill $P` goes on: the target holds the written "$P",
    // which no fully read argument equals.
    if (t.kind == KillTarget::Kind::named && read_whole && !parse_pid(id)) continue;
    resolved.push_back(resolve_kill_target(context, t, shell));
  }
  return signal_verdict(context, resolved);
}

Refusal pkill_command(JudgeContext& context, const Args& args) {
  // One unreadable word could be the pattern or an option that changes it, so no search would be
  // reliable.
  if (first_unknown(args)) return unnamed_signal_refusal(context);
  // What is left once the signal options are gone, as pgrep would take it: `-9 -f name` becomes
  // `-f name`.
  std::vector<std::string> search;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (is_signal_word(a)) continue;
    // These options take their value from the next word, which must not end up as a search
    // pattern.
    if (a == "--signal" || a == "-s" || a == "-q" || a == "--queue") {
      ++i;
      continue;
    }
    if (a.starts_with("--signal=") || a == "-e" || a == "--echo") continue;
    search.push_back(a);
  }
  auto pids = pgrep_pids(context, search);
  if (!pids) {
    // With nothing to match by, pkill refuses to run.
    const bool criteria = std::any_of(search.begin(), search.end(), [](const std::string& a) {
      return !a.starts_with('-') || a.find_first_of("uUGgsPFt") == 1 || a.starts_with("--");
    });
    if (!criteria) return std::nullopt;
    return unnamed_signal_refusal(context);
  }
  return signal_verdict(context, {pids_target(std::move(*pids))});
}

Refusal killall_command(JudgeContext& context, const Args& args) {
  // The names it knows may reach the program even when another is unknown.
  Args known;
  for (const Arg& a : args)
    if (a.unknown != Unknown::any) known.push_back(a);
  auto pids = killall_pids(context, texts_of(known));
  if (pids)
    if (auto v = signal_verdict(context, {pids_target(std::move(*pids))})) return v;
  // Comes after the lookup of the known names, so a real match gives the refusal that names a
  // process. `killall firefox $X` passes the first check and is then judged as unnamed.
  if (!pids || first_unknown(args)) return unnamed_signal_refusal(context);
  return std::nullopt;
}

Refusal taskkill_command(JudgeContext& context, const Args& args) {
  const std::string text = joined_lower(texts_of(args));
  // A name in the arguments is refused without asking whether the program runs; ids further down
  // are refused only when they match a running copy.
  if (contains(text, "tamlix") || contains(text, "tam lix")) return drive_refusal("stop");
  if (first_unknown(args)) return unnamed_signal_refusal(context);
  std::vector<Pid> pids;
  for (const Arg& a : args)
    if (auto pid = parse_pid(a.text)) pids.push_back(*pid);
  return signal_verdict(context, {pids_target(std::move(pids))});
}

Refusal launchctl_command(const Args& args) {
  // Matching inside the joined text also finds a label behind a domain, as in
  // "gui/501/com.tamlix.app". No process lookup is made, since a job can be started as well as
  // stopped.
  const std::string text = joined_lower(texts_of(args));
  if (contains(text, "com.tamlix.app") || contains(text, "tamlix.app")) return drive_refusal("stop or start");
  return std::nullopt;
}

// Carries no ids: signal_verdict refuses this kind whenever the program has a running process.
Refusal every_process(JudgeContext& context) {
  return signal_verdict(context, {KillTarget{KillTarget::Kind::every, "", {}}});
}

// A debugger attached to a process can stop or kill it.
Refusal gdb_command(JudgeContext& context, const Args& args, const ShellState& shell) {
  // Gathers every process gdb may attach to, whether given by option, by a command or as the
  // second operand, and has them judged together at the end.
  std::vector<KillTarget> targets;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    if ((a.text == "-p" || a.text == "--pid") && i + 1 < args.size()) {
      const Arg& p = args[++i];
      // An unresolved word is passed as written, so that the resolver can still try its variable
      // or substitution.
      targets.push_back(resolve_kill_target(
          context, {KillTarget::Kind::named, p.unknown == Unknown::none ? p.text : p.written, {}}, shell));
    } else if (a.text.starts_with("--pid=")) {
      targets.push_back(resolve_kill_target(context, {KillTarget::Kind::named, a.text.substr(6), {}}, shell));
    } else if ((a.text == "-ex" || a.text == "-eval-command" || a.text == "--eval-command") && i + 1 < args.size()) {
      const std::string cmd = core::ascii_lower(core::trim_text(args[++i].text));
      // The id inside the attach command is not read, so the target counts as unnamed.
      if (cmd.starts_with("attach")) targets.push_back({KillTarget::Kind::unnamed, {}, {}});
      if (cmd.starts_with("shell") || cmd.starts_with('!') || cmd.starts_with("call") || cmd.starts_with("pipe"))
        ask_owner(context, "it has gdb run a command the guard does not read");
    } else if (!a.text.starts_with('-')) {
      // Kept in order because only the second operand can be an id: in `gdb prog 412` it is 412,
      // while a core file's name gives no target.
      operands.push_back(a.text);
    }
  }
  // `gdb <program> <pid>` attaches too.
  if (operands.size() >= 2)
    if (auto pid = parse_pid(operands[1])) targets.push_back(pids_target({*pid}));
  // Without a process to attach to, gdb is just reading or starting a program.
  if (targets.empty()) return std::nullopt;
  return signal_verdict(context, targets);
}

// wmctrl, xdotool and xkill close, kill or drive windows, his Tamlix's among them.
Refusal window_command(JudgeContext& context, std::string_view program, const Args& args) {
  const std::string text = joined_lower(texts_of(args));
  // Tells calls that change a window from those that only list or search. xkill has no harmless
  // form, so it starts out true.
  bool acts = program == "xkill";
  if (program == "wmctrl")
    for (const Arg& a : args)
      if (a.text.size() >= 2 && a.text[0] == '-' && a.text[1] != '-' &&
          a.text.find_first_of("cakrRtebNITs", 1) != std::string::npos)
        acts = true;
  if (program == "xdotool") {
    static constexpr std::array<std::string_view, 18> drives = {
        "key",       "keydown",       "keyup",        "type",        "click",        "mousedown",
        "mouseup",   "windowclose",   "windowkill",   "windowquit",  "windowactivate", "windowfocus",
        "windowmap", "windowunmap",   "windowminimize", "windowmove", "windowsize",   "set_window"};
    // xdotool chains several commands in one call, so the action may stand anywhere, as in `search
    // --name x windowclose`.
    for (const Arg& a : args)
      if (std::find(drives.begin(), drives.end(), a.text) != drives.end()) acts = true;
  }
  if (!acts) return std::nullopt;
  // A window named as the program's is refused even when no copy runs. Without the name, the
  // question is asked only if one runs and naming is not false.
  if (names_app(text)) return drive_refusal("quit or drive");
  if (app_running(context) && context.naming != false)
    ask_owner(context, fmt::format("it has {} close or drive a window that may be Tamlix's", program));
  return std::nullopt;
}

// Ending a session or the machine ends every process in it, so these are judged like a signal sent
// to all of them.
Refusal session_command(JudgeContext& context, std::string_view program, const Args& args) {
  const std::vector<std::string> words = texts_of(args);
  if (program == "loginctl") {
    for (const std::string& w : words)
      if (core::one_of(w, {"terminate-user", "terminate-session", "kill-user", "kill-session", "terminate-seat",
                           "poweroff", "reboot", "halt", "kexec"}))
        return every_process(context);
    return std::nullopt;
  }
  // `shutdown -c` cancels a pending shutdown and stops nothing.
  if (program == "shutdown" && std::find(words.begin(), words.end(), "-c") != words.end()) return std::nullopt;
  if (program == "init" || program == "telinit") {
    // Only the first word is the runlevel. 0, 1, 6 and s halt, reboot or drop to single-user mode;
    // `init 3` passes.
    if (!words.empty() && core::one_of(words.front(), {"0", "1", "6", "s", "S"})) return every_process(context);
    return std::nullopt;
  }
  return every_process(context);
}

// Without a "k" among its short options, as in "-k" or "-vk", fuser only lists processes. Which
// ones hold the file is not looked up, so the target counts as unnamed.
Refusal fuser_command(JudgeContext& context, const Args& args) {
  for (const Arg& a : args)
    if (a.text.starts_with('-') && !a.text.starts_with("--") && a.text.find('k') != std::string::npos)
      return unnamed_signal_refusal(context);
  return std::nullopt;
}

// A name is good only if core::bundle_id_for can build an id from it. A missing value counts as no
// name, which leaves the run judged as the owner's own program.
bool valid_copy_name(const std::optional<std::string>& value) {
  return value && core::bundle_id_for(*value).has_value();
}

std::optional<std::string> lookup(const OwnAssignments& vars, const std::string& name) {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// A variable that may hold several values answers nothing, just like an unknown one, so a copy
// name is accepted only when it is certain.
std::optional<std::string> shell_value(JudgeContext& context, const ShellState& shell, const std::string& name) {
  const ShellVar v = lookup_variable(context, shell, name);
  if (!v.known || v.values.size() != 1) return std::nullopt;
  return v.values.front();
}

// A desktop entry that starts the program: by its name, or by an Exec line
// whose program is the program's binary, not run as a named test copy.
bool is_app_desktop_file(JudgeContext& context, const std::string& path) {
  const std::string last = core::lower_text(program_of(path));
  // The file name settles it before any reading, so a missing or unreadable entry with this name
  // still counts.
  if (last == "tamlix.desktop" || last == "com.tamlix.app.desktop") return true;
  auto text = read_small_file(context, path);
  if (!text) return false;
  // An entry may hold several Exec lines, for example one for each action. A single one that
  // starts the program without a valid copy name is enough.
  for (std::string_view line : core::split_lines(*text)) {
    line = core::trim_text(line);
    if (!line.starts_with("Exec=")) continue;
    const SplitCommand split = split_shell_command(line.substr(5));
    if (split.commands.empty()) continue;
    std::vector<std::string> words = split.commands.front().words;
    std::map<std::string, std::string> env;
    // Leading assignments move into env, so `TAMLIX_INSTANCE=x tamlix` leaves "tamlix" as the
    // program and x as the copy name to test.
    while (!words.empty() && env_assignment(words.front())) {
      auto kv = env_assignment(words.front());
      env[kv->first] = kv->second;
      words.erase(words.begin());
    }
    strip_wrappers(words, env);
    if (words.empty() || core::lower_text(program_of(words.front())) != "tamlix") continue;
    auto it = env.find("TAMLIX_INSTANCE");
    if (!valid_copy_name(it == env.end() ? std::nullopt : std::optional<std::string>(it->second))) return true;
  }
  return false;
}

// Expects lowercased text. The scheme and its colon suffice, so "dovrin:x" counts without slashes.
bool is_link_to_app(std::string_view lower) {
  return lower.size() >= 7 && (lower.starts_with("dovrin:") || lower.starts_with("tamlix:"));
}

Refusal app_binary_run(JudgeContext& context, std::string_view program, const Args& args, const OwnAssignments& own,
                       const ShellState& shell) {
  std::string line(program);
  for (const Arg& a : args) line += " " + a.text;
  // Checked before the copy name, because a windowless run is allowed under any name.
  if (runs_windowless_mode(line)) return std::nullopt;
  // The copy runs under the name the command gives it, else the one it inherits.
  std::optional<std::string> instance = lookup(own, "TAMLIX_INSTANCE");
  // The inherited value is used only when the command sets none. An invalid name on the command
  // itself is not replaced by a valid inherited one.
  if (!instance) instance = shell_value(context, shell, "TAMLIX_INSTANCE");
  if (valid_copy_name(instance)) return std::nullopt;
  for (const Arg& a : args)
    if (is_link_to_app(core::lower_text(a.text))) return drive_refusal("send a dovrin:// link to");
  return drive_refusal("open");
}

}  // namespace

// Asks the probe once and keeps the answer, so every check on this context sees the same ids.
// Without a probe the list is empty, which reads as not running. The reference points into the
// context and lasts only as long as the stored list.
const std::vector<Pid>& app_pids(JudgeContext& context) {
  if (!context.app_pids)
    context.app_pids = context.probe.other_copies ? context.probe.other_copies() : std::vector<Pid>{};
  return *context.app_pids;
}

// The first target that calls for a refusal decides. With the program at 412, a list of 100 and
// 412 is refused for 412; an empty target list or an empty id list raises no objection.
Refusal signal_verdict(JudgeContext& context, const std::vector<KillTarget>& targets) {
  for (const KillTarget& t : targets) {
    switch (t.kind) {
      case KillTarget::Kind::pids: {
        const auto& app = app_pids(context);
        for (Pid pid : t.pids)
          if (std::find(app.begin(), app.end(), pid) != app.end()) return signal_refusal(pid);
        break;
      }
      case KillTarget::Kind::every:
        if (!app_pids(context).empty()) return signal_refusal(app_pids(context).front());
        break;
      case KillTarget::Kind::named:
      case KillTarget::Kind::unnamed:
        if (auto v = unnamed_with(context)) return v;
        break;
    }
  }
  return std::nullopt;
}

Refusal unnamed_signal_refusal(JudgeContext& context) { return unnamed_with(context); }

Refusal signal_command(JudgeContext& context, std::string_view program, const Args& args, const ShellCommand*,
                       ShellState& shell, int) {
  if (program == "kill") return kill_command(context, args, shell);
  if (program == "pkill") return pkill_command(context, args);
  if (program == "killall") return killall_command(context, args);
  if (program == "killall5") return every_process(context);
  if (program == "skill") return unnamed_signal_refusal(context);
  if (program == "taskkill" || program == "stop-process") return taskkill_command(context, args);
  if (program == "launchctl") return launchctl_command(args);
  if (program == "gdb") return gdb_command(context, args, shell);
  if (program == "gcore") {
    // gcore [-o FILE] PID...: a debugger attaches to each.
    std::vector<KillTarget> targets;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Both options take a value, which would otherwise be judged as a process: in `gcore -o out
      // 412` only 412 is one.
      if (args[i].text == "-o" || args[i].text == "-d") {
        ++i;
        continue;
      }
      if (args[i].text.starts_with('-')) continue;
      targets.push_back(resolve_kill_target(
          context, {KillTarget::Kind::named, args[i].unknown == Unknown::none ? args[i].text : args[i].written, {}},
          shell));
    }
    return targets.empty() ? std::nullopt : signal_verdict(context, targets);
  }
  if (program == "wmctrl" || program == "xdotool" || program == "xkill") return window_command(context, program, args);
  if (program == "fuser") return fuser_command(context, args);
  if (core::one_of(program, {"loginctl", "reboot", "poweroff", "halt", "shutdown", "telinit", "init",
                             "gnome-session-quit", "xfce4-session-logout", "lxqt-leave", "cinnamon-session-quit"}))
    return session_command(context, program, args);
  return std::nullopt;
}

// Walks the arguments once, noting whether a valid copy name is set and whether the program would
// be opened or sent a link. The verdict waits until the end, because the name may come after the
// thing it applies to.
Refusal launches_app_copy(JudgeContext& context, const Args& args, const OwnAssignments& own,
                          const ShellState& shell) {
  bool named_copy = valid_copy_name(lookup(own, "TAMLIX_INSTANCE"));
  std::optional<std::string> verb;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& expanded = args[i].text;
    const std::string a = core::lower_text(expanded);
    bool hit = false;
    if (a == "--env" || a == "-env") {
      if (i + 1 < args.size()) {
        const std::string& next = args[i + 1].text;
        // 16 is the length of "TAMLIX_INSTANCE=", so what follows is the copy name.
        if (next.starts_with("TAMLIX_INSTANCE=") && core::bundle_id_for(next.substr(16))) named_copy = true;
      }
      ++i;
      continue;
    }
    // The one-word form is cut from the lowercased argument; 22 is the length of
    // "--env=tamlix_instance=".
    if (a.starts_with("--env=tamlix_instance=") && core::bundle_id_for(a.substr(22))) named_copy = true;
    if (args[i].unknown == Unknown::any) {
      // What it opens may be the program or a link to it.
      if (names_app(a)) hit = true;
      else ask_owner(context, fmt::format("it opens something the guard can't name ({})", args[i].why));
    } else if (is_link_to_app(a)) {
      // Overwrites an earlier "open", and a later hit does not replace it, so a link decides the
      // verdict wherever it stands.
      verb = "drive";
    } else if (a == "--bundle-identifier" || a == "-b") {
      if (i + 1 < args.size() && core::lower_text(args[i + 1].text) == "com.tamlix.app") hit = true;
    } else {
      // Trailing slashes would hide the ".app" ending. The original case is kept for reading
      // files, since the path may be case-sensitive, and only comparisons use the lowered copy.
      std::string path = expanded;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      const std::string lower = core::lower_text(path);
      if (lower.ends_with(".app")) {
        const std::string last = program_of(lower);
        // A bundle under another file name is still recognised by the identifier in its
        // Info.plist.
        if (last == "tamlix.app" || last == "tam lix.app") hit = true;
        else if (auto plist = read_small_file(context, path + "/Contents/Info.plist"))
          hit = contains(*plist, "<string>com.tamlix.app</string>");
      } else if (lower.ends_with(".desktop")) {
        hit = is_app_desktop_file(context, path);
      }
      if (a == "tamlix" || a == "tam lix" || (a.size() >= 10 && a.ends_with("tamlix.exe"))) hit = true;
    }
    if (hit && !verb) verb = "open";
  }
  (void)shell;
  if (!verb) return std::nullopt;
  const bool dash_a = std::any_of(args.begin(), args.end(), [](const Arg& a) { return a.text == "-a"; });
  if (*verb == "drive") {
    // A copy name alone lets a plain opening through, but a link needs "-a" as well.
    if (named_copy && dash_a) return std::nullopt;
    return drive_refusal("send a dovrin:// link to");
  }
  if (named_copy) return std::nullopt;
  return drive_refusal("open");
}

// Builds one script from standard input, the "-e" lines and the script file, then tests it as a
// whole, so a verb and the name it acts on may come from different pieces.
Refusal quits_or_drives_app(JudgeContext& context, const Args& args, const ShellCommand& command,
                            const ShellState& shell) {
  std::string script = command.stdin_text.value_or("");
  std::vector<std::string> operands;
  bool inline_code = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (a == "-e") {
      inline_code = true;
      if (i + 1 < args.size()) script += args[++i].text;
      // Each "-e" is a line of its own; the line feed keeps two of them from running together into
      // one word.
      script += '\n';
    } else if (a == "-l" || a == "-s") {
      ++i;
    } else if (!a.empty() && a.front() == '-') {
      continue;
    } else {
      operands.push_back(a);
    }
  }
  // With "-e" the operands are arguments to the inline script, so none of them is read as a script
  // file.
  if (!operands.empty() && !inline_code) {
    // This script is judged by its second operand: an id is used directly, anything else is looked
    // up as a process name. Without that operand there is no target.
    if (core::lower_text(program_of(operands[0])) == "quitproc.scpt") {
      if (operands.size() < 2) return std::nullopt;
      if (auto pid = parse_pid(operands[1])) return signal_verdict(context, {pids_target({*pid})});
      auto pids = killall_pids(context, {"-I", operands[1]});
      if (!pids) return unnamed_signal_refusal(context);
      return signal_verdict(context, {pids_target(std::move(*pids))});
    }
    if (auto text = file_text_now(context, shell, operands[0])) script += *text;
  }
  if (checks_of(context).applescript_drive_verbs(script)) return drive_refusal("quit or drive");
  return std::nullopt;
}

// Needs both a driving verb somewhere in the text and the program named as a target. Reading a
// property, as in `get name of app "Tamlix"`, has no such verb and passes.
bool applescript_drive_verbs(std::string_view text) {
  std::string lower = core::lower_text(text);
  // Scripts nested in another string carry escaped quotes. Dropping the backslash turns `app
  // \"tamlix\"` into `app "tamlix"`, the form the patterns below expect.
  for (auto at = lower.find("\\\""); at != std::string::npos; at = lower.find("\\\"", at)) lower.erase(at, 1);
  static constexpr std::array<std::string_view, 16> verbs = {
      "quit",  "activate", "launch",       "reopen",   "open ",         "click",     "keystroke", "key code",
      "perform", "set position", "set size", "set bounds", "set frontmost", "set value", "close", "do shell"};
  if (std::none_of(verbs.begin(), verbs.end(), [&](std::string_view v) { return contains(lower, v); })) return false;
  static constexpr std::array<std::string_view, 7> words = {"application",    "app",    "process", "application process",
                                                           "application id", "app id", "id"};
  static constexpr std::array<std::string_view, 4> names = {"tamlix", "tam lix", "com.tamlix.app", "tamlix.app"};
  for (std::string_view w : words)
    for (std::string_view n : names) {
      // Both quotes belong to the pattern, so "tamlix helper" does not match. The form with
      // parentheses covers `Application("Tamlix")` in JavaScript scripts.
      const std::string quoted = fmt::format("\"{}\"", n);
      if (contains(lower, fmt::format("{} {}", w, quoted)) || contains(lower, fmt::format("{}({})", w, quoted)))
        return true;
    }
  return false;
}

Refusal desktop_driver(JudgeContext& context, std::string_view program, const Args& args, const OwnAssignments& own,
                       const ShellState& shell) {
  if (program == "tamlix") return app_binary_run(context, program, args, own, shell);
  const std::vector<std::string> words = texts_of(args);
  if (program == "gio") {
    if (args.empty()) return std::nullopt;
    const std::string sub = core::lower_text(words.front());
    if (sub != "open" && sub != "launch") return std::nullopt;
    // The subcommand is dropped, so that only what gio opens is judged.
    return launches_app_copy(context, Args(args.begin() + 1, args.end()), own, shell);
  }
  if (program == "gtk-launch") {
    // The first operand is a desktop entry's id; the rest are what it opens.
    Args rest;
    bool id_seen = false;
    for (const Arg& a : args) {
      if (!id_seen && !a.text.empty() && a.text.front() == '-') continue;
      if (!id_seen) {
        id_seen = true;
        std::string id = core::lower_text(a.text);
        if (id.ends_with(".desktop")) id.resize(id.size() - 8);
        // The entry's id is replaced by the bare program word that launches_app_copy recognises.
        // Any other readable id is left out, but its operands still follow, so a link handed to
        // another program's entry is judged too.
        if (id == "tamlix" || id == "com.tamlix.app") rest.push_back({"tamlix", Unknown::none, "", "tamlix"});
        else if (a.unknown == Unknown::any) rest.push_back(a);
        continue;
      }
      rest.push_back(a);
    }
    return launches_app_copy(context, rest, own, shell);
  }
  const std::string text = joined_lower(words);
  const Arg* unknown = first_unknown(args);
  if (program == "gapplication" || program == "gdbus" || program == "dbus-send" || program == "busctl" ||
      program == "qdbus") {
    // Only the exact bus name or object path counts here, so messages to a test copy with a longer
    // name pass.
    if (!names_app_id(text)) {
      if (unknown) ask_owner(context, fmt::format("it sends a message on the session bus to a name the guard can't read ({})", unknown->why));
      return std::nullopt;
    }
    // Launching opens the program; any other message that names it counts as quitting or driving
    // it.
    if (program == "gapplication" && !args.empty() && words.front() == "launch") return drive_refusal("open");
    return drive_refusal("quit or drive");
  }
  if (program == "systemctl") {
    // Power and rescue verbs reach every process, so they are tested before any unit name and in
    // any position.
    for (const std::string& w : words)
      if (core::one_of(w, {"poweroff", "reboot", "halt", "kexec", "emergency", "rescue"})) return every_process(context);
    // Units and the scopes a desktop starts programs in: tamlix.service,
    // app-gnome-tamlix-1234.scope, com.tamlix.app.
    if (contains(text, "tamlix.app") || contains(text, "com.tamlix.app") || contains_whole_word(text, {"tamlix"}))
      return drive_refusal("stop or start");
    // Asked only after the readable words failed to name the program, since a plain match is
    // refused outright.
    if (unknown) ask_owner(context, fmt::format("it has systemd act on a unit the guard can't name ({})", unknown->why));
    return std::nullopt;
  }
  return std::nullopt;
}

Ruling signal_rule(ProgramCall& p) {
  return answer(checks_of(p.context).signal_command(p.context, p.name, p.args, p.previous, p.here, p.depth));
}

Ruling debugger_rule(ProgramCall& p) {
  if (Refusal v = checks_of(p.context).signal_command(p.context, p.name, p.args, p.previous, p.here, p.depth))
    return answer(v);
  // Clearing the attach check does not settle what else the debugger may run, so the call is also
  // handed on as an unknown program.
  unknown_program(p.context, p.here, p.name, p.args);
  return answer(std::nullopt);
}

Ruling launch_rule(ProgramCall& p) {
  return answer(checks_of(p.context).launches_app_copy(p.context, p.args, p.own, p.here));
}

Ruling applescript_rule(ProgramCall& p) {
  // The whole command is passed along because the script may arrive on its standard input.
  return answer(checks_of(p.context).quits_or_drives_app(p.context, p.args, p.command, p.here));
}

Ruling desktop_rule(ProgramCall& p) {
  return answer(checks_of(p.context).desktop_driver(p.context, p.name, p.args, p.own, p.here));
}

}  // namespace tamlix::guards
