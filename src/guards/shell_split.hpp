#pragma once
// Reads a shell command text the way a POSIX shell cuts it up, without
// expanding anything, so that guards can look at each simple command. It never
// fails: unbalanced quotes and parentheses run to the end of the text.
#include <cstddef>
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
  // Follows a single "|".
  bool piped = false;
};

struct SplitCommand {
  std::vector<ShellCommand> commands;
  // Inner texts of $(...), `...` and <(...), in the order met.
  std::vector<std::string> substitutions;
};

SplitCommand split_shell_command(std::string_view text);

struct ParenText {
  std::string inner;
  std::size_t next = 0;  // position after the matching ")"
};

// The text from `start` (just after an opening parenthesis) to the matching
// ")"; quotes hide parentheses. Without a match it runs to the end.
ParenText matching_paren_text(std::string_view text, std::size_t start);

}  // namespace tamlix::guards
