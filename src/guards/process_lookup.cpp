/*
 * Works out which process ids a kill would reach, before it runs, by replaying the commands that
 * pick them against the process table. resolve_kill_target starts from the word given to kill: a
 * command substitution goes to substitution_pids, which imitates the programs it knows (pgrep_pids
 * and pids_in_file among them), and other words are expanded and read as numbers. killall_pids
 * does the same for a killall command line. Throughout, no value means the ids can't be told,
 * while an empty list is an answer with no ids in it. The JudgeContext passed along supplies the
 * process probe, the working directory and the count of lookups.
 */
#include "guards/process_lookup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <re2/re2.h>

#include "core/text.hpp"

namespace tamlix::guards {

namespace {

// A lone "-" is not an option.
bool option_word(std::string_view w) { return w.size() > 1 && w.front() == '-'; }

// Splits on Unicode white space, a whole UTF-8 character at a time. The words are views into the
// text, which must outlive them.
std::vector<std::string_view> white_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) continue;
    std::size_t end = i;
    while (end < text.size()) {
      // Reads ahead with a copy of the index, so that end stays in front of the space that closes
      // the word.
      std::size_t next = end;
      if (core::is_unicode_space(core::next_utf8_char(text, next))) break;
      end = next;
    }
    words.push_back(text.substr(start, end - start));
    i = end;
  }
  return words;
}

KillTarget unnamed_target() { return {KillTarget::Kind::unnamed, {}, {}}; }

std::vector<ProcessInfo> process_table(JudgeContext& context) {
  // The probe is tested first, so a missing one doesn't use up a lookup.
  if (!context.probe.processes || !count_lookup(context)) return {};
  return context.probe.processes();
}

