#pragma once
// A git failure as one sentence the owner can act on: a missing sign-in, a
// repository the sign-in can't see, GitHub's size limits and Git LFS become
// advice; anything else names the command and git's last meaningful line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::collab {

// True when git failed for want of a sign-in or a key.
bool is_auth_failure(std::string_view stderr_text);

// The sentence for a git run with `args` that failed with `stderr_text`.
std::string git_error_text(const std::vector<std::string>& args, std::string_view stderr_text);

// What the state shows when the hub at `hub_address` (empty when unknown)
// could not be fetched for want of a sign-in.
std::string sign_in_hint(std::string_view hub_address);

// "1 file", else "{n} files".
std::string file_count_words(std::uint64_t n);

}  // namespace tamlix::collab
