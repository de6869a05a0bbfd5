#pragma once
// Choosing among several wordings of one message, so that the same words are
// not repeated while they are still fresh.
#include <cstdint>
#include <span>
#include <string>

namespace tamlix::core {

// One of `variants` (never empty): from index seed mod count onwards, the
// first whose literal words appear together in none of `recent`; the one at
// the start index when every variant was used recently. Placeholders written
// "{name}" stay in the result for the caller to fill.
std::string pick_phrase_variant(std::span<const std::string> variants, std::uint64_t seed,
                                std::span<const std::string> recent);

}  // namespace tamlix::core
