#include "guards/signal_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/process_lookup.hpp"

namespace tamlix::guards {

namespace {

std::string joined_lower(const std::vector<std::string>& args, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    text += args[i];
  }
  return core::lower_text(text);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The program's bus name or object path, not a longer name that merely begins
// with it (com.tamlix.apple, a test copy's com.tamlix.app-test).
bool names_app_id(std::string_view lower) {
  for (std::string_view id : {std::string_view("com.tamlix.app"), std::string_view("/com/tamlix/app")}) {
    for (auto at = lower.find(id); at != std::string_view::npos; at = lower.find(id, at + 1)) {
      const std::size_t after = at + id.size();
      if (after == lower.size()) return true;
      const char c = lower[after];
      if (!(core::is_ascii_alnum(c) || c == '-' || c == '_')) return true;
    }
  }
  return false;
}

bool is_signal_word(std::string_view w) {
  if (w.size() < 2 || w.front() != '-') return false;
  const std::string_view rest = w.substr(1);
  const bool digits = std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool capitals = std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return digits || capitals;
}

// The running program's ids, asked for at most once per verdict.
class AppPids {
 public:
  explicit AppPids(JudgeContext& context) : context_(context) {}
  const std::vector<Pid>& get() {
    if (!pids_) pids_ = context_.probe.other_copies ? context_.probe.other_copies() : std::vector<Pid>{};
    return *pids_;
  }

 private:
  JudgeContext& context_;
  std::optional<std::vector<Pid>> pids_;
};

Refusal unnamed_with(JudgeContext& context, AppPids& app) {
  if (context.naming == false) return std::nullopt;
  if (app.get().empty()) return std::nullopt;
  return std::string(unnamed_signal_refusal_text);
}

Refusal verdict_with(JudgeContext& context, const std::vector<KillTarget>& targets, AppPids& app) {
  for (const KillTarget& t : targets) {
    switch (t.kind) {
      case KillTarget::Kind::pids:
        for (Pid pid : t.pids)
          if (std::find(app.get().begin(), app.get().end(), pid) != app.get().end()) return signal_refusal(pid);
        break;
      case KillTarget::Kind::every:
        if (!app.get().empty()) return signal_refusal(app.get().front());
        break;
      case KillTarget::Kind::named:
      case KillTarget::Kind::unnamed:
        if (auto v = unnamed_with(context, app)) return v;
        break;
    }
  }
  return std::nullopt;
}

// A name as an extended regular expression that matches it literally.
std::string regex_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (contains("\\^$.|?*+()[]{}", std::string_view(&c, 1))) out += '\\';
    out += c;
  }
  return out;
}

// The processes killall reaches by a name: pgrep's exact match of the process
// name (Linux keeps only fifteen characters of it), and the program the
// process was started as, by file name or by the path written.
std::optional<std::vector<Pid>> killall_pids(JudgeContext& context, const std::string& name) {
  if (!context.probe.pgrep) return std::nullopt;
  auto by_name = context.probe.pgrep({"-i", "-x", name});
  if (!by_name) return std::nullopt;
  const std::string program = name.find('/') != std::string::npos ? regex_literal(name)
                                                                  : "([^ ]*/)?" + regex_literal(name);
  auto by_program = context.probe.pgrep({"-i", "-f", "^" + program + "( |$)"});
  if (!by_program) return std::nullopt;
  for (Pid pid : *by_program)
    if (std::find(by_name->begin(), by_name->end(), pid) == by_name->end()) by_name->push_back(pid);
  return by_name;
}

Refusal kill_command(JudgeContext& context, const std::vector<std::string>& args, const Variables& variables) {
  auto targets = kill_targets(args);
  if (!targets || targets->empty()) return std::nullopt;
  std::vector<KillTarget> resolved;
  for (const KillTarget& t : *targets) resolved.push_back(resolve_kill_target(context, t, variables));
  return signal_verdict(context, resolved);
}

