#pragma once
// The one reading of shell text that every guard starts from: words (quotes
// removed, escapes resolved, and each word also as the parts bash expands),
// control operators, redirections with their targets, here-document bodies
// and comments, cut up the way bash cuts them, without expanding anything.
// It never fails: unbalanced quotes, parentheses and back-quotes run to the
// end of the text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

struct ShellToken;

// A command or process substitution met in a word: its inner text as
// written, and that text read again (empty when nested too deep to read).
struct ShellSubstitution {
  std::string text;
  std::vector<ShellToken> tokens;
};

// One piece of a word as bash expands it.
struct WordPart {
  enum class Kind {
    text,        // characters as they stand (quotes removed, escapes resolved)
    parameter,   // $NAME, $1, $@ ... or ${...}: `text` is the name, or the inside of the braces
    command,     // $(...) or `...`: `text` is the inner text
    arithmetic,  // $((...)): `text` is the inner text
    array,       // the "(...)" of an array assignment, as written
    pattern,     // the "(...)" of an extended glob (@(...), !(...), +(...), *(...), ?(...))
  };
  Kind kind = Kind::text;
  std::string text;
  // Text: quoted or escaped (no tilde, brace or glob meaning). The others:
  // inside double quotes (no field splitting).
  bool quoted = false;
  bool braced = false;  // a parameter written as ${...}
};

struct ShellToken {
  enum class Kind { word, control, redirect, process_substitution };
  Kind kind = Kind::word;
  // word: its text, a substitution kept in its written form ("$(date)");
  // control: ";", ";;", "&", "&&", "|", "||", "|&", "(", ")" or "\n";
  // redirect: ">", ">>", ">|", "<", "<>", ">&", "<&", "&>", "&>>", "<<", "<<-" or "<<<";
  // process substitution: "<(" or ">(", the inner text and ")".
  std::string text;
  // Word: its parts in order.
  std::vector<WordPart> parts;
  // Written right after the previous token, with no blank between.
  bool joined = false;
  // word: some part of it was quoted or escaped.
  bool quoted = false;
  // Where the token begins and ends in the text that was read.
  std::size_t begin = 0;
  std::size_t end = 0;
  // The substitutions of the word, of a redirection's target, or the one a
  // process substitution is; in the order written.
  std::vector<ShellSubstitution> substitutions;

  // Redirections only.
  std::string io_number;              // "2" of "2>"
  std::optional<std::string> target;  // the file, descriptor, here-string or here-document delimiter
  std::vector<WordPart> target_parts;
  bool target_joined = false;         // the target follows the operator with no blank between
  std::optional<std::string> body;    // here-document: its lines, each with its line feed
  bool body_quoted = false;           // the delimiter was quoted: the body is not expanded
};

// The tokens of a text.
std::vector<ShellToken> lex_shell(std::string_view text);

struct SubstitutionSpan {
  std::string inner;
  std::size_t next = 0;  // position after the closing ")"
};

// From `start` (just after the "(" of "$(", "<(" or ">("): the text up to the
// ")" that closes it, read as the shell reads it (quotes, escapes, nested
// substitutions and comments hide parentheses). Without one it runs to the end.
SubstitutionSpan matching_paren_text(std::string_view text, std::size_t start);

// The inner texts of the substitutions written in a word's text ("$(...)" and
// back-quotes), in order.
std::vector<std::string> word_substitutions(std::string_view word);

// The character an ANSI-C escape stands for ("\n", "\x41", "\101", "\u00e9"),
// from `i` just after the backslash; `i` moves past it.
std::string ansi_c_escape(std::string_view text, std::size_t& i);

}  // namespace tamlix::guards
