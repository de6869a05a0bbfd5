#pragma once
// Small records nested inside larger files and answers: the store block of an
// agent card and the video entry of a page snapshot.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/state_words.hpp"

namespace tamlix::core {

// A rectangle as the pages send it, in the window's logical points.
TAMLIX_RECORD(Rect, (x, req), (y, req), (width, req), (height, req));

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
  (publisher),
  (category),
  (tagline),
  (demo),
  (actions),
  (try_line, "try"),
  (disclaimer, def | omit_empty),
  (never_relay, def | omit_empty));

// The video of a page snapshot, in whole seconds as the page script rounds them.
struct Media {
  std::uint64_t current = 0;
  std::uint64_t duration = 0;
  bool paused = false;
};
TAMLIX_RECORD(Media,
  (current, req),
  (duration, req),
  (paused, req));

}  // namespace tamlix::core