Refusal pkill_command(JudgeContext& context, const std::vector<std::string>& args, const Variables& variables) {
  std::vector<std::string> search;
  for (const std::string& a : args) {
    if (is_signal_word(a)) continue;
    std::string word = expand_shell_vars(context, a, variables);
    if (word.size() >= 3 && word.starts_with("$(") && word.ends_with(')')) {
      auto out = run_readonly_pipeline(context, std::string_view(word).substr(2, word.size() - 3), variables);
      if (!out) return unnamed_signal_refusal(context);
      const std::string_view trimmed = core::trim_text(*out);
      if (trimmed.empty()) return std::nullopt;
      word = std::string(trimmed);
    } else if (has_unreadable_expansion(word)) {
      return unnamed_signal_refusal(context);
    }
    search.push_back(std::move(word));
  }
  auto pids = context.probe.pgrep ? context.probe.pgrep(search) : std::nullopt;
  if (!pids) return unnamed_signal_refusal(context);
  return signal_verdict(context, {pids_target(std::move(*pids))});
}

Refusal killall_command(JudgeContext& context, const std::vector<std::string>& args, const Variables& variables) {
  std::vector<Pid> collected;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (core::one_of(a, {"-u", "-t", "-c"})) {
      ++i;
      continue;
    }
    if (a.starts_with('-')) continue;
    auto pids = killall_pids(context, expand_shell_vars(context, a, variables));
    if (!pids) return unnamed_signal_refusal(context);
    collected.insert(collected.end(), pids->begin(), pids->end());
  }
  return signal_verdict(context, {pids_target(std::move(collected))});
}

Refusal taskkill_command(JudgeContext& context, const std::vector<std::string>& args) {
  const std::string text = joined_lower(args);
  if (contains(text, "tamlix") || contains(text, "tam lix")) return drive_refusal("stop");
  std::vector<Pid> pids;
  for (const std::string& a : args)
    if (auto pid = parse_pid(a)) pids.push_back(*pid);
  return signal_verdict(context, {pids_target(std::move(pids))});
}

Refusal xargs_command(JudgeContext& context, const std::vector<std::string>& args, const ShellCommand* previous,
                      Variables& variables, int depth) {
  std::size_t i = 0;
  while (i < args.size() && !args[i].empty() && args[i].front() == '-') {
    if (core::one_of(args[i], {"-n", "-I", "-L", "-P", "-s", "-E", "-J"})) ++i;
    ++i;
  }
  if (i >= args.size()) return std::nullopt;
  const std::string name = core::lower_text(program_of(args[i]));
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (name == "kill") {
    auto targets = kill_targets(rest);
    if (!targets) return std::nullopt;
    std::vector<KillTarget> resolved;
    for (const KillTarget& t : *targets) resolved.push_back(resolve_kill_target(context, t, variables));
    // The ids xargs feeds in are whatever the command before the pipe prints.
    std::optional<std::vector<Pid>> fed;
    if (previous) fed = substitution_pids(context, *previous, variables);
    resolved.push_back(fed ? pids_target(std::move(*fed)) : KillTarget{KillTarget::Kind::unnamed, {}, {}});
    return signal_verdict(context, resolved);
  }
  if (name == "pkill" || name == "killall") {
    ShellCommand inner;
    inner.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return judge_shell_command(context, inner, nullptr, variables, depth);
  }
  return std::nullopt;
}

Refusal launchctl_command(const std::vector<std::string>& args) {
  const std::string text = joined_lower(args);
  if (contains(text, "com.tamlix.app") || contains(text, "tamlix.app")) return drive_refusal("stop or start");
  return std::nullopt;
}

bool valid_copy_name(const std::optional<std::string>& value) {
  return value && core::bundle_id_for(*value).has_value();
}

