#pragma once
// What the judgement knows of programs by their name.
#include <string_view>

namespace tamlix::guards {

bool is_interpreter(std::string_view name);
bool is_shell_name(std::string_view name);
// An interpreter, a shell, `.`, `eval` or `source`.
bool script_capable(std::string_view name);
// Programs whose operands are only named, never read for their content.
bool names_only(std::string_view name);
// Programs that only print, and write nothing their operands name.
bool prints_only(std::string_view name);
// Shell words that start or end a compound command and run nothing.
bool shell_keyword(std::string_view name);
// Whether a program reads what its operands name (so an operand the guard
// cannot name might be a secret).
bool reads_contents(std::string_view name);

}  // namespace tamlix::guards
