/*
 * Works out what a shell word would become without starting any process. Expander turns a word's
 * parts into atoms, expands braces, tildes, parameters and substitutions into alternatives, then
 * splits those into fields and globs them against the disk. Printer models what a few plain
 * commands print, and the two call each other through expand_word and substitution_output, with a
 * per-thread depth count to end the recursion. Whatever can't be worked out raises an Unknown
 * level and leaves a reason beside the text, so callers must read fields and level together.
 * Limits and recorded writes are shared through JudgeContext.
 */
#include "guards/shell_expand.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/command_words.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

namespace {

// How deep substitutions inside substitutions are worked out.
constexpr int max_output_depth = 6;
// Counts the Printer calls now open on this thread. Every nested substitution makes a new Printer,
// so the count can't live in the object. A call is let in while the count is 0 to 6, which means
// the seventh level still runs and the eighth is refused.
thread_local int output_depth = 0;

// Ties the depth count to a scope, so each early return in Printer's entry points gives its level
// back. It is created after the depth test: a refused call must leave the count alone.
struct DepthGuard {
  DepthGuard() { ++output_depth; }
  ~DepthGuard() { --output_depth; }
};

// One character of a word being expanded.
struct Ch {
  // Stays 0 in boundary and marker entries, which carry no character of their own.
  char c = 0;
  bool quoted = false;    // no splitting, no glob meaning
  bool split = false;     // from an unquoted expansion: field splitting applies
  bool boundary = false;  // "$@": a field ends here
  bool marker = false;    // an empty quoted part: the field exists, though empty
};
using Chars = std::vector<Ch>;

// A word before brace expansion: characters of its text parts, or whole
// expansion parts.
struct Atom {
  // 0 or more is an index into the word's parts, -1 means the single text character in c, and -2
  // means an empty quoted part. The index is only valid with the same parts vector that run was
  // given.
  int part = -1;
  char c = 0;
  bool quoted = false;
};
using Atoms = std::vector<Atom>;

// The cast matters: isalnum is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool is_var_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Compares the enumerators by number, so Unknown has to stay declared from the mildest level to
// the gravest. Reordering it would change how every result is merged.
Unknown worse(Unknown a, Unknown b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

// Folds "." and ".." by text alone, without asking the disk: "/a/link/../b" becomes "/a/b" even if
// link points elsewhere.
fs::path lexical(const fs::path& p) { return p.lexically_normal(); }

// Accepts a number only if it takes up the whole trimmed text: " +12 " gives 12, while "12k", an
// empty text or a value beyond 64 bits gives nothing. The plus is removed by hand because
// from_chars doesn't read one.
std::optional<std::int64_t> parse_int(std::string_view s) {
  s = core::trim_text(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// ---- Globs, with a budget on the folders they read ----

struct GlobBudget {
  JudgeContext* context = nullptr;
  // Set by the hooks, since glob itself sees just a folder that won't open or one that ends early,
  // and may still report success with part of the matches.
  bool exhausted = false;
};
// The hooks get no user pointer from glob, so this is how they find the budget of the running
// call. It is set per thread and only for the length of one glob call in glob_field.
thread_local GlobBudget* glob_budget = nullptr;

// glob(3)'s own folder and look-up hooks: their shapes are the C library's, so
// the calls below are raw.
void* glob_opendir(const char* path) {
  // Each folder opened costs one look-up. A null return reads to glob as an unreadable folder,
  // which it skips because no GLOB_ERR is passed, so the flag is the one trace left of the
  // refusal.
  if (glob_budget && !count_lookup(*glob_budget->context)) {
    glob_budget->exhausted = true;
    return nullptr;
  }
  return ::opendir(path);
}
dirent* glob_readdir(void* dir) {
  // Checked for every entry, so that a single huge folder can be left part way through. To glob a
  // null here is simply the end of the folder.
  if (glob_budget && !within_limits(*glob_budget->context)) {
    glob_budget->exhausted = true;
    return nullptr;
  }
  return ::readdir(static_cast<DIR*>(dir));
}
void glob_closedir(void* dir) { ::closedir(static_cast<DIR*>(dir)); }
int glob_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int glob_stat(const char* path, struct stat* st) { return ::stat(path, st); }

// Makes text match only itself in a pattern: "a*b" becomes "a\*b". A closing bracket needs no
// escape, as it has no meaning once the opening one is escaped.
std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The value of a tilde prefix: "" (the home folder), "+", "-" or a user name.
std::optional<std::string> tilde_value(JudgeContext& c, const ShellState& shell, const std::string& name) {
  // A HOME the command or its environment gives goes first, if it has exactly one value. The
  // context's own home folder is the fallback.
  if (name.empty()) {
    const ShellVar home = lookup_variable(c, shell, "HOME");
    if (home.known && home.values.size() == 1) return home.values.front();
    return c.home;
  }
  if (name == "+" && shell.cwd) return shell.cwd->string();
  if (name == "-" && shell.oldpwd) return shell.oldpwd->string();
  // Reached when the current or previous folder isn't known. Without this line "+" and "-" would
  // go on to be looked up as user names.
  if (name == "+" || name == "-") return std::nullopt;
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwnam_r puts the strings of the entry in this buffer, so the folder is copied into a string
  // before the buffer goes away. An entry too big for it makes the call fail, which counts as an
  // unknown user.
  std::vector<char> buf(16384);
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

// Expands one word. The unknown level and its reason build up in the object during run and are
// never reset, so each word needs a fresh instance. It keeps references to the context and the
// shell state, which must outlive it.
class Expander {
 public:
  Expander(JudgeContext& c, const ShellState& shell, ExpandMode mode) : c_(c), shell_(shell), mode_(mode) {}

  // Takes the stages in the shell's order: braces first, on the raw text, then values, then field
  // splitting, then globs. A later stage relies on the quoted and split flags the earlier ones set
  // on each character.
  Expanded run(const std::vector<WordPart>& parts) {
    ++c_.words_expanded;
    if (!within_limits(c_)) return give_up(parts);
    Atoms atoms;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const WordPart& p = parts[i];
      if (p.kind == WordPart::Kind::text) {
        // An empty quoted part has no characters to carry its quotes, so it gets an atom of its
        // own. Otherwise "" would vanish instead of staying an empty word.
        if (p.text.empty() && p.quoted) atoms.push_back({-2, 0, true});
        for (char ch : p.text) atoms.push_back({-1, ch, p.quoted});
      } else {
        atoms.push_back({static_cast<int>(i), 0, p.quoted});
      }
    }
    std::vector<Atoms> braced;
    // An assignment takes its braces literally: X={a,b} stores the text "{a,b}".
    if (mode_ == ExpandMode::assignment) braced.push_back(atoms);
    else brace_expand(atoms, braced);

    Expanded out;
    for (const Atoms& a : braced) {
      for (Chars& chars : expand_atoms(parts, a)) {
        for (Chars& field : split_fields(chars)) {
          glob_field(field, out.fields);
          // The break leaves just the innermost loop, and later alternatives are cut back in the
          // same way. By then the level is Unknown::any, so glob_field stops reading folders for
          // them.
          if (out.fields.size() > c_.limits.fields) {
            note(Unknown::any, "it stands for too many files");
            out.fields.resize(c_.limits.fields);
            break;
          }
        }
      }
    }
    out.unknown = unknown_;
    out.why = why_;
    return out;
  }

 private:
  JudgeContext& c_;
  const ShellState& shell_;
  ExpandMode mode_;
  Unknown unknown_ = Unknown::none;
  // The first non-empty reason given; later notes don't replace it.
  std::string why_;

  // The level can only rise. The early return keeps a reason that comes with a fully known result
  // from being recorded.
  void note(Unknown u, std::string why) {
    if (u == Unknown::none) return;
    unknown_ = worse(unknown_, u);
    if (why_.empty()) why_ = std::move(why);
  }

  // Joins the raw text of the parts, with nothing expanded, so that there is still one field to
  // show. The level is Unknown::any, hence the field must not be taken for the real word.
  Expanded give_up(const std::vector<WordPart>& parts) {
    Expanded out;
    std::string text;
    for (const WordPart& p : parts) text += p.text;
    out.fields.push_back(text);
    out.unknown = Unknown::any;
    out.why = "the guard ran out of time";
    return out;
  }

  // ---- Brace expansion ----

  static bool brace_char(const Atom& a, char c) { return a.part == -1 && !a.quoted && a.c == c; }

  // {a..e}, {1..10}, {01..10..2}: the items, or none when it is no sequence.
  static std::optional<std::vector<std::string>> sequence(const Atoms& inside) {
    std::string text;
    for (const Atom& a : inside) {
      // A quoted character or an expansion between the braces rules a sequence out, so {1..$n}
      // stays as written. That is bash's order too: braces are done before variables.
      if (a.part != -1 || a.quoted) return std::nullopt;
      text += a.c;
    }
    const auto dots = text.find("..");
    if (dots == std::string::npos) return std::nullopt;
    const std::string first = text.substr(0, dots);
    std::string rest = text.substr(dots + 2);
    std::int64_t step = 1;
    if (auto more = rest.find(".."); more != std::string::npos) {
      auto s = parse_int(rest.substr(more + 2));
      if (!s || *s == 0) return std::nullopt;
      // The sign of the step is dropped, because the two ends decide the direction: {10..1..3}
      // gives 10, 7, 4, 1. A step of 0 would never reach the end and is turned away above.
      step = *s < 0 ? -*s : *s;
      rest = rest.substr(0, more);
    }
    std::vector<std::string> items;
    auto a = parse_int(first), b = parse_int(rest);
    if (a && b) {
      // A leading zero in the first number asks for equal widths, taken from the longer end:
      // {01..10} has width 2 and starts 01, 02. A width of 0 means no padding.
      const std::size_t width = (first.size() > 1 && (first[0] == '0' || (first[0] == '-' && first[1] == '0')))
                                    ? std::max(first.size(), rest.size())
                                    : 0;
      // Tested before the loop builds items. {1..100001} is 100000 steps and still passes; one
      // more step and the braces are treated as no sequence.
      if ((*b - *a) / step > 100000 || (*a - *b) / step > 100000) return std::nullopt;
      for (std::int64_t v = *a; *a <= *b ? v <= *b : v >= *b; v += *a <= *b ? step : -step) {
        std::string n = std::to_string(v);
        // The zeros go in after a minus sign: -5 at width 3 becomes "-05", not "0-5".
        if (width && n.size() < width) n.insert(n.starts_with('-') ? 1 : 0, width - n.size(), '0');
        items.push_back(std::move(n));
      }
      return items;
    }
    if (first.size() == 1 && rest.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0])) &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
      // The counter is an int, so stepping past the last letter can't wrap around in a char.
      // {a..e..2} gives a, c, e.
      for (int v = first[0]; first[0] <= rest[0] ? v <= rest[0] : v >= rest[0];
           v += first[0] <= rest[0] ? static_cast<int>(step) : -static_cast<int>(step))
        items.emplace_back(1, static_cast<char>(v));
      return items;
    }
    return std::nullopt;
  }

  // Replaces the first group that expands and calls itself on each joined result, which deals with
  // nested and later groups: a{b,c}{1,2} gives ab1, ab2, ac1, ac2 in that order. Each call removes
  // one pair of braces, so the recursion ends. A word with nothing to expand is added unchanged.
  void brace_expand(const Atoms& in, std::vector<Atoms>& out) {
    // Words past the cap are dropped, so the note is needed to tell callers that the list is
    // incomplete.
    if (out.size() > c_.limits.fields) {
      note(Unknown::any, "its braces stand for too many words");
      return;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (!brace_char(in[i], '{')) continue;
      int depth = 0;
      std::vector<std::size_t> commas;
      std::size_t close = in.size();
      // Finds the brace that closes the one at i. Only commas at depth 1 separate its items;
      // deeper ones belong to inner groups and wait for a later call.
      for (std::size_t k = i; k < in.size(); ++k) {
        if (brace_char(in[k], '{')) ++depth;
        else if (brace_char(in[k], '}') && --depth == 0) {
          close = k;
          break;
        } else if (depth == 1 && brace_char(in[k], ',')) {
          commas.push_back(k);
        }
      }
      // No closing brace was found, so the word goes out as it is.
      if (close == in.size()) return out.push_back(in);
      const Atoms pre(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i));
      const Atoms post(in.begin() + static_cast<std::ptrdiff_t>(close) + 1, in.end());
      std::vector<Atoms> items;
      if (!commas.empty()) {
        std::size_t from = i + 1;
        // The closing brace serves as the last separator, so the final item needs no code of its
        // own. {a,} therefore gives "a" and an empty item.
        commas.push_back(close);
        for (std::size_t comma : commas) {
          items.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(from),
                             in.begin() + static_cast<std::ptrdiff_t>(comma));
          from = comma + 1;
        }
      } else if (auto seq = sequence(Atoms(in.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           in.begin() + static_cast<std::ptrdiff_t>(close)))) {
        for (const std::string& s : *seq) {
          Atoms item;
          // The items are marked quoted so that the recursive call can't read them as new brace
          // syntax.
          for (char ch : s) item.push_back({-1, ch, true});
          items.push_back(std::move(item));
        }
      } else {
        // Moving on by one atom rather than past the group lets an inner one still expand:
        // {a{b,c}} becomes {ab} and {ac}.
        continue;  // "{a}" and its kin stand for themselves
      }
      for (Atoms& item : items) {
        Atoms joined = pre;
        joined.insert(joined.end(), item.begin(), item.end());
        joined.insert(joined.end(), post.begin(), post.end());
        brace_expand(joined, out);
        if (out.size() > c_.limits.fields) return;
      }
      return;
    }
    out.push_back(in);
  }

  // ---- Tilde, parameters, substitutions ----

  static void add_text(std::vector<Chars>& alts, std::string_view text, bool quoted, bool split) {
    // Text that stands beside an expansion belongs to every possible outcome, so each alternative
    // gets it.
    for (Chars& a : alts)
      for (char ch : text) a.push_back({ch, quoted, split, false, false});
  }

  // The alternatives times the values, capped.
  void multiply(std::vector<Chars>& alts, const std::vector<std::string>& values, bool quoted,
                bool fields_each = false) {
    // One value adds no alternatives and can be appended in place. Only text from an unquoted
    // expansion is open to field splitting, hence the negated flag.
    if (values.size() == 1 && !fields_each) return add_text(alts, values.front(), quoted, !quoted);
    std::vector<Chars> next;
    if (fields_each) {
      // "$@": every value a field of its own (joined to what stands before
      // and after only at the ends).
      for (Chars a : alts) {
        // With the values a and b, x"$@"y becomes "xa", a boundary and "by", all within a single
        // alternative. split_fields turns the boundary into the end of a field.
        for (std::size_t k = 0; k < values.size(); ++k) {
          if (k > 0) a.push_back({0, true, false, true, false});
          for (char ch : values[k]) a.push_back({ch, quoted, !quoted, false, false});
          // Without the marker an empty quoted argument would leave nothing between two
          // boundaries, and its field would be lost.
          if (values[k].empty() && quoted) a.push_back({0, true, false, false, true});
        }
        next.push_back(std::move(a));
      }
      alts = std::move(next);
      return;
    }
    // Each alternative is copied once per value: x and y with the values 1 and 2 give x1, x2, y1,
    // y2. Several such variables in one word multiply, which is why the size is tested inside the
    // loop.
    for (const Chars& a : alts)
      for (const std::string& v : values) {
        Chars b = a;
        for (char ch : v) b.push_back({ch, quoted, !quoted, false, false});
        next.push_back(std::move(b));
        if (next.size() > c_.limits.fields) {
          note(Unknown::any, "its variables stand for too many words");
          alts = std::move(next);
          return;
        }
      }
    alts = std::move(next);
  }

  // At the start of a word (and after "=" and ":" in an assignment): "~",
  // "~name", "~+" or "~-" up to the first "/".
  std::size_t tilde(const Atoms& atoms, std::size_t at, std::vector<Chars>& alts) {
    // Returns the index of the first atom not used up. Getting the same index back tells the
    // caller that there is no tilde prefix and that the characters are to be added as plain text.
    if (at >= atoms.size() || atoms[at].part != -1 || atoms[at].quoted || atoms[at].c != '~') return at;
    std::string name;
    std::size_t k = at + 1;
    for (; k < atoms.size(); ++k) {
      const Atom& a = atoms[k];
      // Quotes or an expansion before the first slash switch the prefix off, as in the shell:
      // ~"name" stays literal.
      if (a.part != -1 || a.quoted) return at;
      if (a.c == '/' || (mode_ == ExpandMode::assignment && a.c == ':')) break;
      name += a.c;
    }
    auto value = tilde_value(c_, shell_, name);
    // A name that can't be resolved leaves the tilde in place, as bash does for an unknown user.
    if (!value) return at;
    // Added as quoted and unsplittable, so a home folder with a blank or a star in its path stays
    // a single literal piece.
    add_text(alts, *value, true, false);
    return k;
  }

  // NAME=... standing as a word: bash puts the home folder in after its "="
  // and ":" as in an assignment.
  static bool looks_like_assignment(const Atoms& atoms) {
    // Looks for an unquoted variable name followed by "=". "A=~/x" passes; "=x" has no name,
    // "1A=x" starts with a digit, and "abc" runs to the end without an equals sign.
    std::size_t k = 0;
    for (; k < atoms.size(); ++k) {
      const Atom& a = atoms[k];
      if (a.part != -1 || a.quoted) return false;
      if (a.c == '=') break;
      if (!is_var_char(a.c) || (k == 0 && std::isdigit(static_cast<unsigned char>(a.c)))) return false;
    }
    return k > 0 && k < atoms.size();
  }

  // Walks the atoms once and returns every text the word may have. It starts from one empty
  // alternative, so plain text has something to be added to, and values with more than one choice
  // widen the list through multiply.
  std::vector<Chars> expand_atoms(const std::vector<WordPart>& parts, const Atoms& atoms) {
    std::vector<Chars> alts(1);
    std::size_t i = tilde(atoms, 0, alts);
    bool seen_equals = false;
    const bool assignment_like = mode_ == ExpandMode::assignment || looks_like_assignment(atoms);
    for (; i < atoms.size(); ++i) {
      const Atom& a = atoms[i];
      if (a.part == -2) {
        // The marker holds no character, but it makes split_fields keep the field.
        for (Chars& alt : alts) alt.push_back({0, true, false, false, true});
        continue;
      }
      if (a.part == -1) {
        add_text(alts, std::string_view(&a.c, 1), a.quoted, false);
        // A tilde counts after the first "=" and after each ":", so PATH=~/a:~/b gets the home
        // folder twice, while the second "=" in A=b=~ opens no new place for one.
        if (assignment_like && !a.quoted && (a.c == ':' || (a.c == '=' && !seen_equals))) {
          seen_equals = seen_equals || a.c == '=';
          // tilde returns the next unread atom, and the loop is about to add one; the minus one
          // cancels that. Without a tilde the index ends up where it was.
          i = tilde(atoms, i + 1, alts) - 1;
        }
        continue;
      }
      const WordPart& p = parts[static_cast<std::size_t>(a.part)];
      switch (p.kind) {
        case WordPart::Kind::parameter: {
          const bool each = p.quoted && (p.text == "@" || (p.braced && p.text == "@"));
          const bool all = !p.quoted && (p.text == "@" || p.text == "*");
          // "$@" and both unquoted forms give each argument its own field. A quoted "$*" falls
          // through to parameter_values, where the arguments come back as one text joined by
          // blanks.
          if ((each || all) && shell_.positional) {
            multiply(alts, *shell_.positional, p.quoted, true);
            break;
          }
          multiply(alts, parameter_values(p), p.quoted);
          break;
        }
        case WordPart::Kind::command: {
          // Goes into a new Printer, which may expand words again. If the output can't be worked
          // out, the source text in $( ) takes its place, so that messages can show what was
          // meant.
          const Printed out = substitution_output(c_, shell_, p.text);
          note(out.unknown, out.why);
          multiply(alts, {out.unknown == Unknown::any ? "$(" + p.text + ")" : out.text}, p.quoted);
          break;
        }
        case WordPart::Kind::arithmetic: {
          multiply(alts, {arithmetic(p.text)}, p.quoted);
          break;
        }
        case WordPart::Kind::array:
          note(Unknown::any, "it sets an array");
          add_text(alts, "(" + p.text + ")", true, false);
          break;
        case WordPart::Kind::pattern:
          note(Unknown::any, fmt::format("the pattern `({})`", shown(p.text)));
          add_text(alts, "(" + p.text + ")", true, false);
          break;
        case WordPart::Kind::text:
          // Can't be reached with text in hand: run has already broken text parts into atoms of
          // their own.
          break;
      }
    }
    return alts;
  }

  // Gives a value for plain numbers and for single variables, written n or $n, that hold exactly
  // one number. Any other sum is not calculated: it becomes "0" at the level Unknown::safe, on the
  // ground that the shell could only put a number there.
  std::string arithmetic(const std::string& expr) {
    // A plain number, or a known variable holding one; anything else is
    // still only a number.
    const std::string_view t = core::trim_text(expr);
    if (parse_int(t)) return std::to_string(*parse_int(t));
    std::string name(t.starts_with('$') ? t.substr(1) : t);
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_var_char)) {
      const ShellVar v = lookup_variable(c_, shell_, name);
      if (v.known && v.values.size() == 1 && parse_int(v.values.front())) return v.values.front();
    }
    note(Unknown::safe, fmt::format("the sum `$(({}))`", shown(expr)));
    return "0";
  }

  // The values of the word inside an operator (${X:-word}), expanded as an assignment is.
  std::vector<std::string> operand_values(std::string_view text) {
    // This runs in an Expander of its own, so its level and reason have to be copied over by hand.
    const Expanded e = expand_text_word(c_, shell_, text, ExpandMode::assignment);
    note(e.unknown, e.why);
    // Callers use front() on the result, so it must never be empty.
    if (e.fields.empty()) return {""};
    return e.fields;
  }

  // Builds an fnmatch pattern: unquoted text keeps its wildcards, while quoted text is escaped. In
  // ${X#"*"a} the star is therefore a plain star. Separate words in the operand are joined by one
  // blank.
  std::string pattern_of(std::string_view text) {
    // The pattern's quoted characters stand for themselves.
    const auto tokens = lex_shell(text);
    std::string out;
    for (const ShellToken& t : tokens) {
      if (t.kind != ShellToken::Kind::word) continue;
      if (!out.empty()) out += ' ';
      for (const WordPart& p : t.parts) {
        if (p.kind == WordPart::Kind::text) out += p.quoted ? glob_escape(p.text) : p.text;
        else {
          const Expanded e = expand_word(c_, shell_, {p.text, {p}, std::nullopt}, ExpandMode::assignment);
          note(e.unknown, e.why);
          if (!e.fields.empty()) out += glob_escape(e.fields.front());
        }
      }
    }
    return out;
  }

  static bool matches(const std::string& pattern, const std::string& text) {
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
  }

  std::string remove_affix(const std::string& v, const std::string& pattern, bool prefix, bool longest) {
    // Every cut tried costs a match over up to the whole value, so the work grows with the square
    // of its length. Longer values are returned unchanged.
    if (v.size() > 4096) return v;
    if (prefix) {
      for (std::size_t n = longest ? v.size() : 0; longest ? n + 1 > 0 : n <= v.size(); longest ? --n : ++n) {
        if (matches(pattern, v.substr(0, n))) return v.substr(n);
        // n is unsigned, so the countdown has to stop here; taking one from 0 would wrap around to
        // a huge length.
        if (longest && n == 0) break;
      }
    } else {
      // Here n is where the suffix starts, so the longest match begins at 0 and counts up. For
      // "a.tar.gz" and ".*" the shortest leaves "a.tar" and the longest "a".
      for (std::size_t n = longest ? 0 : v.size(); longest ? n <= v.size() : n + 1 > 0; longest ? ++n : --n) {
        if (matches(pattern, v.substr(n))) return v.substr(0, n);
        if (!longest && n == 0) break;
      }
    }
    return v;
  }

  // ${X/pattern/with}: the first match (every match with "//"), or only at
  // the start ("/#") or the end ("/%"); the longest match wins.
  std::string replace(const std::string& v, const std::string& pattern, const std::string& with, bool all,
                      char anchor) {
    if (v.size() > 4096 || pattern.empty()) return v;
    if (anchor == '%') {
      // Starting from the left tries the longest suffix first, so the first hit is the one wanted.
      for (std::size_t i = 0; i <= v.size(); ++i)
        if (matches(pattern, v.substr(i))) return v.substr(0, i) + with;
      return v;
    }
    std::string out;
    std::size_t i = 0;
    while (i < v.size()) {
      std::size_t found = 0;
      // Lengths run from the longest down to 1. An empty match is never accepted, so i moves on
      // with every replacement and the outer loop ends.
      for (std::size_t n = v.size() - i; n > 0; --n)
        if (matches(pattern, v.substr(i, n))) {
          found = n;
          break;
        }
      if (found > 0) {
        out += with;
        i += found;
        // Without "//" the rest is copied unchanged after one replacement: "a-b-c" with "-" to "_"
        // gives "a_b-c", and with "//" it gives "a_b_c".
        if (!all || anchor == '#') return out + v.substr(i);
        continue;
      }
      // With the "#" anchor only position 0 counts, so a miss there settles it.
      if (anchor == '#') return v;
      out += v[i++];
    }
    return out;
  }

  // Works byte by byte. Without all, only the first byte is changed, which is what a single "^" or
  // "," asks for.
  static std::string case_map(const std::string& v, bool upper, bool all) {
    std::string out = v;
    for (std::size_t i = 0; i < out.size(); ++i) {
      unsigned char ch = static_cast<unsigned char>(out[i]);
      out[i] = static_cast<char>(upper ? std::toupper(ch) : std::tolower(ch));
      if (!all) break;
    }
    return out;
  }

  // ${...}: the name, then at most one operator.
  std::vector<std::string> parameter_values(const WordPart& p) {
    // Reads the name first, then tests the operators in turn. Each value of the variable is worked
    // on separately, so the result holds one entry for each possible outcome. Forms that aren't
    // followed return their source text together with a note of Unknown::any.
    std::string_view s = p.text;
    if (!p.braced) return values_of(std::string(s));
    // The size test keeps ${#}, the number of arguments, apart from ${#X}, the length of X. The
    // lengths are in bytes.
    if (s.starts_with('#') && s.size() > 1) {
      std::vector<std::string> lengths;
      for (const std::string& v : values_of(std::string(s.substr(1)))) lengths.push_back(std::to_string(v.size()));
      return lengths;
    }
    bool indirect = false;
    // A lone "!" is a parameter itself, so only a longer text means a look-up through another
    // name.
    if (s.starts_with('!') && s.size() > 1) {
      indirect = true;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    // Takes every digit, so ${10} is the tenth argument and not the first one followed by "0".
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])))) {
      while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    } else if (!s.empty() && std::string_view("@*#?-$!0").find(s[0]) != std::string_view::npos) {
      n = 1;
    } else {
      while (n < s.size() && is_var_char(s[n])) ++n;
    }
    const std::string name(s.substr(0, n));
    std::string_view op = s.substr(n);
    if (name.empty()) {
      note(Unknown::any, fmt::format("`${{{}}}`", shown(p.text)));
      return {"${" + p.text + "}"};
    }
    if (op.starts_with('[')) {
      // An element of an array the command set: [@], [*] or a plain number.
      const auto close = op.find(']');
      const ShellVar var = indirect ? ShellVar{{}, false} : lookup_variable(c_, shell_, name);
      // The bracket must end the text: an operator after the index, as in ${A[0]:-x}, isn't
      // followed. Indirect array look-ups were made unknown on the line above.
      if (close == std::string_view::npos || close + 1 != op.size() || !var.known) {
        note(Unknown::any, fmt::format("the array `${{{}}}`", shown(p.text)));
        return {"${" + p.text + "}"};
      }
      const std::string_view index = op.substr(1, close - 1);
      if (index == "@" || index == "*") return var.values;
      const bool number = !index.empty() && std::all_of(index.begin(), index.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
      });
      // At most six digits reach stoul below, so it can't overflow and throw.
      if (!number || index.size() > 6) {
        note(Unknown::any, fmt::format("the array `${{{}}}`", shown(p.text)));
        return var.values;
      }
      const std::size_t n = static_cast<std::size_t>(std::stoul(std::string(index)));
      // A plain variable acts as an array of one element: index 0 is its value and other indexes
      // are empty.
      if (!var.array) return n == 0 ? var.values : std::vector<std::string>{""};
      return {n < var.values.size() ? var.values[n] : std::string()};
    }
    // ${!ab*} lists the names that start with "ab" and reads no value, so it must be caught before
    // the look-up through a name below.
    if (indirect && (op == "*" || op == "@")) {
      note(Unknown::any, fmt::format("the names `${{!{}}}`", shown(p.text)));
      return {"${!" + p.text + "}"};
    }
    std::vector<std::string> base;
    ShellVar var;
    if (indirect) {
      const ShellVar names = lookup_variable(c_, shell_, name);
      if (!names.known) {
        note(Unknown::any, fmt::format("`${{!{}}}`, whose target is unknown", name));
        return {"${!" + p.text + "}"};
      }
      var.known = true;
      // Each value of the first variable is the name of another one. The values of all targets are
      // gathered, and a single unknown target makes the whole result unknown.
      for (const std::string& target : names.values) {
        const ShellVar v = lookup_variable(c_, shell_, target);
        if (!v.known) var.known = false;
        var.values.insert(var.values.end(), v.values.begin(), v.values.end());
      }
    } else {
      var = lookup_variable(c_, shell_, name);
    }
    const std::string written = "${" + p.text + "}";
    if (op.empty()) {
      if (!var.known) {
        note(Unknown::any, fmt::format("`{}` is not set in this command", written));
        return {written};
      }
      return var.values;
    }
    auto unknown_base = [&] {
      note(Unknown::any, fmt::format("`{}` is not set in this command", written));
    };
    // The forms with a colon also replace an empty value: the values "" and "b" with ":-x" give
    // "x" and "b", while "-x" leaves both alone. The shell state is const here, so "=" and ":="
    // yield the word but store nothing.
    for (std::string_view d : {":-", ":=", "-", "="}) {
      if (!op.starts_with(d)) continue;
      std::vector<std::string> word = operand_values(op.substr(d.size()));
      if (!var.known) {
        unknown_base();
        return word;
      }
      std::vector<std::string> out;
      for (const std::string& v : var.values) {
        if (v.empty() && d.front() == ':') out.insert(out.end(), word.begin(), word.end());
        else out.push_back(v);
      }
      return out;
    }
    // The mirror of the block above: the word replaces values that are set, and with a colon an
    // empty value stays empty. For an unknown variable both outcomes are returned, the word and an
    // empty text.
    for (std::string_view d : {":+", "+"}) {
      if (!op.starts_with(d)) continue;
      std::vector<std::string> word = operand_values(op.substr(d.size()));
      if (!var.known) {
        unknown_base();
        word.push_back("");
        return word;
      }
      std::vector<std::string> out;
      for (const std::string& v : var.values) {
        if (v.empty() && d.front() == ':') out.push_back("");
        else out.insert(out.end(), word.begin(), word.end());
      }
      return out;
    }
    for (std::string_view d : {":?", "?"})
      if (op.starts_with(d)) {
        if (!var.known) unknown_base();
        return var.known ? var.values : std::vector<std::string>{written};
      }
    // All operators from here on change an existing value, so without one there is nothing to work
    // on.
    if (!var.known) {
      unknown_base();
      return {written};
    }
    std::vector<std::string> out;
    // Runs the operator over every value and hands back the list. It appends to the shared out, so
    // a path through this method may call it only once.
    auto each = [&](auto fn) {
      for (const std::string& v : var.values) out.push_back(fn(v));
      return out;
    };
    // ${#X} never gets here, as its "#" comes before the name and was dealt with at the top.
    if (op.starts_with("##") || op.starts_with('#')) {
      const bool longest = op.starts_with("##");
      const std::string pattern = pattern_of(op.substr(longest ? 2 : 1));
      return each([&](const std::string& v) { return remove_affix(v, pattern, true, longest); });
    }
    if (op.starts_with("%%") || op.starts_with('%')) {
      const bool longest = op.starts_with("%%");
      const std::string pattern = pattern_of(op.substr(longest ? 2 : 1));
      return each([&](const std::string& v) { return remove_affix(v, pattern, false, longest); });
    }
    if (op.starts_with('/')) {
      std::string_view rest = op.substr(1);
      bool all = false;
      char anchor = 0;
      if (rest.starts_with('/')) all = true, rest.remove_prefix(1);
      else if (rest.starts_with('#')) anchor = '#', rest.remove_prefix(1);
      else if (rest.starts_with('%')) anchor = '%', rest.remove_prefix(1);
      // The pattern ends at the first "/" outside quotes and escapes.
      std::size_t slash = std::string_view::npos;
      char quote = 0;
      // Skips quoted stretches and the character after a backslash, so ${X/"a/b"/c} has the
      // pattern "a/b" in quotes and the replacement c.
      for (std::size_t k = 0; k < rest.size(); ++k) {
        if (quote) {
          if (rest[k] == quote) quote = 0;
        } else if (rest[k] == '\\') {
          ++k;
        } else if (rest[k] == '\'' || rest[k] == '"') {
          quote = rest[k];
        } else if (rest[k] == '/') {
          slash = k;
          break;
        }
      }
      // With no second slash the position is npos, so substr takes all of the rest as the pattern
      // and the replacement is empty.
      const std::string pattern = pattern_of(rest.substr(0, slash));
      const std::vector<std::string> with =
          slash == std::string_view::npos ? std::vector<std::string>{""} : operand_values(rest.substr(slash + 1));
      return each([&](const std::string& v) { return replace(v, pattern, with.front(), all, anchor); });
    }
    if (op.starts_with("^^") || op.starts_with(",,") || op.starts_with('^') || op.starts_with(',')) {
      const bool upper = op.front() == '^';
      const bool all = op.size() >= 2 && op[1] == op[0];
      // More text after the operator is a pattern that picks which letters change. It isn't
      // applied, so the result is marked as unknown.
      if (op.size() > (all ? 2u : 1u)) note(Unknown::any, fmt::format("`{}`", shown(written)));
      return each([&](const std::string& v) { return case_map(v, upper, all); });
    }
    if (op.starts_with("@")) {
      const std::string_view t = op.substr(1);
      if (t == "U") return each([&](const std::string& v) { return case_map(v, true, true); });
      if (t == "L") return each([&](const std::string& v) { return case_map(v, false, true); });
      if (t == "u") return each([&](const std::string& v) { return case_map(v, true, false); });
      if (t == "Q") return each([&](const std::string& v) { return v; });
      if (t == "E")
        return each([&](const std::string& v) {
          std::string decoded;
          for (std::size_t k = 0; k < v.size();) {
            if (v[k] == '\\') {
              ++k;
              // ansi_c_escape gets the position just after the backslash and moves k on itself,
              // which is why this loop has no increment of its own.
              decoded += ansi_c_escape(v, k);
            } else {
              decoded += v[k++];
            }
          }
          return decoded;
        });
      note(Unknown::any, fmt::format("`{}`", shown(written)));
      return {written};
    }
    // Has to come after ":-", ":=", ":+" and ":?", which start with a colon too.
    if (op.starts_with(':')) {
      // ${X:offset} and ${X:offset:length}, with plain numbers.
      std::string_view rest = op.substr(1);
      const auto colon = rest.find(':');
      auto off = parse_int(rest.substr(0, colon));
      std::optional<std::int64_t> len;
      if (colon != std::string_view::npos) len = parse_int(rest.substr(colon + 1));
      if (!off || (colon != std::string_view::npos && !len)) {
        note(Unknown::any, fmt::format("`{}`", shown(written)));
        return {written};
      }
      return each([&](const std::string& v) {
        const auto size = static_cast<std::int64_t>(v.size());
        // A negative offset counts from the end, and one past the end is held to the size, since
        // substr throws beyond it. With "abcdef", an offset of 1 and a length of 3 give "bcd", and
        // an offset of -2 gives "ef".
        std::int64_t from = *off < 0 ? std::max<std::int64_t>(0, size + *off) : std::min(*off, size);
        // A negative length names an end point counted back from the end: "abcdef" with 1 and -1
        // gives 6 - 1 - 1 = 4 characters, "bcde".
        std::int64_t count = len ? (*len < 0 ? std::max<std::int64_t>(0, size + *len - from) : *len) : size - from;
        return v.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(std::max<std::int64_t>(0, count)));
      });
    }
    note(Unknown::any, fmt::format("`{}`", shown(written)));
    return {written};
  }

  // Sorts unknown names into two kinds. Those the shell fills with a number become "0" at the
  // level Unknown::safe; the rest keep their "$name" text and become Unknown::any.
  std::vector<std::string> values_of(const std::string& name) {
    const ShellVar v = lookup_variable(c_, shell_, name);
    if (v.known) return v.values;
    const bool number = name == "?" || name == "$" || name == "!" || name == "#" || name == "RANDOM" ||
                        name == "SECONDS" || name == "LINENO" || name == "BASHPID" || name == "PPID" ||
                        name == "EPOCHSECONDS" || name == "EUID" || name == "UID" || name == "SRANDOM";
    if (number) {
      note(Unknown::safe, fmt::format("`${}`", name));
      return {"0"};
    }
    note(Unknown::any, fmt::format("`${}` is not set in this command", name));
    return {"$" + name};
  }

  // ---- Field splitting and globs ----

  std::vector<Chars> split_fields(const Chars& chars) {
    // Only words mode splits, so in the other modes the whole text stays one field, even an empty
    // one.
    if (mode_ != ExpandMode::words) {
      Chars joined;
      for (const Ch& ch : chars)
        if (!ch.boundary) joined.push_back(ch);
      return {joined};
    }
    std::string ifs = " \t\n";
    // Looked up in the command's own variables and not through lookup_variable, as a shell doesn't
    // take IFS from its environment.
    if (auto it = shell_.vars.find("IFS"); it != shell_.vars.end()) {
      if (!it->second.known || it->second.values.size() != 1) note(Unknown::any, "`$IFS` is not known");
      else ifs = it->second.values.front();
    }
    // Unquoted expansions split at IFS; an expansion that came out empty
    // leaves no field, while quotes keep one ("" is a word).
    std::vector<Chars> fields;
    Chars cur;
    bool has = false;
    for (const Ch& ch : chars) {
      if (ch.boundary || (ch.split && ifs.find(ch.c) != std::string::npos)) {
        if (has) fields.push_back(std::move(cur));
        // The vector may just have been moved from, which leaves its contents unspecified, so it
        // is cleared before it is used again.
        cur.clear();
        has = false;
        continue;
      }
      cur.push_back(ch);
      // Markers count as well, which is how "" stays a field. Two blanks in a row end only one
      // field, because has is false at the second: "a  b" gives a and b.
      has = true;
    }
    if (has) fields.push_back(std::move(cur));
    return fields;
  }

  // Builds two texts side by side: literal, the word itself, and pattern, in which quoted
  // wildcards are escaped. Only an unquoted wildcard sends the pattern to the disk.
  void glob_field(const Chars& field, std::vector<std::string>& out) {
    std::string literal;
    std::string pattern;
    bool wild = false;
    for (const Ch& ch : field) {
      if (ch.marker) continue;
      literal += ch.c;
      const bool special = ch.c == '*' || ch.c == '?' || ch.c == '[';
      if (special && !ch.quoted) wild = true;
      if ((special || ch.c == '\\') && ch.quoted) pattern += '\\';
      pattern += ch.c;
    }
    // Once the word is Unknown::any its text can't be relied on as a pattern, so no folder is read
    // for it.
    if (!wild || mode_ == ExpandMode::assignment || unknown_ == Unknown::any) {
      out.push_back(std::move(literal));
      return;
    }
    if (shell_.globs_widened) {
      note(Unknown::any, fmt::format("`{}`, under shell options the guard doesn't follow", shown(literal)));
      out.push_back(std::move(literal));
      return;
    }
    std::string prefix;
    if (!pattern.starts_with('/')) {
      if (!shell_.cwd) {
        note(Unknown::any, fmt::format("`{}` in a folder the guard cannot follow", shown(literal)));
        out.push_back(std::move(literal));
        return;
      }
      prefix = shell_.cwd->string();
      if (!prefix.ends_with('/')) prefix += '/';
      // glob works from this process's own folder and not from the one the command would be in, so
      // a relative pattern is made absolute. The folder is escaped, as its name may hold wildcards
      // itself.
      pattern = glob_escape(prefix) + pattern;
    }
    glob_t g{};
    g.gl_opendir = glob_opendir;
    g.gl_readdir = glob_readdir;
    g.gl_closedir = glob_closedir;
    g.gl_lstat = glob_lstat;
    g.gl_stat = glob_stat;
    GlobBudget budget{&c_, false};
    GlobBudget* before = glob_budget;
    // Must point at this call's budget while glob runs, and the earlier value goes back straight
    // after, because budget is a local variable.
    glob_budget = &budget;
    const int rc = ::glob(pattern.c_str(), GLOB_ALTDIRFUNC, nullptr, &g);
    glob_budget = before;
    if (budget.exhausted) note(Unknown::any, fmt::format("`{}` reads too many folders", shown(literal)));
    if (rc == 0) {
      for (std::size_t k = 0; k < g.gl_pathc; ++k) {
        std::string match = g.gl_pathv[k];
        // Takes the added folder off again, so the matches look the way the shell would give them:
        // *.c yields "a.c" and not the full path.
        if (!prefix.empty() && match.starts_with(prefix)) match.erase(0, prefix.size());
        out.push_back(std::move(match));
        // Stops at one field over the limit and not at the limit itself, so that run sees the
        // overflow, notes it and cuts the list.
        if (out.size() > c_.limits.fields) break;
      }
    } else {
      // A pattern that matches nothing stays as written, which is bash's default.
      out.push_back(std::move(literal));
    }
    ::globfree(&g);
  }
};

