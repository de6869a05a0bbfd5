/*
 * Peels wrapper programs such as env, flock or su off the front of a command until the program
 * they run is reached. unwrap looks up the family of the word at w.i and applies that family's way
 * of unwrapping, which moves w.i on or ends the search. Along the way the rules note in the shared
 * Unwrapped what the wrapper itself does: files it writes, paths it reaches, processes it touches,
 * a changed folder. A rule that neither advances w.i nor sets stop or command_text would make the
 * loop read the same word again.
 */
#include "guards/judge_wrappers.hpp"

#include <array>

#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/command_words.hpp"
#include "guards/judge_paths.hpp"

namespace tamlix::guards {

using Unknown = Expanded::Unknown;

namespace {

// The wrapper word and its options as its row gives them.
void unwrap_options(Unwrapping& w) {
  const ProgramFamily& f = *w.family;
  const WrapperShape& shape = f.wrapper;
  Args& args = w.args;
  Unwrapped& u = w.out;
  std::size_t i = w.i + 1;
  if (shape.subcommand && i < args.size()) ++i;
  bool edit = false, list = false;
  // walk_options restores the full name of a valued option that was cut short, but passes flags on
  // as typed, so names_option is what recognises a shortened flag.
  i = walk_options(args, i, f.valued, [&](std::string_view n, const Arg* v) {
    if (v && names_option(n, shape.writes)) u.writes.push_back(*v);
    if (names_option(n, shape.chdir)) u.chdir = folder_of(w.shell, v);
    // A root option without a value is still recorded, as an empty word, so that its use is not
    // lost.
    if (names_option(n, shape.roots)) u.reads_at.push_back(v ? *v : plain_arg(""));
    if (v && names_option(n, shape.attach)) u.attach.push_back(*v);
    edit = edit || names_option(n, shape.edits);
    list = list || names_option(n, shape.lists);
  });
  if (edit) {
    // sudoedit: every operand is a file it writes.
    for (std::size_t k = i; k < args.size(); ++k) u.writes.push_back(args[k]);
    u.stop = true;
  } else if (list) {
    // A listing option runs no program, so the operands left are not looked up.
    u.stop = true;
  }
  // One operand stands between the options and the program here; without this step it would be
  // looked up as the program.
  if (shape.one_word && i < args.size()) ++i;
  if (shape.root && i < args.size()) {
    // A root of "/" changes nothing about what paths mean, so it is not noted.
    if (args[i].text != "/") u.reads_at.push_back(args[i]);
    ++i;
  }
  if (shape.stops_alone && i >= args.size()) u.stop = true;
  w.i = i;
}

void skip_options(Unwrapping& w, std::size_t from) {
  w.i = walk_options(w.args, from, w.family->valued, [](std::string_view, const Arg*) {});
}

}  // namespace

// Both args and own may be changed: env -S replaces words in args, and env's assignments are added
// to own. The result's start therefore counts in args as it stands after the call.
Unwrapped unwrap(JudgeContext& c, Args& args, OwnAssignments& own, const ShellState& shell) {
  Unwrapped u;
  Unwrapping w{c, args, own, shell, u, 0, "", nullptr};
  while (w.i < args.size() && !u.stop && !u.command_text) {
    const Arg& word = args[w.i];
    // An unresolved word can't be looked up, so it is left as the program and start points at it.
    if (word.unknown == Unknown::any) break;
    // The name is copied out before a rule runs, because a rule may change args and leave the
    // reference to the word dangling.
    std::string base = last_component(word.text);
    const ProgramFamily* f = family_of(base);
    if (!f || f->wrapper.kind == Wraps::no) break;
    w.name = std::move(base);
    w.family = f;
    if (f->wrapper.kind == Wraps::word) ++w.i;
    else if (f->wrapper.kind == Wraps::options) unwrap_options(w);
    else f->wrapper.rule(w);
  }
  // This names a program only when neither stop nor command_text is set. It can also lie at or
  // past the end of args, as after "env -u" with nothing following, so it needs a bounds test
  // before use.
  u.start = w.i;
  return u;
}

void unwrap_renice(Unwrapping& w) {
  // renice PRIORITY [-p] PID..., or every process of a user or group.
  const Args& args = w.args;
  bool priority_seen = false;
  for (std::size_t k = w.i + 1; k < args.size(); ++k) {
    const Arg& a = args[k];
    // Which processes belong to the user or group is not known here, so one unresolved word stands
    // for them all and the rest is not read.
    if (core::one_of(a.text, {"-u", "--user", "-g", "--pgrp"})) {
      w.out.attach.push_back({"$renice_group", Unknown::any, "the processes of a user or group", "$renice_group"});
      break;
    }
    if (core::one_of(a.text, w.family->valued)) {
      ++k;
      priority_seen = true;
      continue;
    }
    // A dash before a number is no option: in "renice -5 100" the -5 passes this test and is taken
    // as the priority below, and 100 is noted as a process.
    if (dashed(a.text) && a.unknown == Unknown::none && !parse_pid(a.text.substr(1))) continue;
    if (!priority_seen) {
      priority_seen = true;
      continue;
    }
    w.out.attach.push_back(a);
  }
  // w.i still points at renice itself, so stop is what ends the loop in unwrap.
  w.out.stop = true;
}

void unwrap_scheduler(Unwrapping& w) {
  // With -p they change a running process and run nothing.
  const Args& args = w.args;
  Unwrapped& u = w.out;
  const std::string_view base = w.name;
  bool pid_mode = false;
  std::vector<Arg> pids;
  std::size_t i = walk_options(args, w.i + 1, w.family->valued, [&](std::string_view n, const Arg* v) {
    const bool by_pid = n == "-p" || n == "--pid";
    pid_mode = pid_mode || by_pid || n == "-e" || n == "--exe";
    // For these two the option's value is the process; the others name theirs as operands, read
    // below.
    if (by_pid && v && (base == "prlimit" || base == "cpulimit")) pids.push_back(*v);
    if ((n == "-e" || n == "--exe") && v)
      u.attach.push_back({v->text, Unknown::any, "the processes of a program", v->written});
  });
  // While operands remain, the last word is the process for chrt and taskset whether or not a
  // priority or mask comes first: "chrt -p 10 4242" and "chrt -p 4242" both give 4242.
  if (pid_mode) {
    // ionice -p PID..., chrt -p [PRIO] PID, taskset -p [MASK] PID.
    if (base == "ionice") pids.insert(pids.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    else if ((base == "chrt" || base == "taskset") && i < args.size()) pids.push_back(args.back());
    u.attach.insert(u.attach.end(), pids.begin(), pids.end());
    u.stop = true;
    w.i = i;
    return;
  }
  // chrt PRIORITY cmd, taskset MASK cmd.
  if ((base == "chrt" || base == "taskset") && i < args.size()) ++i;
  w.i = i;
}

void unwrap_env(Unwrapping& w) {
  Args& args = w.args;
  Unwrapped& u = w.out;
  // Walked by hand instead of with walk_options, because assignments may stand among the options
  // and -S puts new words into the list being read.
  std::size_t i = w.i + 1;
  while (i < args.size()) {
    const Arg& a = args[i];
    if (a.unknown == Unknown::any) break;
    if (a.text == "--") {
      ++i;
      break;
    }
    if (a.text == "-u" || a.text == "--unset") {
      i += 2;
    } else if (a.text.starts_with("--unset=") || a.text == "-i" || a.text == "-0" || a.text == "-v" ||
               a.text == "--ignore-environment" || a.text == "--null" || a.text == "--debug" ||
               a.text == "-" || a.text.starts_with("--default-signal") || a.text.starts_with("--ignore-signal") ||
               a.text.starts_with("--block-signal") || a.text == "--list-signal-handling") {
      ++i;
    } else if (a.text == "-C" || a.text == "--chdir" || a.text.starts_with("--chdir=") ||
               (a.text.starts_with("-C") && a.text.size() > 2)) {
      const bool attached = a.text.starts_with("--chdir=") || (a.text.starts_with("-C") && a.text.size() > 2);
      // The cut is 8 characters for "--chdir=" and 2 for "-C". A missing value becomes an empty
      // word.
      const Arg value = attached ? Arg{a.text.substr(a.text.starts_with("--") ? 8 : 2), a.unknown, a.why, a.written}
                                 : (i + 1 < args.size() ? args[i + 1] : plain_arg(""));
      u.chdir = folder_of(w.shell, &value);
      i += attached ? 1 : 2;
    } else if (a.text == "-S" || a.text == "--split-string" || a.text.starts_with("--split-string=") ||
               (a.text.starts_with("-S") && a.text.size() > 2)) {
      // env -S "prog args": the string becomes words, read like shell words.
      const bool attached = a.text.starts_with("--split-string=") || (a.text.starts_with("-S") && a.text.size() > 2);
      const Arg value = attached ? Arg{a.text.substr(a.text.starts_with("--") ? 15 : 2), a.unknown, a.why, a.written}
                                 : (i + 1 < args.size() ? args[i + 1] : plain_arg(""));
      // A string that can't be resolved can't be split into words either, so it is handed on whole
      // as command text.
      if (value.unknown == Unknown::any) {
        u.command_text = value;
        break;
      }
      const Expanded e = expand_text_word(w.context, w.shell, value.text, ExpandMode::words);
      Args split;
      for (const std::string& f : e.fields) split.push_back({f, e.unknown, e.why, value.text});
      const std::size_t at = i;
      // i stays where it is, so the new words are read next and may be options or assignments
      // themselves. With env, -S and "A=1 rm x", the two words at 1 and 2 give way to A=1, rm and
      // x; A=1 goes to own and w.i ends at 2, on rm. The reference a is invalid from here on, and
      // the minimum covers a -S that is the last word.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(at),
                 args.begin() + static_cast<std::ptrdiff_t>(std::min(args.size(), at + (attached ? 1 : 2))));
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), split.begin(), split.end());
    } else if (dashed(a.text)) {
      ++i;
    } else if (auto kv = env_assignment(a.text)) {
      // A later assignment to the same name replaces the earlier one, as it does for env.
      w.own[kv->first] = kv->second;
      ++i;
    } else {
      break;
    }
  }
  w.i = i;
}