std::optional<std::string> lookup(const Variables& vars, const std::string& name) {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// A desktop entry that starts the program: by its name, or by an Exec line
// whose program is the program's binary, not run as a named test copy.
bool is_app_desktop_file(JudgeContext& context, const std::string& path) {
  const std::string last = core::lower_text(program_of(path));
  if (last == "tamlix.desktop" || last == "com.tamlix.app.desktop") return true;
  auto text = read_small_file(context, path);
  if (!text) return false;
  for (std::string_view line : core::split_lines(*text)) {
    line = core::trim_text(line);
    if (!line.starts_with("Exec=")) continue;
    const SplitCommand split = split_shell_command(line.substr(5));
    if (split.commands.empty()) continue;
    std::vector<std::string> words = split.commands.front().words;
    Variables env;
    while (!words.empty() && env_assignment(words.front())) words.erase(words.begin());
    strip_wrappers(words, env);
    if (words.empty() || core::lower_text(program_of(words.front())) != "tamlix") continue;
    if (!valid_copy_name(lookup(env, "TAMLIX_INSTANCE"))) return true;
  }
  return false;
}

bool is_link_to_app(std::string_view lower) {
  return lower.size() >= 7 && (lower.starts_with("dovrin:") || lower.starts_with("tamlix:"));
}

Refusal app_binary_run(JudgeContext& context, std::string_view program, const std::vector<std::string>& args,
                       const Variables& own, const Variables& variables) {
  std::string line(program);
  for (const std::string& a : args) line += " " + a;
  if (runs_windowless_mode(line)) return std::nullopt;
  // The copy runs under the name the command gives it, else the one it inherits.
  std::optional<std::string> instance = lookup(own, "TAMLIX_INSTANCE");
  if (!instance) instance = lookup(variables, "TAMLIX_INSTANCE");
  if (!instance && context.probe.env_var) instance = context.probe.env_var("TAMLIX_INSTANCE");
  if (valid_copy_name(instance)) return std::nullopt;
  for (const std::string& a : args)
    if (is_link_to_app(core::lower_text(expand_shell_vars(context, a, variables))))
      return drive_refusal("send a dovrin:// link to");
  return drive_refusal("open");
}

}  // namespace

Refusal signal_verdict(JudgeContext& context, const std::vector<KillTarget>& targets) {
  AppPids app(context);
  return verdict_with(context, targets, app);
}

Refusal unnamed_signal_refusal(JudgeContext& context) {
  AppPids app(context);
  return unnamed_with(context, app);
}

Refusal signal_command(JudgeContext& context, std::string_view program, const std::vector<std::string>& args,
                       const ShellCommand* previous, Variables& variables, int depth) {
  if (program == "kill") return kill_command(context, args, variables);
  if (program == "pkill") return pkill_command(context, args, variables);
  if (program == "killall") return killall_command(context, args, variables);
  if (program == "taskkill" || program == "stop-process") return taskkill_command(context, args);
  if (program == "xargs") return xargs_command(context, args, previous, variables, depth);
  if (program == "launchctl") return launchctl_command(args);
  return std::nullopt;
}

Refusal launches_app_copy(JudgeContext& context, const std::vector<std::string>& args, const Variables& own,
                          const Variables& variables) {
  bool named_copy = valid_copy_name(lookup(own, "TAMLIX_INSTANCE"));
  std::optional<std::string> verb;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string expanded = expand_shell_vars(context, args[i], variables);
    const std::string a = core::lower_text(expanded);
    bool hit = false;
    if (a == "--env" || a == "-env") {
      if (i + 1 < args.size()) {
        const std::string next = expand_shell_vars(context, args[i + 1], variables);
        if (next.starts_with("TAMLIX_INSTANCE=") && core::bundle_id_for(next.substr(16))) named_copy = true;
      }
      ++i;
      continue;
    }
    if (a.starts_with("--env=tamlix_instance=") && core::bundle_id_for(a.substr(22))) named_copy = true;
    if (is_link_to_app(a)) {
      verb = "drive";
    } else if (a == "--bundle-identifier" || a == "-b") {
      if (i + 1 < args.size() && core::lower_text(args[i + 1]) == "com.tamlix.app") hit = true;
    } else {
      std::string path = expanded;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      const std::string lower = core::lower_text(path);
      if (lower.ends_with(".app")) {
        const std::string last = program_of(lower);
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
  if (!verb) return std::nullopt;
  const bool dash_a = std::find(args.begin(), args.end(), "-a") != args.end();
  if (*verb == "drive") {
    if (named_copy && dash_a) return std::nullopt;
    return drive_refusal("send a dovrin:// link to");
  }
  if (named_copy) return std::nullopt;
  return drive_refusal("open");
}

Refusal quits_or_drives_app(JudgeContext& context, const std::vector<std::string>& args, const ShellCommand& command,
                            const Variables& variables) {
  std::string script = command.stdin_text.value_or("");
  std::vector<std::string> operands;
  bool inline_code = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-e") {
      inline_code = true;
      if (i + 1 < args.size()) script += args[++i];
      script += '\n';
    } else if (a == "-l" || a == "-s") {
      ++i;
    } else if (!a.empty() && a.front() == '-') {
      continue;
    } else {
      operands.push_back(expand_shell_vars(context, a, variables));
    }
  }
  if (!operands.empty() && !inline_code) {
    if (core::lower_text(program_of(operands[0])) == "quitproc.scpt") {
      if (operands.size() < 2) return std::nullopt;
      if (auto pid = parse_pid(operands[1])) return signal_verdict(context, {pids_target({*pid})});
      auto pids = context.probe.pgrep ? context.probe.pgrep({"-i", "-x", operands[1]}) : std::nullopt;
      if (!pids) return unnamed_signal_refusal(context);
      return signal_verdict(context, {pids_target(std::move(*pids))});
    }
    if (auto text = read_small_file(context, operands[0])) script += *text;
  }
  if (applescript_drive_verbs(script)) return drive_refusal("quit or drive");
  return std::nullopt;
}

