/*
 * Finds the kit script calls in a command line by reading its text. A splitter cuts the line into
 * commands of words whose bytes carry marks, and shell_command_links walks these in order, keeping
 * assignments and open loops as it goes. A command that is neither is checked for a nested command
 * string, which takes the same path one level deeper, and otherwise for a script name whose
 * expanded arguments become links. Order matters, as a word is expanded with the values known when
 * its command is reached.
 */
#include "cards/shell_links.hpp"

#include <algorithm>
#include <array>

#include "cards/link_scan.hpp"
#include "core/text.hpp"

namespace tamlix::cards {

namespace {

constexpr std::size_t kMaxLinks = 12;
// Bounds the loop combinations tried for one call: loops of 3 and 5 values would make 15, of which
// the first 12 are kept.
constexpr std::size_t kMaxEnvs = 12;
// A line at depth 0 leads to nested strings at depths 1, 2 and 3; one found inside depth 3 is not
// read.
constexpr int kMaxDepth = 3;
constexpr int kMaxLevel = 4;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

using core::ascii_lower;

ShellWord plain_word(std::string_view text) {
  return ShellWord{std::string(text), std::vector<ShellWord::Mark>(text.size(), ShellWord::plain)};
}

// Splits the line into commands of words, as described in the header.
class Splitter {
 public:
  explicit Splitter(std::string_view line) : s_(line) {}

  std::vector<std::vector<ShellWord>> run() {
    while (i_ < s_.size()) step();
    end_word();
    end_command();
    return std::move(commands_);
  }

 private:
  void add(char c, ShellWord::Mark mark = ShellWord::plain) {
    word_.text.push_back(c);
    word_.marks.push_back(mark);
    started_ = true;
  }
  void add_bytes(std::string_view bytes) {
    for (char c : bytes) add(c);
  }
  // A word counts once started_ is set, even with no text, so the '' in note.sh ask '' still holds
  // its argument place.
  void end_word() {
    if (started_) command_.push_back(std::move(word_));
    word_ = {};
    started_ = false;
  }
  // Empty commands are dropped here, which lets a double separator such as && simply end the
  // command twice, and lets callers read words.front() without a test.
  void end_command() {
    if (!command_.empty()) commands_.push_back(std::move(command_));
    command_.clear();
  }

  void step() {
    const std::size_t at = i_;
    const char32_t c = core::next_utf8_char(s_, i_);
    if (c == '\n' || c == ';' || c == '&' || c == '|') {
      end_word();
      end_command();
    } else if (core::is_unicode_space(c)) {
      end_word();
    } else if (c == '\'') {
      started_ = true;
      // Bytes in single quotes get the plain mark, so a $ there is never expanded. With no closing
      // quote the rest of the line is taken, and min keeps i_ within the text.
      std::size_t close = s_.find('\'', i_);
      if (close == std::string_view::npos) close = s_.size();
      add_bytes(s_.substr(i_, close - i_));
      i_ = std::min(close + 1, s_.size());
    } else if (c == '"') {
      started_ = true;
      double_quoted();
    } else if (c == '$') {
      add('$', ShellWord::expansion);
    } else if (c == '`') {
      add('`', ShellWord::substitution);
    } else if (c == '\\') {
      // A backslash at the end is dropped, and one before a newline vanishes with it so that the
      // word goes on. Otherwise the whole next character is added as plain, which keeps \$ from
      // being expanded.
      if (i_ >= s_.size()) return;
      if (s_[i_] == '\n') {
        ++i_;
        return;
      }
      const std::size_t from = i_;
      core::next_utf8_char(s_, i_);
      add_bytes(s_.substr(from, i_ - from));
    } else {
      add_bytes(s_.substr(at, i_ - at));
    }
  }

