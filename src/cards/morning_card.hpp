#pragma once
// The morning review as one chat card: the day, the weather strip, and the
// recap, the work, the decisions and the action items as labelled sections.
#include <optional>

#include <nlohmann/json.hpp>

#include "cards/card_record.hpp"
#include "curiosity/digest_card.hpp"

namespace tamlix::cards {

// None when the value does not read as the review's data.
std::optional<Card> morning_review_card(const nlohmann::ordered_json& value);
Card morning_review_card_of(const curiosity::DigestCard& digest);

}  // namespace tamlix::cards
