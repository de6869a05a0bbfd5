#include "timers/routines.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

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

TEST(AppRoutineTimes, ADamagedFileIsKeptAsideBeforeItIsRewritten) {
  tamlix::test::TempDir tmp;
  const auto file = app_routines_path(tmp.path(), built_in_app);
  for (const char* damaged : {"{\"review\": {\"at\": \"09:00\"", "[1, 2]"}) {
    std::filesystem::remove_all(tmp.path());
    std::filesystem::create_directories(tmp.path());
    tamlix::test::write_file(file, damaged);
    ASSERT_TRUE(keep_app_routine_time(tmp.path(), built_in_app, "review", RoutineChoice{"07:30", "weekdays"}));
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("routines.json.bad-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << damaged;
    EXPECT_EQ(tamlix::test::read_all(aside[0]), damaged);
    const auto kept = app_routine_choice(tmp.path(), built_in_app, "review");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at, "07:30");
  }
}