// ---- What a substitution prints ----

std::string join(const std::vector<std::string>& words, std::size_t from, std::string_view sep = " ") {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += sep;
    out += words[i];
  }
  return out;
}

// Reads backslash escapes as echo -e does: "\c" ends the output on the spot, and a backslash at
// the very end is kept.
std::string decode_backslashes(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    if (text[k] == '\\' && k + 1 < text.size()) {
      ++k;
      if (text[k] == 'c') break;
      out += ansi_c_escape(text, k);
    } else {
      out += text[k++];
    }
  }
  return out;
}

std::string lines_of(const std::string& text, std::int64_t n, bool head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // Each line keeps its newline, and a last line without one still counts: the last two lines of
    // "a\nb\nc" are "b\nc".
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.emplace_back(std::string_view(text).substr(start, end - start));
    start = end;
  }
  const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(0, n));
  std::string out;
  if (head)
    for (std::size_t i = 0; i < std::min(count, lines.size()); ++i) out += lines[i];
  else
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) out += lines[i];
  return out;
}

// A program found on PATH, as `command -v` would say.
std::string find_program(JudgeContext& c, const ShellState& shell, const std::string& name) {
  // A name with a slash isn't searched for on PATH, so it is returned as given.
  if (name.find('/') != std::string::npos) return name;
  const ShellVar path = lookup_variable(c, shell, "PATH");
  if (!path.known || path.values.size() != 1) return "";
  std::string_view dirs = path.values.front();
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Every folder tried costs a look-up. When none are left, the remaining folders are passed
    // over and the result is empty.
    if (dir.empty() || !count_lookup(c)) continue;
    const std::string candidate = dir + "/" + name;
    if (core::sys::access(candidate, X_OK)) return candidate;
  }
  return "";
}

