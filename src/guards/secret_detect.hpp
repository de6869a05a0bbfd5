#pragma once
// Pure text tests that keep secrets from leaving the computer.
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::guards {

// "a private key", "an API key", "a GitHub token", "an AWS key",
// "a Slack token", "a Google API key", or nothing.
std::optional<std::string> find_secret_in_text(std::string_view text);

// What an outgoing address or search text seems to carry out, or nothing.
std::optional<std::string> url_secret_params(std::string_view text);

}  // namespace tamlix::guards