void unwrap_flock(Unwrapping& w) {
  const Args& args = w.args;
  Unwrapped& u = w.out;
  skip_options(w, w.i + 1);
  std::size_t i = w.i;
  // The lock file (or a descriptor's number), then -c TEXT or the command.
  if (i < args.size()) {
    // flock creates the lock file when it does not exist, so it counts as written.
    if (!parse_pid(args[i].text)) u.writes.push_back(args[i]);
    ++i;
  }
  if (i < args.size() && (args[i].text == "-c" || args[i].text == "--command")) {
    if (i + 1 < args.size()) u.command_text = args[i + 1];
    else u.stop = true;
  }
  // Options may also follow the lock file: in "flock /tmp/l -w 5 rm x" reading resumes at 2 and
  // w.i ends at 4, on rm.
  w.i = walk_options(args, i, {"-w", "-E"}, [](std::string_view, const Arg*) {});
}

void unwrap_script(Unwrapping& w) {
  const Args& args = w.args;
  Unwrapped& u = w.out;
  std::optional<Arg> text;
  std::size_t i = walk_options(args, w.i + 1, w.family->valued, [&](std::string_view n, const Arg* v) {
    // Apart from the four named here, an option's value is taken as a log file that script writes.
    if ((n == "-c" || n == "--command") && v) text = *v;
    else if (v && n != "-E" && n != "-m" && n != "--echo" && n != "--logging-format") u.writes.push_back(*v);
  });
  // The typescript: the file named, or its own.
  u.writes.push_back(i < args.size() ? args[i] : plain_arg("typescript"));
  if (text) u.command_text = *text;
  else u.shell_on_stdin = true;
  // With a text given, stop stays false, but command_text ends the loop in unwrap just the same.
  u.stop = !text;
  w.i = i;
}