// Works out the output of commands from a small model of each one. Results carry an Unknown level
// as expanded words do, and a command outside the model makes the whole substitution unknown.
class Printer {
 public:
  Printer(JudgeContext& c, const ShellState& shell) : c_(c), shell_(shell) {}

  // Goes through the commands in order and adds up what they print. Output that feeds a pipe
  // becomes the input of the next command instead: "echo a; echo b | cat" adds "a", hands "b" to
  // cat and adds what cat prints. Newlines at the end are dropped, as $( ) does.
  Printed run(std::string_view inner) {
    if (output_depth > max_output_depth) return any(inner, "it is nested too deep");
    DepthGuard guard;
    const SplitCommand split = split_shell_command(inner);
    if (!split.functions.empty()) return any(inner, "");
    Printed total;
    std::optional<std::string> piped;
    for (std::size_t k = 0; k < split.commands.size(); ++k) {
      const ShellCommand& cmd = split.commands[k];
      const bool feeds_next = k + 1 < split.commands.size() && split.commands[k + 1].piped;
      Printed one = command(cmd, cmd.piped ? piped : std::nullopt);
      total.unknown = worse(total.unknown, one.unknown);
      if (total.why.empty()) total.why = one.why;
      // One command that can't be followed spoils the whole text, so the source of the entire
      // substitution is returned and not the part gathered so far.
      if (one.unknown == Unknown::any) return any(inner, total.why);
      if (feeds_next) {
        piped = one.text;
      } else {
        total.text += one.text;
        // Forgets the piped text, so that a later pipeline can't read it.
        piped.reset();
      }
    }
    while (total.text.ends_with('\n')) total.text.pop_back();
    return total;
  }

