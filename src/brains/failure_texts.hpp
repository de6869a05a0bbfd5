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

}  // namespace tamlix::brains
