#pragma once
// Requests that are tests (tagged so, or sent from this computer to its own
// link) never reach her: they are written to phone-tests.jsonl instead.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

// Whether a source word says "test": trimmed, in any letter case.
bool is_test_source(std::optional<std::string_view> word);

// Why a request is a test, or none: "tagged source:test" when the body's
// `source` or the x-tamlix-source header says "test"; none when a tunnel or
// the overlay vouches for a remote sender; "sent from this computer, not
// from his phone" when it came from this computer.
std::optional<std::string> request_source(const Headers& headers, bool from_this_mac, const Json& body);

// Appends the test's line to phone-tests.jsonl (0600, moved to .old past
// 2 MiB) and gives the reply the handler answers with. Never fails: a file
// that cannot be written only makes `logged` false.
Json log_test_request(const std::filesystem::path& data_dir, std::string_view route, std::string_view text,
                      std::string_view why);

std::filesystem::path phone_tests_path(const std::filesystem::path& data_dir);

}  // namespace tamlix::phone
