#include "guards/judge_wrappers.hpp"

#include <fmt/format.h>

#include <array>

#include "guards/judge_paths.hpp"
#include "guards/process_lookup.hpp"

namespace tamlix::guards {

using Unknown = Expanded::Unknown;

Unwrapped unwrap(JudgeContext& c, Args& args, OwnAssignments& own, const ShellState& shell) {
  Unwrapped u;
  std::size_t i = 0;
  auto nothing = [](std::string_view, const Arg*) {};
  while (i < args.size() && !u.stop && !u.command_text) {
    const Arg& w = args[i];
    if (w.unknown == Unknown::any) break;
    const std::string base = last_component(w.text);
    if (in_list(base, {"!", "do", "if", "then", "else", "elif", "while", "until", "{", "(", "coproc"})) {
      ++i;
    } else if (base == "time") {
      i = walk_options(args, i + 1, {"-o", "-f", "--output", "--format"}, [&](std::string_view n, const Arg* v) {
        if ((n == "-o" || n == "--output") && v) u.writes.push_back(*v);
      });
    } else if (base == "sudo" || base == "doas") {
      bool edit = false, list = false;
      i = walk_options(args, i + 1,
                       {"-u", "-g", "-h", "-p", "-r", "-t", "-U", "-C", "-D", "-R", "-T", "--user", "--group",
                        "--host", "--prompt", "--role", "--type", "--other-user", "--close-from", "--chdir",
                        "--chroot", "--command-timeout"},
                       [&](std::string_view n, const Arg* v) {
                         if (n == "-D" || n == "--chdir") u.chdir = folder_of(shell, v);
                         if (n == "-R" || n == "--chroot") u.reads_at.push_back(v ? *v : plain_arg(""));
                         if (n == "-e" || n == "--edit") edit = true;
                         if (n == "-l" || n == "--list" || n == "-v" || n == "--validate" || n == "-V" ||
                             n == "--version" || n == "-K" || n == "--remove-timestamp")
                           list = true;
                       });
      if (edit) {
        // sudoedit: every operand is a file it writes.
        for (std::size_t k = i; k < args.size(); ++k) u.writes.push_back(args[k]);
        u.stop = true;
      } else if (list) {
        u.stop = true;
      }
    } else if (base == "exec") {
      i = walk_options(args, i + 1, {"-a"}, nothing);
    } else if (base == "command") {
      bool lookup = false;
      i = walk_options(args, i + 1, {}, [&](std::string_view n, const Arg*) { lookup = lookup || n == "-v" || n == "-V"; });
      if (lookup) u.stop = true;
    } else if (base == "builtin" || base == "nohup" || base == "caffeinate" || base == "noglob" ||
               base == "nocorrect" || base == "catchsegv" || base == "eatmydata" || base == "torsocks" ||
               base == "tsocks" || base == "ccache" || base == "distcc" || base == "icecc" || base == "nocache" ||
               base == "fakechroot" || base == "dbus-launch") {
      i = walk_options(args, i + 1, {}, nothing);
    } else if (base == "setsid" || base == "unbuffer" || base == "dbus-run-session" || base == "fakeroot" ||
               base == "proxychains" || base == "proxychains4" || base == "trickle" || base == "xvfb-run" ||
               base == "stdbuf" || base == "nice" || base == "numactl" || base == "with-lock") {
      i = walk_options(args, i + 1,
                       {"-i", "-o", "-e", "-n", "-f", "-s", "-l", "-p", "-w", "-d", "-u", "-C", "-N", "-m",
                        "--config-file", "--dbus-daemon", "--adjustment", "--input", "--output", "--error",
                        "--server-args", "--auth-file", "--error-file", "--cpunodebind", "--membind", "--physcpubind"},
                       [&](std::string_view n, const Arg* v) {
                         if (base == "xvfb-run" && (n == "-f" || n == "-e" || n == "--auth-file" || n == "--error-file") && v)
                           u.writes.push_back(*v);
                         if (base == "fakeroot" && n == "-s" && v) u.writes.push_back(*v);
                       });
      // nice's old form: nice -10 cmd.
    } else if (base == "renice") {
      // renice PRIORITY [-p] PID..., or every process of a user or group.
      bool priority_seen = false;
      for (std::size_t k = i + 1; k < args.size(); ++k) {
        const Arg& a = args[k];
        if (in_list(a.text, {"-u", "--user", "-g", "--pgrp"})) {
          u.attach.push_back({"$renice_group", Unknown::any, "the processes of a user or group", "$renice_group"});
          break;
        }
        if (in_list(a.text, {"-n", "--priority", "--relative"})) {
          ++k;
          priority_seen = true;
          continue;
        }
        if (dashed(a.text) && a.unknown == Unknown::none && !parse_pid(a.text.substr(1))) continue;
        if (!priority_seen) {
          priority_seen = true;
          continue;
        }
        u.attach.push_back(a);
      }
      u.stop = true;
    } else if (base == "ionice" || base == "chrt" || base == "taskset" || base == "cpulimit" || base == "prlimit") {
      // With -p they change a running process and run nothing.
      bool pid_mode = false;
      std::vector<Arg> pids;
      std::vector<std::string_view> valued;
      if (base == "ionice") valued = {"-c", "-n", "--class", "--classdata"};
      if (base == "chrt") valued = {"-T", "-P", "-D", "--sched-runtime", "--sched-period", "--sched-deadline"};
      if (base == "cpulimit") valued = {"-l", "-p", "-e", "--limit", "--pid", "--exe"};
      if (base == "prlimit") valued = {"-p", "--pid"};
      i = walk_options(args, i + 1, valued, [&](std::string_view n, const Arg* v) {
        const bool by_pid = n == "-p" || n == "--pid";
        pid_mode = pid_mode || by_pid || n == "-e" || n == "--exe";
        if (by_pid && v && (base == "prlimit" || base == "cpulimit")) pids.push_back(*v);
        if ((n == "-e" || n == "--exe") && v)
          u.attach.push_back({v->text, Unknown::any, "the processes of a program", v->written});
      });
      if (pid_mode) {
        // ionice -p PID..., chrt -p [PRIO] PID, taskset -p [MASK] PID.
        if (base == "ionice") pids.insert(pids.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        else if ((base == "chrt" || base == "taskset") && i < args.size()) pids.push_back(args.back());
        u.attach.insert(u.attach.end(), pids.begin(), pids.end());
        u.stop = true;
        break;
      }
      // chrt PRIORITY cmd, taskset MASK cmd.
      if ((base == "chrt" || base == "taskset") && i < args.size()) ++i;
    } else if (base == "timeout" || base == "gtimeout") {
      i = walk_options(args, i + 1, {"-s", "-k", "--signal", "--kill-after"}, nothing);
      if (i < args.size()) ++i;  // the duration
    } else if (base == "env") {
      ++i;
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
          const Arg value = attached ? Arg{a.text.substr(a.text.starts_with("--") ? 8 : 2), a.unknown, a.why, a.written}
                                     : (i + 1 < args.size() ? args[i + 1] : plain_arg(""));
          u.chdir = folder_of(shell, &value);
          i += attached ? 1 : 2;
        } else if (a.text == "-S" || a.text == "--split-string" || a.text.starts_with("--split-string=") ||
                   (a.text.starts_with("-S") && a.text.size() > 2)) {
          // env -S "prog args": the string becomes words, read like shell words.
          const bool attached = a.text.starts_with("--split-string=") || (a.text.starts_with("-S") && a.text.size() > 2);
          const Arg value = attached ? Arg{a.text.substr(a.text.starts_with("--") ? 15 : 2), a.unknown, a.why, a.written}
                                     : (i + 1 < args.size() ? args[i + 1] : plain_arg(""));
          if (value.unknown == Unknown::any) {
            u.command_text = value;
            break;
          }
          const Expanded e = expand_text_word(c, shell, value.text, ExpandMode::words);
          Args split;
          for (const std::string& f : e.fields) split.push_back({f, e.unknown, e.why, value.text});
          const std::size_t at = i;
          args.erase(args.begin() + static_cast<std::ptrdiff_t>(at),
                     args.begin() + static_cast<std::ptrdiff_t>(std::min(args.size(), at + (attached ? 1 : 2))));
          args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), split.begin(), split.end());
        } else if (dashed(a.text)) {
          ++i;
        } else if (auto kv = env_assignment(a.text)) {
          own[kv->first] = kv->second;
          ++i;
        } else {
          break;
        }
      }
    } else if (base == "flock") {
      std::optional<Arg> cmd;
      i = walk_options(args, i + 1, {"-w", "-E", "--timeout", "--conflict-exit-code"}, nothing);
      if (i < args.size()) {
        if (!parse_pid(args[i].text)) u.writes.push_back(args[i]);
        ++i;
      }
      if (i < args.size() && (args[i].text == "-c" || args[i].text == "--command")) {
        if (i + 1 < args.size()) u.command_text = args[i + 1];
        else u.stop = true;
      }
      i = walk_options(args, i, {"-w", "-E"}, nothing);
    } else if (base == "script") {
      std::optional<Arg> text;
      bool file_given = false;
      i = walk_options(args, i + 1, {"-c", "-T", "-I", "-O", "-B", "-E", "-m", "--command", "--log-timing",
                                     "--log-in", "--log-out", "--log-io", "--echo", "--logging-format"},
                       [&](std::string_view n, const Arg* v) {
                         if ((n == "-c" || n == "--command") && v) text = *v;
                         else if (v && n != "-E" && n != "-m" && n != "--echo" && n != "--logging-format")
                           u.writes.push_back(*v);
                       });
      if (i < args.size()) {
        u.writes.push_back(args[i]);
        file_given = true;
      }
      if (!file_given) u.writes.push_back(plain_arg("typescript"));
      if (text) u.command_text = *text;
      else u.shell_on_stdin = true;
      u.stop = !text;
    } else if (base == "systemd-run") {
      i = walk_options(args, i + 1,
                       {"-p", "--property", "-u", "--unit", "--description", "--slice", "-E", "--setenv", "-M",
                        "--machine", "-H", "--host", "--uid", "--gid", "--nice", "--on-active", "--on-boot",
                        "--on-startup", "--on-unit-active", "--on-unit-inactive", "--on-calendar",
                        "--timer-property", "--path-property", "--socket-property", "--service-type",
                        "--working-directory", "--expand-environment"},
                       [&](std::string_view n, const Arg* v) {
                         if (n == "--working-directory") u.chdir = folder_of(shell, v);
                       });
    } else if (base == "busybox" || base == "toybox") {
      if (i + 1 >= args.size() || dashed(args[i + 1].text)) {
        u.stop = true;
        break;
      }
      ++i;  // the applet is the program
    } else if (base == "su" || base == "runuser" || base == "sg") {
      std::optional<Arg> text;
      auto options = [&](std::size_t from) {
        return walk_options(args, from, {"-c", "--command", "-s", "--shell", "-g", "--group", "-G", "-u", "--user",
                                         "--session-command", "-w", "--whitelist-environment"},
                            [&](std::string_view n, const Arg* v) {
                              if ((n == "-c" || n == "--command" || n == "--session-command") && v) text = *v;
                            });
      };
      i = options(i + 1);
      // su USER -c TEXT, sg GROUP -c TEXT: the options may follow the name.
      if (!text && base != "runuser" && i < args.size() && args[i].text != "--") {
        const std::size_t named = i;
        i = options(i + 1);
        if (!text && base == "sg" && i < args.size()) text = args[i];  // sg GROUP CMD
        if (!text) i = named;
      }
      if (text) {
        u.command_text = *text;
        break;
      }
      if (base == "runuser") continue;  // runuser -u user -- cmd
      // su [user]: a shell that reads standard input.
      u.shell_on_stdin = true;
      u.stop = true;
    } else if (base == "watch") {
      bool exec = false;
      i = walk_options(args, i + 1, {"-n", "--interval", "-q", "--equexit"},
                       [&](std::string_view n, const Arg*) { exec = exec || n == "-x" || n == "--exec"; });
      if (!exec && i < args.size()) {
        Arg text{joined_args(args, i), Unknown::none, "", joined_args(args, i)};
        for (std::size_t k = i; k < args.size(); ++k)
          if (args[k].unknown == Unknown::any) text = args[k];
        u.command_text = text;
      }
    } else if (base == "chroot") {
      i = walk_options(args, i + 1, {"--userspec", "--groups"}, nothing);
      if (i < args.size()) {
        if (args[i].text != "/") u.reads_at.push_back(args[i]);
        ++i;
      }
    } else if (base == "unshare" || base == "nsenter" || base == "firejail" || base == "bwrap" ||
               base == "systemd-nspawn" || base == "flatpak-spawn" || base == "bubblewrap") {
      // Bound folders stand for themselves elsewhere: those that reach the
      // kept folders are looked at like paths the program gets.
      static constexpr std::array<std::pair<std::string_view, int>, 30> bwrap_args = {{
          {"--bind", 2},      {"--ro-bind", 2},     {"--dev-bind", 2},  {"--bind-try", 2},   {"--ro-bind-try", 2},
          {"--dev-bind-try", 2}, {"--symlink", 2},  {"--file", 2},      {"--bind-data", 2},  {"--ro-bind-data", 2},
          {"--setenv", 2},    {"--tmpfs", 1},       {"--proc", 1},      {"--dev", 1},        {"--dir", 1},
          {"--remount-ro", 1}, {"--chdir", 1},      {"--unsetenv", 1},  {"--seccomp", 1},    {"--uid", 1},
          {"--gid", 1},       {"--hostname", 1},    {"--lock-file", 1}, {"--sync-fd", 1},    {"--info-fd", 1},
          {"--perms", 1},     {"--size", 1},        {"--cap-add", 1},   {"--cap-drop", 1},   {"--userns", 1}}};
      ++i;
      while (i < args.size() && dashed(args[i].text) && args[i].unknown != Unknown::any) {
        const std::string& a = args[i].text;
        if (a == "--") {
          ++i;
          break;
        }
        int take = 0;
        for (const auto& [name, n] : bwrap_args)
          if (a == name) take = n;
        if (base != "bwrap" && base != "bubblewrap") take = 0;
        for (int k = 1; k <= take && i + static_cast<std::size_t>(k) < args.size(); ++k)
          u.reads_at.push_back(args[i + static_cast<std::size_t>(k)]);
        if (a.find('=') != std::string::npos) u.reads_at.push_back({a.substr(a.find('=') + 1), Unknown::none, "", a});
        i += static_cast<std::size_t>(take) + 1;
      }
    } else if (base == "strace" || base == "ltrace" || base == "valgrind") {
      i = walk_options(args, i + 1, {"-o", "-p", "-e", "-s", "-u", "-E", "-S", "-P", "-a", "-X", "-b", "-I",
                                     "--output", "--attach", "--trace", "--log-file", "--xml-file"},
                       [&](std::string_view n, const Arg* v) {
                         if (!v) return;
                         if (n == "-o" || n == "--output" || n == "--log-file" || n == "--xml-file") u.writes.push_back(*v);
                         if (n == "-p" || n == "--attach") u.attach.push_back(*v);
                       });
      if (i >= args.size()) u.stop = true;
    } else if (base == "perf") {
      if (i + 1 < args.size()) ++i;  // the subcommand
      i = walk_options(args, i + 1, {"-o", "-p", "-e", "-c", "-F", "-m", "-t", "-u", "-C", "-G", "--output", "--pid"},
                       [&](std::string_view n, const Arg* v) {
                         if (!v) return;
                         if (n == "-o" || n == "--output") u.writes.push_back(*v);
                         if (n == "-p" || n == "--pid") u.attach.push_back(*v);
                       });
      if (i >= args.size()) u.stop = true;
    } else {
      break;
    }
  }
  u.start = i;
  return u;
}

}  // namespace tamlix::guards
