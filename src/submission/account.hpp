#pragma once
// The owner's developer account at the intake: signing in, renewing the
// sign-in before it runs out, signing up, and the developer agreement the
// sign-up form shows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


inline constexpr std::string_view kAgreementVersion = "2026-11-01";

// Signs in under the developer lock and answers the new record.
Result<core::json::Json> developer_sign_in(const std::filesystem::path& data_dir, std::string_view email,
                               std::string_view password);

// Renews a sign-in that ends within 15 days: true when it did, false when
// there was nothing to do (or a failed try for this token is under an hour
// old).
Result<bool> renew_sign_in(const std::filesystem::path& data_dir);

// The sentence asks the owner to sign in (again).
bool needs_sign_in(std::string_view sentence);

Result<core::json::Json> sign_up(const std::filesystem::path& data_dir, std::string_view email, std::string_view name,
                     std::string_view publisher, std::string_view password, bool agreed,
                     const std::optional<std::string>& agreement);

std::string publisher_slug(std::string_view name);
bool is_agreement_version(std::string_view text);

// {version, title, effective, draft, terms, url, also, live}.
core::json::Json built_in_agreement();
// The intake's agreement, or the built-in one when it has none to give.
core::json::Json fetch_agreement(const std::filesystem::path& data_dir);
std::string agreement_changed_text(const std::filesystem::path& data_dir, std::string_view sent);

// The seven terms of the built-in agreement.
core::json::Json built_in_terms();

}  // namespace tamlix::submission
