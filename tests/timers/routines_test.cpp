/*
 * Checks which web routines a manifest may declare, how they are read from it, and how the time
 * the user keeps for one is stored in an app's routines.json. The manifest tests work on JSON in
 * memory, while the time tests store through keep_app_routine_time in a temporary folder and look
 * at the result as raw text and through the readers. Sentences and file text are compared exactly,
 * so a change in wording, key order or indentation fails here.
 */
#include "timers/routines.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::timers;

TEST(WebRoutines, TheRulesOfOneRoutine) {
  // A row holds id, title, does, path and card, then the refusal, or nullopt when the routine
  // passes. An empty id and the bare name app/.html both pass. 41 letters are refused in the same
  // words as a space, although those words do not mention length.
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
      // The streamed message is evaluated only when the check fails, so error() is not read from a
      // result that holds a value.
      EXPECT_TRUE(checked) << routine.id << ": " << checked.error();
    }
  }
}

TEST(AppRoutineTimes, ADamagedFileIsKeptAsideBeforeItIsRewritten) {
  tamlix::test::TempDir tmp;
  const auto file = app_routines_path(tmp.path(), built_in_app);
  // Two kinds of damage: JSON cut off before its last brace, and JSON that parses but is an array
  // where an object is expected.
  for (const char* damaged : {"{\"review\": {\"at\": \"09:00\"", "[1, 2]"}) {
    // Without a fresh folder the copy set aside in the first round would still be there in the
    // second, and the count of one below would fail.
    std::filesystem::remove_all(tmp.path());
    std::filesystem::create_directories(tmp.path());
    tamlix::test::write_file(file, damaged);
    ASSERT_TRUE(keep_app_routine_time(tmp.path(), built_in_app, "review", Kept{"07:30", "weekdays"}));
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("routines.json.bad-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << damaged;
    EXPECT_EQ(tamlix::test::read_all(aside[0]), damaged);
    const auto kept = kept_routine_time(tmp.path(), built_in_app, "review");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at, "07:30");
  }
}

TEST(ManifestRoutines, OnlyTheFirstFourEntriesAreReadAndABrokenOneStillCounts) {
  using Json = nlohmann::ordered_json;
  auto routine = [](const std::string& id) {
    return Json{{"id", id}, {"title", "T " + id}, {"does", "card"}, {"card", "news"}};
  };
  Json six = Json::array();
  // Six valid entries, so the two missing from the result can only have been lost to the limit of
  // four.
  for (int i = 0; i < 6; ++i) six.push_back(routine(fmt::format("r{}", i)));
  std::vector<std::string> ids;
  for (const auto& r : manifest_routines(Json{{"web", {{"routines", six}}}})) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"r0", "r1", "r2", "r3"}));

  // The first four places go to morning, a blank title, an id with a space, and r3. The two broken
  // entries are dropped but still use up their places, so r4 is not reached and two routines
  // remain. Spaces around the id and title are trimmed.
  Json mixed = Json::array({Json{{"id", "  morning "}, {"title", " Paper "}, {"does", "card"}, {"card", "morning"}},
                            Json{{"id", "a"}, {"title", "   "}, {"does", "card"}, {"card", "x"}},
                            Json{{"id", "has space"}, {"title", "x"}, {"does", "card"}, {"card", "x"}}, routine("r3"),
                            routine("r4")});
  const auto read = manifest_routines(Json{{"web", {{"routines", mixed}}}});
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].id, "morning");
  EXPECT_EQ(read[0].title, "Paper");
  EXPECT_TRUE(is_morning_review_routine(read[0]));
  EXPECT_EQ(read[1].id, "r3");
  EXPECT_FALSE(is_morning_review_routine(read[1]));
  // A `routines` that is a string, or a manifest that is an array, reads as no routines and not as
  // an error.
  EXPECT_TRUE(manifest_routines(Json{{"web", {{"routines", "x"}}}}).empty());
  EXPECT_TRUE(manifest_routines(Json::array()).empty());
  const auto own = manifest_routines(morning_review_routine());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].title, "Morning Review");
}

TEST(AppRoutineTimes, TheFileIsSortedAndAnyEntryOfAnotherShapeMakesEveryTimeUnkept) {
  using Json = nlohmann::ordered_json;
  tamlix::test::TempDir tmp;
  // zeta is stored before alpha, so finding alpha first in the file shows sorting by id and not
  // the order of the calls.
  ASSERT_TRUE(keep_app_routine_time(tmp.path(), "news", "zeta", Kept{"07:30", "weekdays"}));
  ASSERT_TRUE(keep_app_routine_time(tmp.path(), "news", "alpha", Kept{"09:00", "daily"}));
  const auto file = app_routines_path(tmp.path(), "news");
  EXPECT_EQ(file, tmp.path() / "apps" / "data" / "news" / "routines.json");
  EXPECT_EQ(tamlix::test::read_all(file),
            "{\n  \"alpha\": {\n    \"at\": \"09:00\",\n    \"days\": \"daily\"\n  },\n  \"zeta\": {\n    \"at\": "
            "\"07:30\",\n    \"days\": \"weekdays\"\n  }\n}");
  // beta is in the manifest without a kept time, so its at and days come out null. zeta has a kept
  // time but is not in the manifest, so it is not listed.
  const Json manifest = {{"web", {{"routines", Json::array({Json{{"id", "alpha"}, {"title", "A"}, {"does", "card"}, {"card", "c"}},
                                                            Json{{"id", "beta"}, {"title", "B"}, {"does", "card"}, {"card", "c"}}})}}}};
  EXPECT_EQ(app_routine_entries(tmp.path(), "news", manifest).dump(),
            R"([{"id":"alpha","title":"A","does":"card","at":"09:00","days":"daily"},{"id":"beta","title":"B","does":"card","at":null,"days":null}])");
  // An entry without days, a repeated key, and text after the closing brace. In the first text
  // zeta is whole, yet its time is lost with the rest.
  for (const char* text : {R"({"alpha": {"at": "09:00"}, "zeta": {"at": "07:30", "days": "weekdays"}})",
                           R"({"alpha": {"at": "09:00", "days": "daily"}, "alpha": {"at": "08:00", "days": "daily"}})",
                           R"({"alpha": {"at": "09:00", "days": "daily"}} x)"}) {
    tamlix::test::write_file(file, text);
    EXPECT_TRUE(read_app_routines(tmp.path(), "news").empty()) << text;
    EXPECT_FALSE(kept_routine_time(tmp.path(), "news", "zeta")) << text;
  }
  // Midnight's hour is said as 12 AM, and the minutes are left out on the full hour.
  EXPECT_EQ(routine_schedule_text({"00:05", "daily"}), "every day at 12:05 AM");
  EXPECT_EQ(routine_schedule_text({"12:00", "daily"}), "every day at 12 PM");
  auto refused = check_routine_time(manifest, "alpha", "24:00", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "at is HH:MM, 24-hour");
  // The day words are matched with their case, so "Daily" is refused; leaving days out means
  // daily.
  EXPECT_EQ(check_routine_time(manifest, "alpha", "07:00", "Daily").error(), "days is daily, weekdays or weekends");
  EXPECT_EQ(check_routine_time(manifest, "alpha", "07:00", std::nullopt)->kept.days, "daily");
}
