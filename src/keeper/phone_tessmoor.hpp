#pragma once
// What the keeper can offer the owner's phone for the page it shows: whether
// the keeper is installed, whether this phone is enrolled with it, and the
// password logins that fit the page.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::keeper {

// The GET answer for "api/tessmoor" (always status 200).
core::json::Json phone_tessmoor_logins(const std::filesystem::path& home, std::string_view query);
std::string query_value(std::string_view query, std::string_view key);
bool valid_phone_id(std::string_view text);
bool valid_key_text(std::string_view text, std::size_t maximum);
// How long one of the keeper's phone commands may run.
inline constexpr std::chrono::seconds kPhoneTessmoorLimit{120};
// The keeper's phone commands: their trimmed output, or the reason.
core::Result<std::string> phone_tessmoor_run(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tamlix::keeper
