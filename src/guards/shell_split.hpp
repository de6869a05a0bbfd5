#pragma once
// The simple commands of a shell command text as the live guard and the
// focus guard judge them: words, redirection targets and the text fed on
// standard input, read with the guards' one shell lexer (guards/shell_lex.hpp).
// It never fails: unbalanced quotes and parentheses run to the end of the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/shell_lex.hpp"

namespace tamlix::guards {

// A word with the parts bash expands it from. A process substitution
// (<(...) or >(...)) is a word of its own kind: a file that the inner command
// writes or reads.
struct ShellWord {
  std::string text;
  std::vector<WordPart> parts;
  std::optional<std::string> process;  // the inner text of a process substitution
};

struct ShellCommand {
  // Quotes removed, escapes resolved; a command substitution stays inside its
  // word in its written form.
  std::vector<std::string> words;
  std::vector<std::string> out_targets;
  std::optional<std::string> in_file;
  // Here-document bodies and here-strings, appended in order.
  std::optional<std::string> stdin_text;
  // Follows a single "|" (or "|&").
  bool piped = false;

  // The same words with their parts, process substitutions in their place.
  std::vector<ShellWord> argv;
  std::vector<ShellWord> outputs;  // as out_targets
  std::vector<bool> appends;       // which of them add to the file (>>, &>>)
  std::optional<ShellWord> input;  // as in_file
  std::optional<ShellWord> here_string;  // the last <<< word
  // The inner texts of the substitutions written in this command's words,
  // redirections and here-documents, in order.
  std::vector<std::string> substitutions;
  // Some here-document body comes with an unquoted delimiter, so bash
  // expands its variables and substitutions.
  bool stdin_expanded = false;
};

// A function the text defines: `name() { body; }` or `function name { body; }`.
struct ShellFunction {
  std::string name;
  std::string body;
};

struct SplitCommand {
  std::vector<ShellCommand> commands;
  // Inner texts of $(...), `...`, <(...) and >(...), in the order met.
  std::vector<std::string> substitutions;
  // Functions defined, in order; their bodies' commands are not among `commands`.
  std::vector<ShellFunction> functions;
};

SplitCommand split_shell_command(std::string_view text);

}  // namespace tamlix::guards