void unwrap_applet(Unwrapping& w) {
  // The applet is the program.
  if (w.i + 1 >= w.args.size() || dashed(w.args[w.i + 1].text)) {
    w.out.stop = true;
    return;
  }
  // Moving one word on makes unwrap look the applet up like any program, so an applet that is a
  // wrapper is peeled as well.
  ++w.i;
}

void unwrap_su(Unwrapping& w) {
  const Args& args = w.args;
  Unwrapped& u = w.out;
  std::optional<Arg> text;
  // Used twice, for options before and after the name; the last command text given wins.
  auto options = [&](std::size_t from) {
    return walk_options(args, from, w.family->valued, [&](std::string_view n, const Arg* v) {
      if ((n == "-c" || n == "--command" || n == "--session-command") && v) text = *v;
    });
  };
  std::size_t i = options(w.i + 1);
  // su USER -c TEXT, sg GROUP -c TEXT: the options may follow the name.
  if (!text && w.name != "runuser" && i < args.size() && args[i].text != "--") {
    const std::size_t named = i;
    i = options(i + 1);
    if (!text && w.name == "sg" && i < args.size()) text = args[i];  // sg GROUP CMD
    // Without a text the words after the name were read in vain, so w.i goes back to the name.
    if (!text) i = named;
  }
  w.i = i;
  if (text) {
    u.command_text = *text;
    return;
  }
  if (w.name == "runuser") return;  // runuser -u user -- cmd
  // su [user]: a shell that reads standard input.
  u.shell_on_stdin = true;
  u.stop = true;
}

