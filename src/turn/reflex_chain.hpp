#pragma once
// The instant answers a message may get before any brain: the reflexes tried
// in their fixed order, in a turn of its own or beside a running one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "reflexes/reflex.hpp"

namespace tamlix::turn {

struct ReflexPlaces {
  std::filesystem::path data_folder;
  std::filesystem::path hq_root;
  std::filesystem::path home;
};

struct ReflexOutcome {
  std::optional<reflexes::ReflexAnswer> answer;
  std::optional<std::string> declined;  // the status lookup's reason, when it gave one
};

// `text` is the message as the filler step left it. Beside a running turn
// the ping comes last and says the turn goes on.
ReflexOutcome try_reflexes(const ReflexPlaces& at, std::string_view text, std::int64_t now, bool beside_turn);

// Whether a message beside a running turn is one the reflexes take at once.
bool reflex_takes_at_once(const ReflexPlaces& at, std::string_view text);

}  // namespace tamlix::turn