 private:
  JudgeContext& c_;
  const ShellState& shell_;

  // An empty reason stands for the usual one, which names the output of the command itself.
  static Printed any(std::string_view inner, std::string why) {
    Printed p;
    p.unknown = Unknown::any;
    p.text = "$(" + std::string(inner) + ")";
    p.why = why.empty() ? fmt::format("the output of `{}`", shown(inner)) : std::move(why);
    return p;
  }

public:
  // The way in for a single command outside a substitution. It keeps the same depth limit and also
  // drops newlines at the end, but there is no piped input.
  Printed of_command(const ShellCommand& cmd, bool into_file) {
    if (output_depth > max_output_depth) return any(fmt::format("{}", fmt::join(cmd.words, " ")), "it is nested too deep");
    DepthGuard guard;
    Printed p = command(cmd, std::nullopt, into_file);
    while (p.text.ends_with('\n')) p.text.pop_back();
    return p;
  }

private:
  // Expands the words, drops leading assignments, settles what standard input holds and then hands
  // over to program. Doubts from the words are merged into the result, so a known command with a
  // doubtful argument is still doubtful.
  Printed command(const ShellCommand& cmd, std::optional<std::string> input, bool into_file = false) {
    std::vector<std::string> words;
    Unknown unknown = Unknown::none;
    std::string why;
    for (const ShellWord& w : cmd.argv) {
      if (w.process) return any(join(cmd.words, 0), "");
      const Expanded e = expand_word(c_, shell_, w, ExpandMode::words);
      unknown = worse(unknown, e.unknown);
      if (why.empty()) why = e.why;
      words.insert(words.end(), e.fields.begin(), e.fields.end());
    }
    const std::string text = join(cmd.words, 0);
    // Leaves before any file is read, since a name or argument at this level might be anything.
    if (unknown == Unknown::any) return any(text, why);
    // Leading assignments print nothing and are not kept here.
    std::size_t first = 0;
    while (first < words.size() && env_assignment(words[first])) ++first;
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
    // Text given in the command replaces piped input. If it is marked as expanded, the input
    // becomes unknown instead, and a command that needs it, such as a bare cat, then gives
    // Unknown::any.
    if (cmd.stdin_text && !cmd.stdin_expanded) input = *cmd.stdin_text;
    else if (cmd.stdin_text) input.reset();
    // Comes after the other two sources, so an input file wins over them.
    if (cmd.input) {
      const Expanded e = expand_word(c_, shell_, *cmd.input, ExpandMode::single);
      if (e.unknown == Unknown::any || e.fields.size() != 1) return any(text, e.why);
      auto file = file_text_now(c_, shell_, e.fields.front());
      if (!file) return any(text, "");
      input = *file;
    }
    // Output sent to a file adds nothing to the substitution. With into_file the caller wants that
    // very text, so the command is worked out after all.
    if (!cmd.outputs.empty() && !into_file) return {"", unknown, why};
    if (words.empty()) return {input.value_or(""), unknown, why};
    Printed out = program(words, input, text);
    out.unknown = worse(out.unknown, unknown);
    if (out.why.empty()) out.why = why;
    return out;
  }