  void double_quoted() {
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return;
      if (c == '$') {
        add('$', ShellWord::expansion);
      } else if (c == '`') {
        add('`', ShellWord::substitution);
      } else if (c == '\\' && i_ < s_.size()) {
        const char next = s_[i_];
        if (next == '"' || next == '$' || next == '\\' || next == '`') {
          add(next);
          ++i_;
        } else if (next == '\n') {
          ++i_;
        } else {
          add('\\');
        }
      } else {
        add(c);
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  ShellWord word_;
  bool started_ = false;
  std::vector<ShellWord> command_;
  std::vector<std::vector<ShellWord>> commands_;
};

// Text and marks grow together, because expand_vars looks up marks by the byte index of the text;
// the blanks between words are plain.
ShellWord join_words(const std::vector<ShellWord>& words, std::size_t from) {
  ShellWord out;
  for (std::size_t k = from; k < words.size(); ++k) {
    if (k > from) {
      out.text.push_back(' ');
      out.marks.push_back(ShellWord::plain);
    }
    out.text += words[k].text;
    out.marks.insert(out.marks.end(), words[k].marks.begin(), words[k].marks.end());
  }
  return out;
}

// The command string a shell, cmd or PowerShell is given to run, if any.
std::optional<ShellWord> nested_string(const std::vector<ShellWord>& words) {
  // Wrappers and assignments in front are passed over: in A=1 env bash -lc 'x' the program is the
  // third word.
  static constexpr std::array<std::string_view, 4> kWrappers{"command", "exec", "time", "env"};
  std::size_t program = 0;
  while (program < words.size() &&
         (is_assignment(words[program].text) || core::among(kWrappers, words[program].text)))
    ++program;
  if (program == words.size()) return std::nullopt;
  std::string_view prog = words[program].text;
  if (std::size_t cut = prog.find_last_of("/\\"); cut != std::string_view::npos) prog = prog.substr(cut + 1);
  std::string base = ascii_lower(prog);
  if (base.ends_with(".exe")) base.resize(base.size() - 4);

  if (base == "cmd") {
    for (std::size_t k = 1; k < words.size(); ++k)
      if (ascii_lower(words[k].text) == "/c") return join_words(words, k + 1);
    return std::nullopt;
  }
  if (base == "pwsh" || base == "powershell") {
    for (std::size_t k = 1; k < words.size(); ++k) {
      std::string w = ascii_lower(words[k].text);
      if (w == "-command" || w == "-c") {
        if (k + 1 < words.size()) return words[k + 1];
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 5> kShells{"sh", "bash", "zsh", "dash", "ksh"};
  if (!core::among(kShells, base)) return std::nullopt;
  // Options are read up to the first word that is not one, since a script may start there. A
  // single-dash group holding a c, such as -lc, makes the next word the command string; a long
  // option ends the search.
  for (std::size_t k = program + 1; k < words.size(); ++k) {
    std::string_view w = words[k].text;
    if (w.empty() || w[0] != '-' || w.starts_with("--")) return std::nullopt;
    if (w == "-") continue;
    if (w.substr(1).find('c') != std::string_view::npos) {
      if (k + 1 < words.size()) return words[k + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The links of one script call, once per loop value the call runs under.
void script_call_links(const std::string& script, const std::vector<ShellWord>& args, const ShellEnv& env,
                       const ShellVars& vars, const std::vector<std::string>& loops,
                       std::vector<core::TurnLink>& out) {
  // Starts from one environment and multiplies it by each open loop, the outermost first: a and b
  // around 1 and 2 give a1, a2, b1, b2. A loop over no values leaves no environment and so no
  // links.
  std::vector<ShellEnv> envs{env};
  for (const std::string& name : loops) {
    auto it = vars.find(name);
    if (it == vars.end() || !it->second) {
      for (ShellEnv& e : envs) e.erase(name);
      continue;
    }
    std::vector<ShellEnv> next;
    for (const ShellEnv& e : envs) {
      for (const ShellWord& value : *it->second) {
        if (next.size() >= kMaxEnvs) break;
        ShellEnv copy = e;
        copy[name] = value;
        next.push_back(std::move(copy));
      }
    }
    envs = std::move(next);
  }
  for (const ShellEnv& e : envs) {
    std::vector<std::string> texts;
    // An argument that cannot be expanded becomes an empty text instead of being left out, so the
    // ones after it keep their numbers.
    for (const ShellWord& arg : args) texts.push_back(expand_vars(arg, e, 0).value_or(""));
    hq_script_links(script, texts, out);
  }
}

void analyse(const std::vector<ShellWord>& words, const ShellVars& vars, const std::vector<std::string>& loops,
             int depth, std::vector<core::TurnLink>& out) {
  const ShellEnv env = single_value_vars(vars);
  // The string is expanded with the outer values first, then read with no variables of its own. A
  // $ from single quotes is plain here and passes through, to be looked up among what the nested
  // string assigns.
  if (auto nested = nested_string(words)) {
    if (auto expanded = expand_vars(*nested, env, 0)) {
      if (depth < kMaxDepth) {
        for (core::TurnLink& link : shell_command_links(*expanded, depth + 1)) {
          if (out.size() >= kMaxLinks) break;
          out.push_back(std::move(link));
        }
      }
      return;
    }
  }
  // Shell names stand here too, for bash queue.sh add x: nested_string finds no command string
  // there, and the script is the word after bash. The keywords cover loop and branch bodies.
  static constexpr std::array<std::string_view, 9> kPassed{"sh",   "do",   "env",  "bash",   "exec",
                                                           "time", "then", "else", "command"};
  std::size_t k = 0;
  while (k < words.size() && (is_assignment(words[k].text) || core::among(kPassed, words[k].text))) ++k;
  if (k == words.size()) return;
  auto script = hq_script_name(words[k].text);
  if (!script) return;
  std::vector<ShellWord> args(words.begin() + static_cast<std::ptrdiff_t>(k) + 1, words.end());
  script_call_links(*script, args, env, vars, loops, out);
}

}  // namespace

std::vector<std::vector<ShellWord>> split_shell_commands(std::string_view line) { return Splitter(line).run(); }

bool is_assignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), is_name_char);
}

ShellEnv single_value_vars(const ShellVars& vars) {
  ShellEnv env;
  for (const auto& [name, values] : vars)
    if (values && values->size() == 1) env.emplace(name, values->front());
  return env;
}

std::optional<std::string> expand_vars(const ShellWord& word, const ShellEnv& env, int level) {
  const bool marked = std::any_of(word.marks.begin(), word.marks.end(), [](auto m) { return m != ShellWord::plain; });
  if (!marked) return word.text;
  // Stops values that lead back to themselves. Assignments are stored unexpanded, so after P=$P/x
  // the word $P would call itself for ever; levels 0 to 4 are read and level 5 gives nothing.
  if (level > kMaxLevel) return std::nullopt;
  if (std::find(word.marks.begin(), word.marks.end(), ShellWord::substitution) != word.marks.end()) return std::nullopt;
  std::string out;
  const std::string& t = word.text;
  for (std::size_t i = 0; i < t.size();) {
    if (word.marks[i] != ShellWord::expansion) {
      out.push_back(t[i++]);
      continue;
    }
    std::size_t from = i + 1;
    std::string name;
    std::size_t next = from;
    if (from < t.size() && t[from] == '{') {
      std::size_t end = from + 1;
      while (end < t.size() && is_name_char(t[end])) ++end;
      // Only the bare form with braces is read: ${A} works, while ${A:-b} or ${} gives nothing.
      if (end == from + 1 || end >= t.size() || t[end] != '}') return std::nullopt;
      name = t.substr(from + 1, end - from - 1);
      next = end + 1;
    } else {
      std::size_t end = from;
      while (end < t.size() && is_name_char(t[end])) ++end;
      // No name follows. Before one of these signs the shell works out a value itself, as for $?
      // or $(...), so the word fails; elsewhere, as in a$ or $/x, the $ is literal.
      if (end == from) {
        if (from < t.size() && std::string_view("!#$(*-?@").find(t[from]) != std::string_view::npos)
          return std::nullopt;
        out.push_back('$');
        i = from;
        continue;
      }
      name = t.substr(from, end - from);
      next = end;
    }
    if (name[0] >= '0' && name[0] <= '9') return std::nullopt;
    auto held = env.find(name);
    // A name that is not held fails the whole word, where a shell would put in nothing, so a
    // half-filled text is never returned.
    if (held == env.end()) return std::nullopt;
    auto value = expand_vars(held->second, env, level + 1);
    if (!value) return std::nullopt;
    out += *value;
    i = next;
  }
  return out;
}

std::optional<std::string> hq_script_name(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kScripts{"project.sh", "dispatch.sh", "note.sh", "queue.sh",
                                                            "qa.sh"};
  std::string last = last_part(word);
  if (core::among(kScripts, last)) return last;
  return std::nullopt;
}

void hq_script_links(std::string_view script, const std::vector<std::string>& args,
                     std::vector<core::TurnLink>& out) {
  auto arg = [&](std::size_t n) -> std::string_view { return n <= args.size() ? std::string_view(args[n - 1]) : ""; };
  auto make = [&](std::string_view kind, std::string_view shown, std::string_view target) {
    if (!shown.empty()) out.push_back(core::link_record(kind, shown, target));
  };
  if (script == "project.sh") {
    if (args.size() < 2 || arg(1).empty() || arg(2).empty()) return;
    std::string_view folder = arg(1);
    while (folder.ends_with('/')) folder.remove_suffix(1);
    make("project", arg(2), last_part(folder));
  } else if (script == "dispatch.sh") {
    auto brief = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.ends_with(".md"); });
    if (brief == args.end()) return;
    // All .md endings go, so a.md.md shows as a, while the target stays the argument as given.
    std::string name = last_part(*brief);
    while (name.ends_with(".md")) name.resize(name.size() - 3);
    make("dispatch", name, *brief);
  } else if (script == "queue.sh") {
    if (arg(1) == "add") make("queue", arg(2), "");
    else if (arg(1) == "set" && arg(2) == "done") make("qa", arg(3), "");
    else if (arg(1) == "set-if" && arg(3) == "done") make("qa", arg(4), "");
  } else if (script == "note.sh") {
    if (arg(1) == "ask") make("decision", arg(2), "");
    else if (arg(1) == "todo") make("action-item", arg(2), "");
    else if (arg(1) == "queue") make("queue", arg(2), "");
  } else if (script == "qa.sh") {
    if (arg(1) != "add" || arg(2).empty()) return;
    std::string_view text = arg(2);
    // Takes - [ ] Check nav <!-- x --> to Check nav: the comment is cut, then the checkbox of five
    // characters, with a trim after each.
    if (std::size_t comment = text.find("<!--"); comment != std::string_view::npos) text = text.substr(0, comment);
    text = core::trim_text(text);
    while (text.starts_with("- [ ]")) text.remove_prefix(5);
    while (text.starts_with("- [x]")) text.remove_prefix(5);
    core::TurnLink link = core::link_record("qa", core::trim_text(text), "");
    out.push_back(std::move(link));
  }
}

std::vector<core::TurnLink> shell_command_links(std::string_view command, int depth) {
  std::vector<core::TurnLink> out;
  ShellVars vars;
  std::vector<std::string> loops;
  for (const std::vector<ShellWord>& words : split_shell_commands(command)) {
    const std::string& first = words.front().text;
    if (first == "for" && words.size() >= 3 && words[2].text == "in") {
      const ShellEnv env = single_value_vars(vars);
      std::optional<std::vector<ShellWord>> values(std::in_place);
      for (std::size_t k = 3; k < words.size() && words[k].text != "do"; ++k) {
        auto value = expand_vars(words[k], env, 0);
        if (!value) {
          values.reset();
          break;
        }
        values->push_back(plain_word(*value));
      }
      vars[words[1].text] = std::move(values);
      loops.push_back(words[1].text);
      continue;
    }
    if (first == "done") {
      // Only the name leaves the loop list. Its entry in vars stays, so a loop variable that had
      // one value can still be expanded afterwards.
      if (!loops.empty()) loops.pop_back();
      continue;
    }
    const std::size_t skip = (first == "local" || first == "export" || first == "readonly") ? 1 : 0;
    if (words.size() == skip) continue;
    // A command of assignments alone changes vars; with a program after them, as in A=1 queue.sh
    // add x, nothing is stored and analyse passes over them.
    const bool all_assignments = std::all_of(words.begin() + static_cast<std::ptrdiff_t>(skip), words.end(),
                                             [](const ShellWord& w) { return is_assignment(w.text); });
    if (all_assignments) {
      for (std::size_t k = skip; k < words.size(); ++k) {
        const ShellWord& w = words[k];
        const std::size_t eq = w.text.find('=');
        ShellWord value{w.text.substr(eq + 1), std::vector<ShellWord::Mark>(w.marks.begin() + static_cast<std::ptrdiff_t>(eq) + 1, w.marks.end())};
        vars[w.text.substr(0, eq)] = std::vector<ShellWord>{std::move(value)};
      }
      continue;
    }
    analyse(words, vars, loops, depth, out);
  }
  return out;
}

}  // namespace tamlix::cards
