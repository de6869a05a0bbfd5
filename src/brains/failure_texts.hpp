#pragma once
// What a brain's failure words mean: a sign-in or key problem, a busy
// provider, the paths the operating system refused, a plan's usage that ran
// out. Pure functions of their text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::brains {

// "401" for a sign-in or key problem, "529" for a busy or rate-limited
// provider, none otherwise. `http_status` is 0 when the failure did not come
// over HTTP.
std::optional<std::string> classify_brain_auth_error(std::uint16_t http_status, std::string_view text);

// The file paths a failed command's output says were refused, in the order
// found, each once.
std::vector<std::string> permission_denied_paths(std::string_view output);

// Whether an already lower-cased text says the plan's usage ran out. A
// context or token limit does not count.
bool is_usage_limit_failure(std::string_view lower);

// Whether an already lower-cased text says the brain is not signed in (or
// its sign-in or key expired or was refused).
bool is_sign_in_failure(std::string_view lower);

// Either of the two above: the brain cannot go on without the owner.
bool limit_or_sign_in_failure(std::string_view lower);

// The text without its terminal control sequences (colours, cursor moves,
// window titles) and other control characters but for line ends and tabs,
// and without the bracket codes of colours whose escape character was lost.
std::string without_terminal_codes(std::string_view text);

// A line of a program's error output that says nothing of what went wrong:
// blank, a backtrace frame, a warning, a note or tip, a bullet of one, or a
// debug line of this program's own.
bool is_error_noise_line(std::string_view line);

// The line of a command-line program's error output that says what went
// wrong, terminal codes removed: the last line that announces an error
// ("Error: …", "error: …", a log line at level ERROR, whose stamp and module
// are left off), else the last line that is not noise; empty when there is
// none. At most 600 characters.
std::string cli_error_line(std::string_view text);

}  // namespace tamlix::brains