  // Joins the named files, with "-" meaning the input, or returns the input when no file is named.
  // One unreadable file makes the whole result empty-handed, so a partial text is never taken for
  // the full one.
  std::optional<std::string> read(const std::vector<std::string>& files, const std::optional<std::string>& input) {
    if (files.empty()) return input;
    std::string text;
    for (const std::string& f : files) {
      if (f == "-") {
        if (!input) return std::nullopt;
        text += *input;
        continue;
      }
      auto t = file_text_now(c_, shell_, f);
      if (!t) return std::nullopt;
      text += *t;
    }
    return text;
  }

  // Picks the model by the last part of the program's path, so /bin/echo and echo are the same.
  // Each branch ends in one of three ways: known text, a value at the level Unknown::safe, or any
  // for what can't be followed.
  Printed program(const std::vector<std::string>& words, const std::optional<std::string>& input,
                  const std::string& text) {
    const std::string name = last_component(words.front());
    const std::vector<std::string> args(words.begin() + 1, words.end());
    auto known = [](std::string s) { return Printed{std::move(s), Unknown::none, ""}; };
    auto safe = [&](std::string s = "0") {
      return Printed{std::move(s), Unknown::safe, fmt::format("the output of `{}`", shown(text))};
    };
    auto operands = [&](std::size_t from = 0) {
      std::vector<std::string> out;
      for (std::size_t i = from; i < args.size(); ++i)
        if (!args[i].starts_with('-') || args[i] == "-") out.push_back(args[i]);
      return out;
    };
    if (name == "echo") {
      std::size_t i = 0;
      bool newline = true, escapes = false;
      // An argument is an option only if all its letters are n, e or E, so "-nx" is printed. The
      // first argument that isn't one ends the options, and later ones are text.
      while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' &&
             args[i].find_first_not_of("neE", 1) == std::string::npos) {
        for (char f : args[i].substr(1)) {
          if (f == 'n') newline = false;
          if (f == 'e') escapes = true;
          if (f == 'E') escapes = false;
        }
        ++i;
      }
      std::string out = join(args, i);
      if (escapes) out = decode_backslashes(out);
      return known(newline ? out + "\n" : out);
    }
    if (name == "printf") {
      std::vector<std::string> rest = args;
      if (!rest.empty() && rest.front() == "--") rest.erase(rest.begin());
      // With -v the text goes into a variable, so nothing is printed.
      if (!rest.empty() && rest.front() == "-v") return known("");
      if (auto out = printf_output(rest)) return known(*out);
      return any(text, "");
    }
    if (name == "pwd") {
      if (!shell_.cwd) return any(text, "the folder `cd` went to");
      return known(shell_.cwd->string() + "\n");
    }
    if (name == "true" || name == ":" || name == "false" || name == "sleep") return known("");
    if (name == "basename" || name == "dirname") {
      const auto ops = operands();
      if (ops.empty()) return any(text, "");
      std::string out;
      // dirname answers for each operand. basename answers for the first only, as a second one is
      // the suffix to take off.
      for (std::size_t k = 0; k < (name == "dirname" ? ops.size() : 1); ++k) {
        std::string p = ops[k];
        while (p.size() > 1 && p.ends_with('/')) p.pop_back();
        if (name == "basename") {
          std::string base = last_component(p);
          // The suffix goes only if something is left: "x.txt" with ".txt" gives "x", but ".txt"
          // with ".txt" stays whole.
          if (ops.size() == 2 && base.size() > ops[1].size() && base.ends_with(ops[1]))
            base.resize(base.size() - ops[1].size());
          out += (p == "/" ? "/" : base) + "\n";
        } else {
          const auto slash = p.rfind('/');
          // "a" has no folder and gives ".", "/a" gives "/", and "/a/b" gives "/a".
          out += (slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash)) + "\n";
        }
      }
      return known(out);
    }
    if (name == "realpath" || (name == "readlink" && !args.empty() && args.front().starts_with('-') &&
                               args.front().find_first_of("fem") != std::string::npos)) {
      std::string out;
      for (const std::string& p : operands()) {
        auto abs = absolute_in(shell_, p);
        if (!abs) return any(text, "the folder `cd` went to");
        std::error_code ec;
        // The weak form resolves links in the part of the path that exists and keeps the rest, so
        // a target not created yet still gets an answer. On an error the path folded by text is
        // used.
        fs::path real = fs::weakly_canonical(*abs, ec);
        out += (ec ? lexical(*abs) : real).string() + "\n";
      }
      return known(out);
    }
    if (name == "readlink") {
      std::string out;
      for (const std::string& p : operands()) {
        auto abs = absolute_in(shell_, p);
        if (!abs) return any(text, "");
        // Links recorded in the context come before the disk, which may not have them yet. An
        // entry without a target means that it isn't known.
        if (auto it = c_.links.find(lexical(*abs).string()); it != c_.links.end()) {
          if (!it->second) return any(text, "");
          out += *it->second + "\n";
          continue;
        }
        std::error_code ec;
        out += fs::read_symlink(*abs, ec).string() + "\n";
      }
      return known(out);
    }
    if (name == "cat") {
      auto t = read(operands(), input);
      if (!t) return any(text, "");
      return known(*t);
    }
    if (name == "head" || name == "tail") {
      std::int64_t n = 10;
      std::vector<std::string> files;
      for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The count may be written "-n 5", "-n5" or "-5". Any other option gives up, since it
        // could change what is printed.
        if (a == "-n" && i + 1 < args.size()) {
          auto v = parse_int(args[++i]);
          if (!v) return any(text, "");
          n = *v;
        } else if (a.starts_with("-n") && parse_int(a.substr(2))) {
          n = *parse_int(a.substr(2));
        } else if (a.size() > 1 && a[0] == '-' && parse_int(a.substr(1))) {
          n = *parse_int(a.substr(1));
        } else if (a.starts_with('-') && a != "-") {
          return any(text, "");
        } else {
          files.push_back(a);
        }
      }
      auto t = read(files, input);
      if (!t) return any(text, "");
      return known(lines_of(*t, n, name == "head"));
    }
    if (name == "tr" && input) {
      // a-z and its kin spelled out.
      auto sets = [](std::string set) {
        std::string out;
        for (std::size_t k = 0; k < set.size(); ++k) {
          // "a-e" becomes "abcde". The index skips two here and one more in the loop header, which
          // puts it past the range.
          if (k + 2 < set.size() && set[k + 1] == '-' && set[k] <= set[k + 2]) {
            for (char ch = set[k]; ch <= set[k + 2]; ++ch) out += ch;
            k += 2;
          } else {
            out += set[k];
          }
        }
        return out;
      };
      // Classes such as [:upper:] and backslash escapes aren't spelled out by the helper, so sets
      // that contain them are kept out of this branch.
      if (args.size() == 2 && args[0] != "-d" && args[0].find_first_of("[:\\") == std::string::npos &&
          args[1].find_first_of("[:\\") == std::string::npos) {
        const std::string from = sets(args[0]), to = sets(args[1]);
        if (!from.empty() && !to.empty()) {
          std::string out = *input;
          // When the second set is shorter, its last character stands for the rest: with "a-c" and
          // "xy", c is at position 2, which is held to 1 and gives y.
          for (char& ch : out)
            if (auto at = from.find(ch); at != std::string::npos) ch = to[std::min(at, to.size() - 1)];
          return known(out);
        }
      }
      if (args.size() == 2 && args[0] == "-d") {
        std::string out;
        for (char ch : *input)
          if (args[1].find(ch) == std::string::npos) out += ch;
        return known(out);
      }
      if (args.size() == 2 && args[0].size() == args[1].size() &&
          args[0].find_first_of("-[:\\") == std::string::npos && args[1].find_first_of("-[:\\") == std::string::npos) {
        std::string out = *input;
        for (char& ch : out)
          if (auto at = args[0].find(ch); at != std::string::npos) ch = args[1][at];
        return known(out);
      }
      return any(text, "");
    }
    if (name == "date") {
      // A format with a slash would print text that reads as a path, so it can't be passed off as
      // a plain number.
      for (const std::string& a : args)
        if (a.starts_with('+') && a.find('/') != std::string::npos) return any(text, "");
      return safe();
    }
    if (name == "whoami" || name == "logname") {
      const ShellVar user = lookup_variable(c_, shell_, "USER");
      if (user.known && user.values.size() == 1) return known(user.values.front() + "\n");
      return safe();
    }
    if (name == "id" || name == "hostname" || name == "uname" || name == "seq" || name == "wc" || name == "nproc" ||
        name == "arch")
      return safe();
    // The real name is random, so only the folder counts: it comes from an option, then TMPDIR,
    // then /tmp, with a made-up file name after it. A template that has a slash is returned as it
    // stands.
    if (name == "mktemp") {
      std::string dir = "/tmp";
      const ShellVar tmp = lookup_variable(c_, shell_, "TMPDIR");
      if (tmp.known && tmp.values.size() == 1 && !tmp.values.front().empty()) dir = tmp.values.front();
      for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-p" || args[i] == "--tmpdir") && i + 1 < args.size()) dir = args[++i];
        else if (args[i].starts_with("--tmpdir=")) dir = args[i].substr(9);
        else if (!args[i].starts_with('-')) {
          if (args[i].find('/') != std::string::npos) return safe(args[i]);
        }
      }
      return safe(dir + "/tmp.0");
    }
    if (name == "git" && args.size() >= 2 && args[0] == "rev-parse" &&
        (args[1] == "HEAD" || args[1] == "--short" || args[1] == "--abbrev-ref"))
      return safe();
    if ((name == "command" && !args.empty() && args[0] == "-v") || name == "which" ||
        (name == "type" && !args.empty() && args[0] == "-P")) {
      std::string out;
      // which takes names from its first argument on, while the other two have their option there.
      // A name that isn't found adds no line.
      for (std::size_t i = name == "which" ? 0 : 1; i < args.size(); ++i)
        if (!args[i].starts_with('-')) {
          const std::string found = find_program(c_, shell_, args[i]);
          if (!found.empty()) out += found + "\n";
        }
      return known(out);
    }
    return any(text, "");
  }
};

}  // namespace

