#pragma once
// The simple commands of a shell command text as the live guard and the
// focus guard judge them: words, redirection targets and the text fed on
// standard input, read with the guards' one shell lexer (guards/shell_lex.hpp).
// It never fails: unbalanced quotes and parentheses run to the end of the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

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
};

struct SplitCommand {
  std::vector<ShellCommand> commands;
  // Inner texts of $(...), `...`, <(...) and >(...), in the order met.
  std::vector<std::string> substitutions;
};

SplitCommand split_shell_command(std::string_view text);

}  // namespace tamlix::guards