void unwrap_watch(Unwrapping& w) {
  const Args& args = w.args;
  bool exec = false;
  const std::size_t i = walk_options(args, w.i + 1, w.family->valued, [&](std::string_view n, const Arg*) {
    exec = exec || n == "-x" || n == "--exec";
  });
  if (!exec && i < args.size()) {
    // Without -x, watch hands its words joined by spaces to a shell, so quoting is lost: the words
    // ls and "a;b" become the line ls a;b, which is two commands. One unresolved word makes the
    // whole line unresolved and takes its place.
    Arg text{joined_args(args, i), Unknown::none, "", joined_args(args, i)};
    for (std::size_t k = i; k < args.size(); ++k)
      if (args[k].unknown == Unknown::any) text = args[k];
    w.out.command_text = text;
  }
  // With -x no command text is set, and unwrap goes on with the program at this index.
  w.i = i;
}

void unwrap_sandbox(Unwrapping& w) {
  // Bound folders stand for themselves elsewhere: those that reach the kept
  // folders are looked at like paths the program gets. bwrap's options take
  // one or two values.
  static constexpr std::array<std::pair<std::string_view, int>, 30> bwrap_args = {{
      {"--bind", 2},      {"--ro-bind", 2},     {"--dev-bind", 2},  {"--bind-try", 2},   {"--ro-bind-try", 2},
      {"--dev-bind-try", 2}, {"--symlink", 2},  {"--file", 2},      {"--bind-data", 2},  {"--ro-bind-data", 2},
      {"--setenv", 2},    {"--tmpfs", 1},       {"--proc", 1},      {"--dev", 1},        {"--dir", 1},
      {"--remount-ro", 1}, {"--chdir", 1},      {"--unsetenv", 1},  {"--seccomp", 1},    {"--uid", 1},
      {"--gid", 1},       {"--hostname", 1},    {"--lock-file", 1}, {"--sync-fd", 1},    {"--info-fd", 1},
      {"--perms", 1},     {"--size", 1},        {"--cap-add", 1},   {"--cap-drop", 1},   {"--userns", 1}}};
  const Args& args = w.args;
  const bool bwrap = w.name == "bwrap" || w.name == "bubblewrap";
  std::size_t i = w.i + 1;
  while (i < args.size() && dashed(args[i].text) && args[i].unknown != Unknown::any) {
    const std::string& a = args[i].text;
    if (a == "--") {
      ++i;
      break;
    }
    int take = 0;
    for (const auto& [name, n] : bwrap_args)
      if (a == name) take = n;
    // The table holds bwrap's options, so for other sandboxes a dashed word takes no word after
    // it.
    if (!bwrap) take = 0;
    // Values are noted without sorting paths from the rest: "--bind /a /b" adds both folders, and
    // "--uid 5" adds 5. The bounds test covers an option whose values are cut off.
    for (int k = 1; k <= take && i + static_cast<std::size_t>(k) < args.size(); ++k)
      w.out.reads_at.push_back(args[i + static_cast<std::size_t>(k)]);
    if (a.find('=') != std::string::npos) w.out.reads_at.push_back({a.substr(a.find('=') + 1), Unknown::none, "", a});
    // Steps over the option and its values, 3 words for --bind. This may pass the end of args,
    // which the loop's test allows for.
    i += static_cast<std::size_t>(take) + 1;
  }
  w.i = i;
}

}  // namespace tamlix::guards
