/*
 * Checks which model name is picked: a usable R1 rung first, then the model passed in, then
 * "opus".
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "turn/viviro_model.hpp"

namespace tamlix::turn {
namespace {

TEST(ViviroModel, RungThenWorkerThenOpus) {
  core::Settings settings;
  EXPECT_EQ(her_viviro_model(settings, std::nullopt), "opus");
  settings.providers = core::Providers{};
  for (const auto& [rung, want] : std::vector<std::pair<std::string, std::string>>{
           {"  viviro-opus-5-5  ", "viviro-opus-5-5"}, {"-x", "sonnet"}, {"opus 5", "sonnet"}, {"", "sonnet"}}) {
    // Outer spaces are trimmed; a leading dash, an inner space or an empty name makes the rung
    // unusable.
    settings.providers->rungs["viviro"]["R1"] = rung;
    EXPECT_EQ(her_viviro_model(settings, std::string("sonnet")), want) << rung;
  }
  // A no-break space spoils the name just as a plain one does.
  settings.providers->rungs["viviro"]["R1"] = "opus\u00a05";
  EXPECT_EQ(her_viviro_model(settings, std::nullopt), "opus");
}

}  // namespace
}  // namespace tamlix::turn
