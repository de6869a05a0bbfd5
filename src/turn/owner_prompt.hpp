#pragma once
// The one door through which an owner's message becomes a turn.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::turn {

// Starts a turn for the message on a thread of its own and answers its id at
// once, or refuses with a sentence in her voice (no event of the turn sent).
// `hold_id` is set only by the drain of held messages.
Result<std::uint64_t> start_turn(const std::string& prompt, const std::optional<std::string>& hold_id,
                                 const std::optional<std::string>& ask_id);

// Blank: only white space or control characters (an empty text is blank).
bool is_blank_prompt(std::string_view text);

}  // namespace tamlix::turn
