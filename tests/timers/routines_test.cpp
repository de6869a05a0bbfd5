#include "timers/routines.hpp"

#include <gtest/gtest.h>

using namespace tamlix::timers;

TEST(WebRoutines, TheRulesOfOneRoutine) {
  const std::pair<ManifestRoutine, std::optional<std::string>> cases[] = {
      {{"morning", "Morning", "open", "app/m.html", std::nullopt}, std::nullopt},
      {{"r", "T", "open", "app/.html", std::nullopt}, std::nullopt},
      {{"r", "T", "card", std::nullopt, "morning"}, std::nullopt},
      {{"", "T", "card", std::nullopt, "c"}, std::nullopt},
      {{"my routine", "T", "card", std::nullopt, "c"}, "web.routines: id \"my routine\" is letters, digits, - and _"},
      {{std::string(41, 'a'), "T", "card", std::nullopt, "c"},
       "web.routines: id \"" + std::string(41, 'a') + "\" is letters, digits, - and _"},
      {{"r", "T", "open", "app/a.htm", std::nullopt}, "web.routines r: does open needs a path, an .html under app/"},
      {{"r", "T", "open", "app/../x.html", std::nullopt}, "web.routines r: does open needs a path, an .html under app/"},
      {{"r", "T", "open", "docs/a.html", std::nullopt}, "web.routines r: does open needs a path, an .html under app/"},
      {{"r", "T", "open", std::nullopt, std::nullopt}, "web.routines r: does open needs a path, an .html under app/"},
      {{"r", "T", "card", "app/x.html", ""}, "web.routines r: does card needs a card type"},
      {{"r", "T", "Open", std::nullopt, std::nullopt}, "web.routines r: does is open or card, not \"Open\""},
  };
  for (const auto& [routine, refusal] : cases) {
    auto checked = check_web_routines(routine);
    if (refusal) {
      ASSERT_FALSE(checked) << routine.id;
      EXPECT_EQ(checked.error(), *refusal);
    } else {
      EXPECT_TRUE(checked) << routine.id << ": " << checked.error();
    }
  }
}