// Shortens text for use in messages: line breaks and tabs become blanks, and an ellipsis marks a
// cut. The result isn't meant to be parsed again.
std::string shown(std::string_view text) {
  std::string one = core::first_chars(text, 60);
  for (char& c : one)
    if (c == '\n' || c == '\t') c = ' ';
  return one.size() < text.size() ? one + "…" : one;
}

// printf's format with %s, %d, %i, %b, %c and %%; none for anything else.
std::optional<std::string> printf_output(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& format = args.front();
  std::size_t next = 1;
  std::string out;
  int rounds = 0;
  // The format is used again while arguments remain: "%s\n" with a and b gives two lines. It runs
  // once even with no arguments, where %s is empty and %d is 0. The count of rounds ends the loop
  // for a format that uses up no argument.
  do {
    for (std::size_t k = 0; k < format.size(); ++k) {
      const char ch = format[k];
      if (ch == '\\' && k + 1 < format.size()) {
        ++k;
        out += ansi_c_escape(format, k);
        // The escape reader leaves k on the next unread character, and the loop adds one, so it is
        // set back by one here.
        --k;
        continue;
      }
      if (ch != '%') {
        out += ch;
        continue;
      }
      if (k + 1 >= format.size()) return std::nullopt;
      // Only the single character after the percent sign is read, so a width or precision, as in
      // "%5s", ends in no result.
      const char conv = format[++k];
      if (conv == '%') {
        out += '%';
        continue;
      }
      const std::string arg = next < args.size() ? args[next] : "";
      ++next;
      if (conv == 's') out += arg;
      else if (conv == 'b') out += decode_backslashes(arg);
      else if (conv == 'c') out += arg.substr(0, 1);
      else if (conv == 'd' || conv == 'i') out += std::to_string(parse_int(arg).value_or(0));
      else return std::nullopt;
    }
  } while (next < args.size() && ++rounds < 1000);
  return out;
}