bool applescript_drive_verbs(std::string_view text) {
  std::string lower = core::lower_text(text);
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
      const std::string quoted = fmt::format("\"{}\"", n);
      if (contains(lower, fmt::format("{} {}", w, quoted)) || contains(lower, fmt::format("{}({})", w, quoted)))
        return true;
    }
  return false;
}

bool is_desktop_driver(std::string_view program) {
  return core::one_of(program, {"gio", "gtk-launch", "gapplication", "gdbus", "dbus-send", "busctl", "systemctl",
                          "tamlix"});
}

Refusal desktop_driver(JudgeContext& context, std::string_view program, const std::vector<std::string>& args,
                       const Variables& own, const Variables& variables) {
  if (program == "tamlix") return app_binary_run(context, program, args, own, variables);
  if (program == "gio") {
    if (args.empty()) return std::nullopt;
    const std::string sub = core::lower_text(args.front());
    if (sub != "open" && sub != "launch") return std::nullopt;
    return launches_app_copy(context, std::vector<std::string>(args.begin() + 1, args.end()), own, variables);
  }
  if (program == "gtk-launch") {
    // The first operand is a desktop entry's id; the rest are what it opens.
    std::vector<std::string> rest;
    bool id_seen = false;
    for (const std::string& a : args) {
      if (!id_seen && !a.empty() && a.front() == '-') continue;
      if (!id_seen) {
        id_seen = true;
        std::string id = core::lower_text(expand_shell_vars(context, a, variables));
        if (id.ends_with(".desktop")) id.resize(id.size() - 8);
        if (id == "tamlix" || id == "com.tamlix.app") rest.push_back("tamlix");
        continue;
      }
      rest.push_back(a);
    }
    return launches_app_copy(context, rest, own, variables);
  }
  if (program == "gapplication" || program == "gdbus" || program == "dbus-send" || program == "busctl") {
    std::vector<std::string> expanded;
    for (const std::string& a : args) expanded.push_back(expand_shell_vars(context, a, variables));
    if (!names_app_id(joined_lower(expanded))) return std::nullopt;
    if (program == "gapplication" && !args.empty() && args.front() == "launch") return drive_refusal("open");
    return drive_refusal("quit or drive");
  }
  if (program == "systemctl") {
    std::vector<std::string> expanded;
    for (const std::string& a : args) expanded.push_back(expand_shell_vars(context, a, variables));
    const std::string text = joined_lower(expanded);
    // Units and the scopes a desktop starts programs in: tamlix.service,
    // app-gnome-tamlix-1234.scope, com.tamlix.app.
    if (contains(text, "tamlix.app") || contains(text, "com.tamlix.app") ||
        contains_whole_word(text, {"tamlix"}))
      return drive_refusal("stop or start");
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tamlix::guards
