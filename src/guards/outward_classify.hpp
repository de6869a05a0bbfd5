#pragma once
// Whether a shell command line sends something out of the computer: posts
// data, publishes, pushes, mails, deploys or opens a session elsewhere.
// Pure: no files, no processes, no state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

// One simple command as the outward check sees it: words with quotes and
// escapes removed (redirection operators stay inside the words as text) and
// the text a here-document or here-string feeds it.
struct GuardCommand {
  std::vector<std::string> words;
  std::optional<std::string> input;
};

// The commands of a text, substitutions (to 8 levels) after the text's own.
std::vector<GuardCommand> split_shell_commands(std::string_view text);

struct OutwardCommand {
  std::string action;  // e.g. "curl sends data"
  std::string target;  // a host, "github / its remote", or ""
};

std::optional<OutwardCommand> classify_outward_command(std::string_view text);

// The interpreter rule: inline code given to python, node, ruby, perl, php
// or PowerShell that reaches the network with local data.
std::optional<OutwardCommand> classify_inline_script(const GuardCommand& command);

// The command's words from its program word on (leading wrappers and
// assignments skipped).
std::vector<std::string> command_words(const std::vector<std::string>& words);

// Last path component, ASCII lower-cased.
std::string program_name(std::string_view word);

bool is_loopback_host(std::string_view host);

// Whether the text holds a marker; one that begins with a letter, digit or
// "_" must not follow such a character.
bool contains_marker(std::string_view text, const std::vector<std::string_view>& markers);

}  // namespace tamlix::guards
