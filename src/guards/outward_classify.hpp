#pragma once
// Whether a shell command line sends something out of the computer: posts
// data, publishes, pushes, mails, deploys or opens a session elsewhere.
// Pure: no files, no processes, no state.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guards/guard_split.hpp"

namespace tamlix::guards {

struct OutwardCommand {
  std::string action;  // e.g. "curl sends data"
  std::string target;  // a host, "github / its remote", or ""
};

std::optional<OutwardCommand> classify_outward_command(std::string_view text);

// The interpreter rule: inline code given to python, node, ruby, perl, php
// or PowerShell that reaches the network with local data.
std::optional<OutwardCommand> classify_inline_script(const GuardCommand& command);
// The same for a command's words from its program word on and its input,
// with the program name when it is known already.
std::optional<OutwardCommand> classify_inline_script(std::span<const std::string> words,
                                                     const std::optional<std::string>& input);
std::optional<OutwardCommand> classify_inline_script(std::string_view name, std::span<const std::string> words,
                                                     const std::optional<std::string>& input);

// The command's words from its program word on (leading wrappers and
// assignments skipped).
std::vector<std::string> command_words(const std::vector<std::string>& words);

// The program a word names: its last path component ("/" or "\\"), any
// trailing ".exe" removed, ASCII lower-cased.
std::string program_name(std::string_view word);

// Whether the word holds a command substitution that reads a file.
bool reads_a_file(std::string_view word);

// Whether a host (as written in an address, perhaps with user and port) is
// this computer.
bool is_loopback_host(std::string_view host);

// The fetchers' checks on their arguments: an address carrying a secret, or
// one whose host is built from a file's contents.
std::optional<std::string> address_checks(std::span<const std::string> args);

// Whether the text holds a marker; one that begins with a letter, digit or
// "_" must not follow such a character.
bool contains_marker(std::string_view text, const std::vector<std::string_view>& markers);

}  // namespace tamlix::guards
