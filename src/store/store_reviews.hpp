#pragma once
// Reviews of apps from the public App Store: the store's page draws the form
// and the host page hands the review over; the core posts it with this
// installation's reviewer token, which no page ever sees, and only for an app
// that really came from the App Store this copy uses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::store {

// {"ok": true, "review": <the store's review>} or {"ok": false, "error": <sentence>}.
core::json::Json post_review(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                             std::string_view id, const core::json::Json& review);

// The review's text under `key`, trimmed (empty when missing or not a
// string), or "the {label} is longer than {maximum} characters".
Result<std::string> review_text_field(const core::json::Json& review, std::string_view key, std::size_t maximum,
                                      std::string_view label);

// 32 to 128 of A-Z, a-z, 0-9, "-" and "_".
bool is_reviewer_token(std::string_view text);

core::json::Json review_error_reply(std::string_view sentence);

}  // namespace tamlix::store
