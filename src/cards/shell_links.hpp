#pragma once
// The links of one shell command line: the HQ tool kit scripts it calls
// (project.sh, dispatch.sh, queue.sh, note.sh, qa.sh) read the way a POSIX
// shell would split them, following plain variables, for loops and nested
// "-c" strings. Nothing is ever run.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_links.hpp"

namespace tamlix::cards {

// A word as split: its text and, per byte, whether a "$" may begin an
// expansion or a backquote stands for a command substitution.
struct ShellWord {
  enum Mark : char { plain = 0, expansion = 1, substitution = 2 };
  std::string text;
  std::vector<Mark> marks;  // one per byte of text
};

using ShellEnv = std::map<std::string, ShellWord>;
// A name's values; nothing when they could not be worked out.
using ShellVars = std::map<std::string, std::optional<std::vector<ShellWord>>>;

// The links of the script calls, in order; `depth` is 0 for a tool call's line.
std::vector<core::TurnLink> shell_command_links(std::string_view command, int depth);

// The kit script the word's last "/" part names, if any.
std::optional<std::string> hq_script_name(std::string_view word);
// Appends the link the script's call with these arguments makes, if any.
void hq_script_links(std::string_view script, const std::vector<std::string>& args, std::vector<core::TurnLink>& out);
// The word with its variables filled in; nothing when one cannot be.
std::optional<std::string> expand_vars(const ShellWord& word, const ShellEnv& env, int level);
// "NAME=value" with a name of letters, digits and "_".
bool is_assignment(std::string_view word);
// The names that have exactly one value.
ShellEnv single_value_vars(const ShellVars& vars);

// The commands of a command line, each a list of words.
std::vector<std::vector<ShellWord>> split_shell_commands(std::string_view line);

}  // namespace tamlix::cards