// Looks in a fixed order: arguments, the shell's own variables, the folders and home the context
// tracks, then the environment. A result with known set to false means that the value can't be
// told, which differs from a known empty value.
ShellVar lookup_variable(JudgeContext& context, const ShellState& shell, const std::string& name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (name == "0") return {{}, false};
    if (!shell.positional) return {{}, false};
    // Longer numbers are cut to 999999, so stoul can't overflow. An argument past the last one is
    // known and empty.
    const std::size_t n = static_cast<std::size_t>(std::stoul(name.size() > 6 ? "999999" : name));
    return {{n <= shell.positional->size() ? (*shell.positional)[n - 1] : ""}, true};
  }
  if (name == "#" && shell.positional) return {{std::to_string(shell.positional->size())}, true};
  if (name == "@" || name == "*") {
    if (!shell.positional) return {{}, false};
    std::string all;
    for (std::size_t i = 0; i < shell.positional->size(); ++i) all += (i ? " " : "") + (*shell.positional)[i];
    return {{all}, true};
  }
  // An entry here is final even when it is marked unknown. Going on to the environment would bring
  // back a value that the command has since changed.
  if (auto it = shell.vars.find(name); it != shell.vars.end()) return it->second;
  if (name == "PWD") {
    if (shell.cwd) return {{shell.cwd->string()}, true};
    return {{}, false};
  }
  if (name == "OLDPWD") {
    if (shell.oldpwd) return {{shell.oldpwd->string()}, true};
    return {{}, false};
  }
  if (name == "HOME" && !context.home.empty()) return {{context.home}, true};
  if (context.probe.env_var)
    if (auto v = context.probe.env_var(name)) return {{*v}, true};
  return {{}, false};
}

