#pragma once
// Words as bash expands them, worked out without running anything: tilde,
// the line's own and the environment's variables with the ${...} forms,
// brace expansion, field splitting, and globs matched against the file
// system from the command's folder (glob(3)). A command substitution is
// worked out only where its command is one of a few that print what their
// words or a small file already say (echo, printf, cat, pwd, basename ...);
// anything else leaves the word unresolved, and says so.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/judge_context.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

struct Expanded {
  std::vector<std::string> fields;
  // What is left unresolved: nothing; only pieces that cannot change where a
  // path leads (numbers, dates: the fields hold "0" in their place); or
  // anything (the fields hold the words as written).
  enum class Unknown { none, safe, any };
  Unknown unknown = Unknown::none;
  // The first piece left unresolved, for the owner ("`$X` is not set").
  std::string why;
};

enum class ExpandMode {
  words,       // an argument: may become several fields, or none
  assignment,  // the value of NAME=value: one field, tilde also after ":" and "="
  single,      // a redirection target or here-string: one field per glob match, no splitting
};

Expanded expand_word(JudgeContext& context, const ShellState& shell, const ShellWord& word, ExpandMode mode);

// A word given as text (as a program reads it from its own arguments, e.g.
// `sh -c` or `env -S`): lexed, then expanded.
Expanded expand_text_word(JudgeContext& context, const ShellState& shell, std::string_view text, ExpandMode mode);

// What a command substitution's command prints, as far as it can be told
// without running it (trailing line feeds removed).
struct Printed {
  std::string text;
  Expanded::Unknown unknown = Expanded::Unknown::none;
  std::string why;
};
Printed substitution_output(JudgeContext& context, const ShellState& shell, std::string_view inner);
// The same for one simple command already split (the command before a pipe);
// `into_file`: what it writes into its redirections.
Printed command_output(JudgeContext& context, const ShellState& shell, const ShellCommand& command,
                       bool into_file = false);

// What printf prints for these arguments (format first), for %s, %d, %i, %b,
// %c and %%; none for any other conversion.
std::optional<std::string> printf_output(const std::vector<std::string>& args);

// A variable's value as bash would put it in, or unknown with why.
ShellVar lookup_variable(JudgeContext& context, const ShellState& shell, const std::string& name);

// A path made absolute against the shell's folder; none when the folder is unknown.
std::optional<std::filesystem::path> absolute_in(const ShellState& shell, const std::string& path);

// The text of a file as a later command of the call would read it: none when
// it cannot be read, or when an earlier command of the call may have written it.
std::optional<std::string> file_text_now(JudgeContext& context, const ShellState& shell, const std::string& path);

// A text as the guard shows it in a reason: its first 60 characters on one line.
std::string shown(std::string_view text);

// Whether an earlier command of the call wrote (or may have written) a path.
bool written_in_call(const JudgeContext& context, const ShellState& shell, const std::string& path);

}  // namespace tamlix::guards
