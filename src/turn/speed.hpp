#pragma once
// How a turn is expected to go, from the words of the message alone: a
// conversation (she answers now) or a delegation (work goes to a team).
#include <string>
#include <string_view>

#include "turn/turn_types.hpp"

namespace tamlix::turn {

struct SpeedGuess {
  Speed speed = Speed::conversation;
  std::string basis;
};

// The first rule, over the message's padded words, of the cues, question words and work verbs that applies.
SpeedGuess predict_speed(std::string_view message);

}  // namespace tamlix::turn