// Gives nothing for a relative path when the current folder isn't known; callers must then treat
// the file as unknown.
std::optional<fs::path> absolute_in(const ShellState& shell, const std::string& path) {
  if (path.starts_with('/')) return lexical(path);
  if (!shell.cwd) return std::nullopt;
  return lexical(*shell.cwd / path);
}

// Answers true in doubt: a write to an untracked place, or a path that can't be placed, may
// concern this file.
bool written_in_call(const JudgeContext& context, const ShellState& shell, const std::string& path) {
  if (context.wrote_anywhere) return true;
  auto abs = absolute_in(shell, path);
  if (!abs) return true;
  const std::string key = abs->string();
  return context.written.count(key) > 0 || context.written_text.count(key) > 0;
}

// Gives the text the file would hold at this point of the command. Text the command itself wrote
// comes first, as the disk doesn't have it yet; any other write makes the content unknown; only an
// untouched file is read from disk, at the cost of one look-up.
std::optional<std::string> file_text_now(JudgeContext& context, const ShellState& shell, const std::string& path) {
  auto abs = absolute_in(shell, path);
  if (!abs) return std::nullopt;
  const std::string key = abs->string();
  // The recorded text counts only if no other write could have changed the file since: none to an
  // untracked place and none listed for the same path.
  if (auto it = context.written_text.find(key); it != context.written_text.end() && !context.wrote_anywhere &&
                                                  !context.written.count(key))
    return it->second;
  if (written_in_call(context, shell, path)) return std::nullopt;
  if (!context.probe.read_small_file || !count_lookup(context)) return std::nullopt;
  return context.probe.read_small_file(key);
}

Expanded expand_word(JudgeContext& context, const ShellState& shell, const ShellWord& word, ExpandMode mode) {
  if (word.process) {
    Expanded e;
    // A process substitution becomes the name of a pipe, which bash gives in this form. The number
    // may differ, and the content can't be read through it, so the level is Unknown::any.
    e.fields.push_back("/dev/fd/63");
    e.unknown = Unknown::any;
    e.why = fmt::format("the file `{}` stands for", shown(word.text));
    return e;
  }
  return Expander(context, shell, mode).run(word.parts);
}

// Expands raw text, such as the operand in ${X:-word}. In words mode each token is expanded by
// itself and the results are merged, with the gravest level and the first reason. In the other
// modes all tokens are joined into one word.
Expanded expand_text_word(JudgeContext& context, const ShellState& shell, std::string_view text, ExpandMode mode) {
  const std::vector<ShellToken> tokens = lex_shell(text);
  if (mode == ExpandMode::words) {
    // Words of their own, as a program that splits a string into words reads them.
    Expanded all;
    for (const ShellToken& t : tokens) {
      if (t.kind != ShellToken::Kind::word) continue;
      Expanded e = Expander(context, shell, mode).run(t.parts);
      all.fields.insert(all.fields.end(), e.fields.begin(), e.fields.end());
      if (static_cast<int>(e.unknown) > static_cast<int>(all.unknown)) all.unknown = e.unknown;
      if (all.why.empty()) all.why = e.why;
    }
    return all;
  }
  std::vector<WordPart> parts;
  for (const ShellToken& t : tokens) {
    if (t.kind != ShellToken::Kind::word) continue;
    // The word inside an operator keeps its blanks: they join the pieces.
    if (!parts.empty()) parts.push_back({WordPart::Kind::text, " ", true, false});
    parts.insert(parts.end(), t.parts.begin(), t.parts.end());
  }
  return Expander(context, shell, mode).run(parts);
}

Printed substitution_output(JudgeContext& context, const ShellState& shell, std::string_view inner) {
  return Printer(context, shell).run(inner);
}

// With into_file set, the result is the text that would land in the file the command writes to;
// without it, such a command prints nothing.
Printed command_output(JudgeContext& context, const ShellState& shell, const ShellCommand& command, bool into_file) {
  return Printer(context, shell).of_command(command, into_file);
}

}  // namespace tamlix::guards
