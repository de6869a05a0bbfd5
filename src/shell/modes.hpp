#pragma once
// What the command-line modes write for the person at the terminal.
#include <string_view>

namespace tamlix::shell {

// Text for the person at the terminal, on standard error, written at once.
void say(std::string_view text);
// A mode's result, on standard output, written at once.
void print(std::string_view text);

}  // namespace tamlix::shell
