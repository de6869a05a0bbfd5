#pragma once
// A short label for what kind of message the owner sent: no words, a short
// reply, steering her in the conversation at hand, or a plain question. Pure
// text rules: no files, no settings, no state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::turn {

inline constexpr std::string_view kIntakeEmpty = "empty";
inline constexpr std::string_view kIntakeShortReply = "a short reply";
inline constexpr std::string_view kIntakeSteering = "steering her in this conversation";
inline constexpr std::string_view kIntakeQuestion = "a question";

// Lower-cased, apostrophes (straight and curly) removed, split at every
// character that is not a letter or a number.
std::vector<std::string> intake_words(std::string_view text);
// Whether the words begin with the phrase's words (a phrase with no words never matches).
bool starts_with_phrase(const std::vector<std::string>& words, std::string_view phrase);
bool is_steering(const std::vector<std::string>& words);
// Begins with an action verb and is not steering.
bool is_request(const std::vector<std::string>& words);
// The sentence's words without the lead words ("ok", "please", "so" ...) at its start.
std::vector<std::string> drop_lead_words(std::string_view sentence);

// One of the four labels, or none for anything else (a request, a story, a mix).
std::optional<std::string> classify_intake(std::string_view text);

}  // namespace tamlix::turn
