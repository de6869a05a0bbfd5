#pragma once
// The outward check's own reading of a shell command line: every simple
// command, including those inside substitutions, with the text that
// here-documents and here-strings feed it. One pass per level, nothing is
// expanded or run. It is deliberately separate from the live guard's
// splitter: this one keeps redirections as word text and must never miss a
// command, the other must know exactly where output goes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

// One simple command: words with quotes and escapes removed (redirection
// operators stay inside the words as text: "2>&1", ">", "<(...)") and the
// text a here-string or here-documents feed it.
struct GuardCommand {
  std::vector<std::string> words;
  std::optional<std::string> input;
};

// Appends the commands of `text` to `out`: the text's own in order, then those
// of its substitutions in the order they appear. Above depth 8 it appends
// nothing.
void parse_shell_commands(std::string_view text, std::vector<GuardCommand>& out, int depth);

// The commands of a text (depth 0, an empty list to start).
std::vector<GuardCommand> split_shell_commands(std::string_view text);

struct ParenSpan {
  std::string_view inner;  // from the start up to the closing ")"
  std::size_t next = 0;    // the index after that ")"
};

// From `start` (just after an opening "("): the text up to the ")" that closes
// it. Quoted text hides parentheses; a backslash hides the next character
// outside single quotes. Without a closing ")" it is the rest of the text.
ParenSpan find_closing_paren(std::string_view text, std::size_t start);

// Unicode white space (the White_Space property), the line feed excluded.
// `len` gets the character's length in bytes; an invalid byte is one long.
bool blank_at(std::string_view text, std::size_t i, std::size_t& len);

}  // namespace tamlix::guards
