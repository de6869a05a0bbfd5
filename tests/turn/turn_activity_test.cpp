/*
 * Checks that activity events sent through a turn's guard carry readable words and share one
 * sequence with its text deltas.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {
namespace {

TEST(TurnActivity, CarriesThePlainWordsAndSharesTheTurnsSequence) {
  std::vector<std::pair<std::string, std::string>> heard;
  const auto id = core::add_event_listener(
      [&](const std::string& name, const std::string& payload) { heard.emplace_back(name, payload); });
  std::atomic<bool> busy{true};
  {
    TurnGuard guard(busy, 3, false, core::Brain::viviro, Speed::conversation);
    emit_turn_delta(guard, "hi");
    emit_turn_activity(guard, "note", "queued", "");
    emit_turn_activity(guard, "tool", "Read", "/x/plan.md");
  }
  core::remove_event_listener(id);
  // Three emits, three events: the guard was not armed, so leaving its scope announces no end.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1].first, "dovrin://turn-activity");
  // The delta took seq 0, so the note is 1. Comparing the whole string also fixes the key order.
  EXPECT_EQ(heard[1].second,
            R"({"turn_id":3,"seq":1,"kind":"note","name":"queued","detail":"","icon":"queue","words":"Added to the queue"})");
  EXPECT_EQ(nlohmann::json::parse(heard[2].second)["words"], "Reading plan.md");
  EXPECT_EQ(nlohmann::json::parse(heard[2].second)["seq"], 2);
}

}  // namespace
}  // namespace tamlix::turn