// A user given by name or number.
std::optional<uid_t> user_id(std::string_view user) {
  if (user.empty()) return std::nullopt;
  // A word of digits is taken as a number and not looked up as a name. One too large for uid_t
  // fails in from_chars and gives none.
  if (std::all_of(user.begin(), user.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uid_t v = 0;
    auto [end, ec] = std::from_chars(user.data(), user.data() + user.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwnam_r stores the strings pw points to in this buffer, so only the plain uid leaves the
  // function. An unknown user is reported by a null result with return value 0, hence the two
  // tests.
  std::vector<char> buf(16384);
  const std::string name(user);
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->pw_uid;
}

// A comma-separated list of numbers (or user names), none when one does not read.
std::optional<std::vector<std::uint64_t>> id_list(std::string_view text, bool users) {
  std::vector<std::uint64_t> out;
  while (true) {
    // For "12,34" the comma is at 2: the item is "12", three characters are removed, and "34" is
    // the last item because no comma follows.
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (users) {
      auto uid = user_id(item);
      if (!uid) return std::nullopt;
      out.push_back(*uid);
    } else {
      auto pid = parse_pid(item);
      if (!pid) return std::nullopt;
      out.push_back(*pid);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

bool in(const std::vector<std::uint64_t>& list, std::uint64_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Cuts the command line at its first space: "/usr/bin/python3 a.py" gives "python3".
std::string argv0_name(const ProcessInfo& p) {
  const std::string first = p.command_line.substr(0, p.command_line.find(' '));
  return program_of(first);
}

}  // namespace

// Cuts after the last slash or backslash; a word without either is returned whole.
std::string program_of(std::string_view word) {
  const auto cut = word.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? word : word.substr(cut + 1));
}

KillTarget pids_target(std::vector<Pid> pids) { return {KillTarget::Kind::pids, {}, std::move(pids)}; }

// Replays pgrep's argument parsing, then filters the process table. The criteria are joined with
// "and", and -v inverts the joined result. An option that isn't followed, or a value that doesn't
// parse, gives none, so the caller doesn't work from a wrong list.
std::optional<std::vector<Pid>> pgrep_pids(JudgeContext& context, const std::vector<std::string>& args) {
  bool full = false, exact = false, icase = false, inverse = false;
  std::optional<std::string> pattern;
  std::optional<std::vector<std::uint64_t>> euids, ruids, groups, pgroups, sessions, parents;
  std::optional<std::vector<Pid>> from_file;
  // Stores the value of an option that takes one; false means the value could not be read and ends
  // the whole lookup. The delimiter shapes only the output, so it is accepted and dropped.
  auto value_option = [&](char letter, const std::string& value) -> bool {
    switch (letter) {
      case 'u': return (euids = id_list(value, true)).has_value();
      case 'U': return (ruids = id_list(value, true)).has_value();
      case 'G': return (groups = id_list(value, false)).has_value();
      case 'g': return (pgroups = id_list(value, false)).has_value();
      case 's': return (sessions = id_list(value, false)).has_value();
      case 'P': return (parents = id_list(value, false)).has_value();
      case 'd': return true;
      case 'F': {
        // The arguments are already expanded here, so a shell state with just the working
        // directory is enough to find the file.
        ShellState shell;
        shell.cwd = context.cwd;
        return (from_file = pids_in_file(context, value, shell)).has_value();
      }
      default: return false;
    }
  };
  static const std::vector<std::pair<std::string_view, char>> long_values = {
      {"--euid", 'u'}, {"--uid", 'U'}, {"--group", 'G'}, {"--pgroup", 'g'}, {"--session", 's'},
      {"--parent", 'P'}, {"--delimiter", 'd'}, {"--pidfile", 'F'}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The word after "--" is the pattern even when it starts with a dash.
      if (i + 1 < args.size()) pattern = args[i + 1];
      break;
    }
    if (a.starts_with("--")) {
      const std::string name = a.substr(0, a.find('='));
      // --newest and --oldest would leave a single process. They are passed over, so the list may
      // hold more than pgrep prints, not less.
      if (name == "--full") full = true;
      else if (name == "--exact") exact = true;
      else if (name == "--ignore-case") icase = true;
      else if (name == "--inverse") inverse = true;
      else if (name == "--newest" || name == "--oldest" || name == "--list-name" || name == "--list-full" ||
               name == "--lightweight" || name == "--ignore-ancestors")
        continue;
      else {
        auto it = std::find_if(long_values.begin(), long_values.end(), [&](auto& p) { return p.first == name; });
        if (it == long_values.end()) return std::nullopt;
        std::string value;
        // Both "--parent=12" and "--parent 12" are taken; the second form steps i past the value.
        if (a.find('=') != std::string::npos) value = a.substr(a.find('=') + 1);
        else if (i + 1 < args.size()) value = args[++i];
        else return std::nullopt;
        if (!value_option(it->second, value)) return std::nullopt;
      }
      continue;
    }
    if (option_word(a)) {
      // Letters may be bundled. In "-fu root", f sets full, and u finds nothing after it in the
      // word and takes "root"; in "-u0" the value is "0". The break is needed because the rest of
      // the word belongs to the value.
      for (std::size_t k = 1; k < a.size(); ++k) {
        const char f = a[k];
        if (f == 'f') full = true;
        else if (f == 'x') exact = true;
        else if (f == 'i') icase = true;
        else if (f == 'v') inverse = true;
        else if (f == 'n' || f == 'o' || f == 'l' || f == 'a' || f == 'w' || f == 'A') continue;
        else if (std::string_view("uUGgsPdF").find(f) != std::string_view::npos) {
          std::string value = a.substr(k + 1);
          if (value.empty()) {
            if (i + 1 >= args.size()) return std::nullopt;
            value = args[++i];
          }
          if (!value_option(f, value)) return std::nullopt;
          break;
        } else {
          // -c counts, -t, -r and the rest select by what the guard does not follow.
          return std::nullopt;
        }
      }
      continue;
    }
    if (pattern) return std::nullopt;  // pgrep takes one pattern
    pattern = a;
  }
  // With no criterion at all, the loop below would match the whole table.
  if (!pattern && !euids && !ruids && !groups && !pgroups && !sessions && !parents && !from_file) return std::nullopt;
  std::optional<RE2> re;
  if (pattern) {
    RE2::Options options;
    options.set_posix_syntax(true);
    // RE2 looks at this setting only under POSIX syntax, where it lets \d, \s and \w through.
    options.set_perl_classes(true);
    options.set_case_sensitive(!icase);
    options.set_log_errors(false);
    re.emplace(*pattern, options);
    if (!re->ok()) return std::nullopt;
  }
  std::vector<Pid> out;
  for (const ProcessInfo& p : process_table(context)) {
    bool match = true;
    if (re) {
      // Without -f the pattern sees just the process name, so a word from the arguments doesn't
      // match.
      const std::string& subject = full ? p.command_line : p.name;
      match = exact ? RE2::FullMatch(subject, *re) : RE2::PartialMatch(subject, *re);
    }
    if (match && euids) match = in(*euids, p.uid);
    if (match && ruids) match = in(*ruids, p.uid);
    if (match && pgroups) match = in(*pgroups, p.pgid);
    if (match && sessions) match = in(*sessions, p.sid);
    if (match && parents) match = in(*parents, p.ppid);
    if (match && from_file) match = std::find(from_file->begin(), from_file->end(), p.pid) != from_file->end();
    if (match && groups) match = false;  // a group's processes are not in the table: none match, so none known
    // With -v, match and inverse differ for exactly the processes that failed a criterion.
    if (match != inverse) out.push_back(p.pid);
  }
  // Under -v the forced mismatch above would have listed the whole table, so with a group
  // criterion the list is thrown away.
  if (groups) return std::nullopt;
  return out;
}

// A process is listed when it matches one of the names and, if a user is given, belongs to that
// user. An unknown user or a bad expression gives none.
std::optional<std::vector<Pid>> killall_pids(JudgeContext& context, const std::vector<std::string>& args) {
  // Names are matched ignoring case: a superset of what killall itself reaches.
  bool icase = true, regex = false;
  std::optional<uid_t> user;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-u" || a == "--user") {
      if (i + 1 >= args.size()) return std::nullopt;
      user = user_id(args[++i]);
      if (!user) return std::nullopt;
    } else if (a.starts_with("--user=")) {
      user = user_id(a.substr(7));
      if (!user) return std::nullopt;
    } else if (a == "-s" || a == "--signal" || a == "-y" || a == "--younger-than" || a == "-o" ||
               a == "--older-than" || a == "-Z" || a == "--context" || a == "-n" || a == "--ns") {
      // Skips the option's value, so that in "-s TERM foo" TERM is not taken for a process name.
      // The age limits are not applied, which can only make the list longer.
      ++i;
    } else if (a == "-I" || a == "--ignore-case") {
      icase = true;
    } else if (a == "-r" || a == "--regexp") {
      regex = true;
    } else if (a == "-l" || a == "--list" || a == "-V" || a == "--version") {
      // These forms print something and signal nobody, so the answer is a known empty list.
      return std::vector<Pid>{};
    } else if (option_word(a)) {
      continue;  // -e, -g, -i, -q, -v, -w and a signal (-9, -TERM)
    } else {
      names.push_back(a);
    }
  }
  const std::vector<ProcessInfo> table = process_table(context);
  std::vector<Pid> out;
  for (const ProcessInfo& p : table) {
    if (user && p.uid != *user) continue;
    // A user without names selects all of that user's processes.
    if (names.empty()) {
      if (user) out.push_back(p.pid);
      continue;
    }
    for (const std::string& name : names) {
      // A name with a slash is compared with the executable's path and the first word of the
      // command line. For others, "chromium-browser" has 16 characters: its first 15,
      // "chromium-browse", are compared with the process name, and the whole of it with the
      // program name from the command line.
      bool match = false;
      if (regex) {
        RE2::Options options;
        options.set_posix_syntax(true);
        options.set_case_sensitive(!icase);
        options.set_log_errors(false);
        RE2 re(name, options);
        if (!re.ok()) return std::nullopt;
        match = RE2::PartialMatch(p.name, re);
      } else {
        auto same = [&](std::string_view a, std::string_view b) {
          return icase ? core::ascii_lower(a) == core::ascii_lower(b) : a == b;
        };
        // The kernel keeps only fifteen characters of a name; killall then
        // looks at the program the process was started as.
        if (name.find('/') != std::string::npos)
          match = same(p.exe, name) || same(p.command_line.substr(0, p.command_line.find(' ')), name);
        else
          match = same(p.name, name.substr(0, 15)) || same(argv0_name(p), name);
      }
      if (match) {
        out.push_back(p.pid);
        // Stops at the first name that fits, so a process matching two names is listed once.
        break;
      }
    }
  }
  return out;
}

std::optional<std::vector<Pid>> pids_in_file(JudgeContext& context, std::string_view path, const ShellState& shell) {
  auto text = file_text_now(context, shell, std::string(path));
  if (!text) return std::nullopt;
  std::vector<Pid> pids;
  for (std::string_view w : white_words(*text)) {
    auto pid = parse_pid(w);
    // Reading stops at the first word that is not a pid: "123 456 old 7" gives 123 and 456. A file
    // that doesn't start with a pid gives none.
    if (!pid) break;
    pids.push_back(*pid);
  }
  if (pids.empty()) return std::nullopt;
  return pids;
}

// Predicts the ids that the first command of a substitution prints. Programs it doesn't know give
// none, as does a word whose expansion can't be told.
std::optional<std::vector<Pid>> substitution_pids(JudgeContext& context, const ShellCommand& command,
                                                  const ShellState& shell) {
  if (command.argv.empty()) {
    // A redirection without a command, as in $(< app.pid), stands for the file's contents. Its
    // name must expand to exactly one field.
    if (command.input) {
      const Expanded e = expand_word(context, shell, *command.input, ExpandMode::single);
      if (e.unknown == Expanded::Unknown::any || e.fields.size() != 1) return std::nullopt;
      return pids_in_file(context, e.fields.front(), shell);
    }
    return std::nullopt;
  }
  std::vector<std::string> words;
  for (const ShellWord& w : command.argv) {
    const Expanded e = expand_word(context, shell, w, ExpandMode::words);
    if (e.unknown == Expanded::Unknown::any) return std::nullopt;
    words.insert(words.end(), e.fields.begin(), e.fields.end());
  }
  if (words.empty()) return std::nullopt;
  const std::string program = program_of(words.front());
  const std::vector<std::string> args(words.begin() + 1, words.end());

  if (program == "cat" || program == "head" || program == "tail") {
    // Searched from the end, so that in "head -n 1 app.pid" the 1 is not taken for the file.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (it->empty() || it->front() != '-') return pids_in_file(context, *it, shell);
    return std::nullopt;
  }
  if (program == "pgrep") return pgrep_pids(context, args);
  if (program == "pidof") {
    std::vector<Pid> out;
    // Names are compared as in killall_pids, by the 15 characters of the process name or by the
    // program in the command line, but with case. A path is cut to its program for the second
    // test.
    for (const ProcessInfo& p : process_table(context))
      for (const std::string& a : args)
        if (!option_word(a) && (p.name == a.substr(0, 15) || argv0_name(p) == program_of(a))) {
          out.push_back(p.pid);
          break;
        }
    return out;
  }
  if (program == "echo" || program == "printf") {
    std::vector<Pid> pids;
    // Arguments that are not pids are passed over, which lets a printf format go by: printf '%s'
    // 42 gives 42.
    for (const std::string& a : args)
      if (auto pid = parse_pid(a)) pids.push_back(*pid);
    if (pids.empty()) return std::nullopt;
    return pids;
  }
  if (program == "ps") {
    // Only `ps -o pid= -p <ids>`, and its kin that print nothing but ids of
    // processes picked by id, name or user.
    bool pid_column = false;
    std::optional<std::vector<std::uint64_t>> by_pid, by_user;
    std::vector<std::string> by_name;
    bool every = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Takes the next argument and moves i past it, so that the loop doesn't read the value as an
      // option.
      auto value = [&]() -> std::optional<std::string> {
        if (i + 1 < args.size()) return args[++i];
        return std::nullopt;
      };
      if (a == "-o" || a == "--format") {
        auto v = value();
        if (!v || (*v != "pid=" && *v != "pid")) return std::nullopt;
        pid_column = true;
      } else if (a == "-opid=" || a == "--format=pid=") {
        pid_column = true;
      } else if (a == "-p" || a == "--pid") {
        auto v = value();
        if (!v || !(by_pid = id_list(*v, false))) return std::nullopt;
      } else if (a == "-u" || a == "-U" || a == "--user") {
        auto v = value();
        if (!v || !(by_user = id_list(*v, true))) return std::nullopt;
      } else if (a == "-C") {
        auto v = value();
        if (!v) return std::nullopt;
        by_name.push_back(*v);
      } else if (a == "-e" || a == "-A" || a == "ax" || a == "-ax" || a == "aux") {
        every = true;
      } else if (a == "--no-headers" || a == "h") {
        continue;
      } else {
        return std::nullopt;
      }
    }
    // Without a pid column the output holds other things than ids, so it is not followed.
    if (!pid_column) return std::nullopt;
    std::vector<Pid> out;
    for (const ProcessInfo& p : process_table(context)) {
      // ps joins its selections with "or", unlike pgrep: "-p 12 -u root" gives 12 and root's
      // processes.
      bool match = every;
      if (by_pid) match = match || in(*by_pid, p.pid);
      if (by_user) match = match || in(*by_user, p.uid);
      for (const std::string& n : by_name) match = match || p.name == n.substr(0, 15);
      if (match) out.push_back(p.pid);
    }
    return out;
  }
  return std::nullopt;
}

// Turns a target of kind named into pids, or into unnamed when a part of it can't be told; targets
// of other kinds are returned unchanged.
KillTarget resolve_kill_target(JudgeContext& context, const KillTarget& target, const ShellState& shell) {
  if (target.kind != KillTarget::Kind::named) return target;
  // The leading dash goes before the tests below, so "-$!" and "-$(cat app.pid)" are recognised
  // too.
  std::string text(core::trim_text(target.word));
  // A process group is judged by its number.
  if (text.starts_with('-')) text.erase(0, 1);
  // $! is the shell's own last background job, so it becomes a pids target with an empty list and
  // not an unnamed one.
  if (text == "$!" || text == "${!}") return pids_target({});

  std::optional<std::string> inner;
  // For "$(cat a)", 8 characters long, the 5 from position 2 are taken: "cat a". The length test
  // in the second form keeps a lone backtick from serving as both ends.
  if (text.size() >= 3 && text.starts_with("$(") && text.ends_with(')')) inner = text.substr(2, text.size() - 3);
  else if (text.size() >= 2 && text.front() == '`' && text.back() == '`') inner = text.substr(1, text.size() - 2);
  if (inner) {
    const SplitCommand split = split_shell_command(*inner);
    // A function defined inside could carry the name of a known program, so such a substitution is
    // not followed.
    if (split.commands.empty() || !split.functions.empty()) return unnamed_target();
    // Later commands of a pipe that only pick or order lines keep a subset
    // of what the first prints.
    for (std::size_t k = 1; k < split.commands.size(); ++k) {
      const ShellCommand& c = split.commands[k];
      // A command that is not fed by a pipe prints words of its own, which the first command's ids
      // would not cover.
      if (!c.piped || c.words.empty()) return unnamed_target();
      const std::string p = program_of(c.words.front());
      if (p != "head" && p != "tail" && p != "sort" && p != "uniq" && p != "grep" && p != "cat")
        return unnamed_target();
    }
    if (auto pids = substitution_pids(context, split.commands.front(), shell)) return pids_target(std::move(*pids));
    return unnamed_target();
  }
  const Expanded e = expand_text_word(context, shell, text, ExpandMode::words);
  if (e.unknown != Expanded::Unknown::none || e.fields.empty()) return unnamed_target();
  std::vector<Pid> pids;
  for (const std::string& f : e.fields) {
    // A field may hold several numbers: "12 -34" gives 12 and 34. One word that isn't a number
    // makes the whole target unnamed, so a partly understood list is not returned.
    const auto words = white_words(f);
    if (words.empty()) return unnamed_target();
    for (std::string_view w : words) {
      std::string_view n = w;
      if (n.starts_with('-')) n.remove_prefix(1);
      auto pid = parse_pid(n);
      if (!pid) return unnamed_target();
      pids.push_back(*pid);
    }
  }
  return pids_target(std::move(pids));
}

}  // namespace tamlix::guards
