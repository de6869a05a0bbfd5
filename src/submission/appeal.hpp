#pragma once
// What the owner asks of the store about a submission already sent: the
// store's content questions, an appeal to a person, a withdrawal.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


// Where the store takes back an app that passed its checks.
inline constexpr std::string_view kStoreSupportEmail = "support@tamlix.app";

// The intake's questions document, none when it asks none, or why not.
Result<std::optional<core::json::Json>> content_questions(const std::filesystem::path& data_dir);
// What the answers still lack, in the order of the questions.
std::vector<std::string> content_missing(const core::json::Json& questions, const core::json::Json& answers);

// 1 to 40 of a-z, 0-9 and "-".
bool is_submission_word(std::string_view id);

// The appeal of a near-copy refusal; answers the intake's submission.
Result<core::json::Json> appeal_submission(const std::filesystem::path& data_dir, std::string_view id, std::string_view reason);
// Takes back an upload, or a submission still in review.
Result<void> withdraw_submission(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tamlix::submission
