#pragma once
// The outward check's view of a shell command line: every simple command,
// including those inside substitutions, with the text that here-documents
// and here-strings feed it, read with the guards' one shell lexer. Nothing
// is expanded or run. Unlike the live guard's view, redirections stay in the
// words as text, and every Unicode blank outside quotes parts words too, so
// that the check sees more rather than less.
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

// The commands of a text: its own in order, then those of its substitutions
// in the order they appear, eight levels of substitution deep at most.
std::vector<GuardCommand> split_shell_commands(std::string_view text);

}  // namespace tamlix::guards
