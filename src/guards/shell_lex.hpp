#pragma once
// The one reading of shell text that every guard starts from: words (quotes
// removed, escapes resolved), control operators, redirections with their
// targets, here-document bodies and comments, cut up the way bash cuts them,
// without expanding anything. It never fails: unbalanced quotes, parentheses
// and back-quotes run to the end of the text.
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

struct ShellToken {
  enum class Kind { word, control, redirect, process_substitution };
  Kind kind = Kind::word;
  // word: its text, a substitution kept in its written form ("$(date)");
  // control: ";", ";;", "&", "&&", "|", "||", "|&", "(", ")" or "\n";
  // redirect: ">", ">>", ">|", "<", "<>", ">&", "<&", "&>", "&>>", "<<", "<<-" or "<<<";
  // process substitution: "<(" or ">(", the inner text and ")".
  std::string text;
  // Written right after the previous token, with no blank between.
  bool joined = false;
  // word: some part of it was quoted or escaped.
  bool quoted = false;
  // The substitutions of the word, of a redirection's target, or the one a
  // process substitution is; in the order written.
  std::vector<ShellSubstitution> substitutions;

  // Redirections only.
  std::string io_number;              // "2" of "2>"
  std::optional<std::string> target;  // the file, descriptor, here-string or here-document delimiter
  bool target_joined = false;         // the target follows the operator with no blank between
  std::optional<std::string> body;    // here-document: its lines, each with its line feed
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

}  // namespace tamlix::guards
