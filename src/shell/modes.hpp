#pragma once
// Entries of command-line modes whose work belongs to subsystems that are not
// in this build yet. Each says so in one sentence on standard error and exits
// with status 1; the owning subsystem replaces its entry when it lands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::shell {

// Text for the person at the terminal, on standard error, written at once.
void say(std::string_view text);
// A mode's result, on standard output, written at once.
void print(std::string_view text);

int phone_link_not_built();
int report_notice_not_built();

}  // namespace tamlix::shell
