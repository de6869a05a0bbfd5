#pragma once
// Small records nested inside larger files and answers: the store block of an
// agent card and the video entry of a page snapshot.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::core {

// How the App Store lists an agent; every key may be absent.
struct StoreInfo {
  std::string publisher;
  std::string category;
  std::string tagline;
  bool demo = false;  // the agent belongs to a made-up company
  std::vector<std::string> actions;
  std::string try_line;  // the opening line of a question to the agent
  std::string disclaimer;
  std::vector<std::string> never_relay;
};
TAMLIX_RECORD(StoreInfo,
  field("publisher", &R::publisher, def),
  field("category", &R::category, def),
  field("tagline", &R::tagline, def),
  field("demo", &R::demo, def),
  field("actions", &R::actions, def),
  field("try", &R::try_line, def),
  field("disclaimer", &R::disclaimer, def | omit_empty),
  field("never_relay", &R::never_relay, def | omit_empty));

// The video of a page snapshot, in whole seconds as the page script rounds them.
struct Media {
  std::uint64_t current = 0;
  std::uint64_t duration = 0;
  bool paused = false;
};
TAMLIX_RECORD(Media,
  field("current", &R::current, req),
  field("duration", &R::duration, req),
  field("paused", &R::paused, req));

}  // namespace tamlix::core
