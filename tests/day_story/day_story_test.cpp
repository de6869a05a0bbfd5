/*
 * Tests how a day's photos become a diary entry: first the helpers for dates, answers, picture
 * choice, stops and cards, then whole runs against a fake brain program. In those runs
 * settings.json names the fake, which replies with FAKE_VIVIRO_ANSWER and records its arguments,
 * folder, environment and input in the file named by FAKE_VIVIRO_LOG. The tests read that record
 * to see what the agent was sent, and take its absence as proof that no run began.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "apps/installed.hpp"
#include "curiosity/maker_apps.hpp"
#include "day_story/day_story.hpp"
#include "day_story/journal.hpp"
#include "support/photo_library.hpp"
#include "support/test_support.hpp"

namespace tamlix::day_story {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path kFake = fs::path(test::source_dir()) / "tests/fixtures/fake-viviro/viviro-think";
// 2026-10-09 00:00 UTC.
constexpr std::int64_t kDay = 20735 * 86400;

DayAsset A(std::string id, std::int64_t taken, std::string kind, bool fav = false, std::optional<double> lat = {},
           std::optional<double> lon = {}) {
  return {std::move(id), taken, std::move(kind), fav, lat, lon};
}

class UtcZone {
 public:
  // Members are built before this body runs, so TZ is already UTC when tzset() reads it.
  UtcZone() { tzset(); }
  ~UtcZone() { tzset(); }
  test::ScopedEnv tz{"TZ", "UTC"};
};

TEST(DayStoryParts, Days) {
  UtcZone utc;
  EXPECT_TRUE(is_iso_day("2026-10-09"));
  EXPECT_TRUE(is_iso_day("2028-02-29"));
  EXPECT_FALSE(is_iso_day("2026-02-29"));
  EXPECT_FALSE(is_iso_day("9 October"));
  EXPECT_FALSE(is_iso_day("2026-1-09"));
  auto range = day_range("2026-10-09");
  ASSERT_TRUE(range);
  // The range runs from local midnight to the next one. Under UTC that is exactly 86400 seconds,
  // which is why the test fixes the zone.
  EXPECT_EQ(range->first, kDay);
  EXPECT_EQ(range->second, kDay + 86400);
  // The text is trimmed before it is measured: " ab " counts as two characters, fits in three and
  // gets no ellipsis.
  EXPECT_EQ(cut_text("  abcdef  ", 3), "abc…");
  EXPECT_EQ(cut_text(" ab ", 3), "ab");
}

TEST(DayStoryParts, ReadsTheAnswer) {
  // The last argument caps the places, so "extra" is dropped at 2. Quotes and asterisks come off
  // the title, and trailing spaces and the carriage return go from the entry, while the blank line
  // between paragraphs stays.
  auto entry = parse_day_answer("TITLE: \"**A Day At The Lake**\"\nPLACES:\n1. Lake Shore\n2. A trail above town\n3. "
                                "extra\nENTRY:\nWe swam.   \n\nIt was cold.\r\n",
                                false, 2);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->title, "A Day At The Lake");
  EXPECT_EQ(entry->places, (std::vector<std::string>{"Lake Shore", "A trail above town"}));
  EXPECT_EQ(entry->text, "We swam.\n\nIt was cold.");
  // With true the answer must hold prompts instead of an entry: text under ENTRY is thrown away,
  // and a line counts as a prompt when it opens with a dash or an asterisk.
  auto prompts = parse_day_answer("TITLE: Lake\nENTRY:\ndropped\nPROMPTS:\n- What was cold?\nnot one\n* Who swam?\n", true, 0);
  ASSERT_TRUE(prompts);
  EXPECT_EQ(prompts->prompts, (std::vector<std::string>{"What was cold?", "Who swam?"}));
  EXPECT_TRUE(prompts->text.empty());
  // A missing title, an empty entry, or a prompts list with no bulleted line gives no result at
  // all rather than a partly filled one.
  EXPECT_FALSE(parse_day_answer("ENTRY:\ntext only\n", false, 0));
  EXPECT_FALSE(parse_day_answer("TITLE: x\nENTRY:\n", false, 0));
  EXPECT_FALSE(parse_day_answer("TITLE: x\nPROMPTS:\nno dash\n", true, 0));
}

TEST(DayStoryParts, ChoosesAtMostFourteenPictures) {
  std::vector<DayAsset> few = {A("a", 1, "photo"), A("b", 2, "screenshot"), A("c", 3, "video")};
  // The screenshot at index 1 is passed over while there are other pictures. When the day holds
  // nothing but screenshots, as below, they are chosen.
  EXPECT_EQ(choose_pictures(few), (std::vector<std::size_t>{0, 2}));
  std::vector<DayAsset> shots = {A("a", 1, "screenshot"), A("b", 2, "screenshot")};
  EXPECT_EQ(choose_pictures(shots).size(), 2u);
  std::vector<DayAsset> many;
  // Indexes 0, 10, 20 and 30 are favourites. Cutting 40 down to 14 must keep those four, and the
  // result stays in the order of the day.
  for (int i = 0; i < 40; ++i) many.push_back(A(fmt::format("p{}", i), i, "photo", i % 10 == 0));
  const auto chosen = choose_pictures(many);
  EXPECT_EQ(chosen.size(), 14u);
  EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
  for (std::size_t fav : {0u, 10u, 20u, 30u}) EXPECT_NE(std::find(chosen.begin(), chosen.end(), fav), chosen.end());
}

TEST(DayStoryParts, StopOfAPhoto) {
  // The two stops overlap from 150 to 200. At 160 both are open and latitude 52.0009 is 0.0001
  // from the second but 0.0009 from the first, so the nearer one wins; at 120 only the first has
  // begun. The answer counts from 1, matching the numbered list the agent gets.
  const std::vector<DayStop> stops = {{100, 200, 52.0, 13.0, 3}, {150, 300, 52.001, 13.0, 2}};
  EXPECT_EQ(stop_of(A("a", 160, "photo", false, 52.0009, 13.0), stops), 2u);
  EXPECT_EQ(stop_of(A("a", 120, "photo", false, 52.0009, 13.0), stops), 1u);
  // A photo without coordinates has no stop even when its time fits, and one taken at 400 is
  // outside both spans even though it stands on the first stop's spot.
  EXPECT_FALSE(stop_of(A("a", 160, "photo"), stops));
  EXPECT_FALSE(stop_of(A("a", 400, "photo", false, 52.0, 13.0), stops));
}

TEST(JournalCard, WhatTheCardShows) {
  UtcZone utc;
  EXPECT_FALSE(journal_day_card("2026-10-09", Json::object(), 2));
  EXPECT_FALSE(journal_day_card("not a day", Json{{"text", "x"}}, 0));
  const auto photo = journal_day_card("2026-10-09", Json{{"text", "We swam."}, {"photos", 1}}, 0);
  ASSERT_TRUE(photo);
  EXPECT_NE(photo->find("\"title\":\"Fri Oct 9\",\"subtitle\":\"Fri Oct 9 · 1 photo\""), std::string::npos) << *photo;
  const auto draft = journal_day_card(
      "2026-10-09",
      Json{{"draft", {{"title", "Lake"}, {"text", "I swam."}, {"at", 5}}},
           {"places", {"a", "b", "c", "d", "e"}}},
      0);
  ASSERT_TRUE(draft);
  EXPECT_NE(draft->find("\"body_label\":\"A draft from Dovrin: keep it or edit it in Diary\""), std::string::npos);
  // The badges stop at three places, while the count still says five.
  EXPECT_NE(draft->find("\"badges\":[\"a\",\"b\",\"c\"]"), std::string::npos) << *draft;
  EXPECT_NE(draft->find("5 places"), std::string::npos);
  EXPECT_TRUE(draft->starts_with("```card journal-day\n{\"title\":\"Lake\""));
  EXPECT_TRUE(draft->ends_with("}\n```"));
}

// Sets up an isolated home whose settings name the fake brain, and a photo source answered from
// the photos member. Tests change photos, settings or the environment before they call, so one
// set-up serves both the successes and the refusals.
class DayStoryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Json s = {{"hq_root", (h.tmp / "HQ").string()}, {"tamlix_root", ""}, {"theme", "system"}, {"brain", "viviro"},
              {"providers", {{"binaries", {{"viviro", kFake.string()}}}}}};
    test::write_file(h.data / "settings.json", s.dump());
    // Captures this and reads photos at call time, so a test that empties photos after SetUp
    // changes what the next call sees.
    source.photos_of_day = [this](const fs::path&, std::string_view) -> Result<DayPhotos> { return photos; };
    source.photo_image = [](std::string_view id, std::uint32_t side) -> Result<std::string> {
      if (id == "broken") return fail("no such picture");
      return fmt::format("jpeg of {} at {}", id, side);
    };
    photos.assets = {A("p1", kDay + 15 * 3600 + 5 * 60, "photo", true, 52.0, 13.0), A("broken", kDay + 16 * 3600, "video"),
                     A("p3", kDay + 17 * 3600, "video")};
    photos.stops = {{kDay + 15 * 3600, kDay + 15 * 3600 + 600, 52.0, 13.0, 1}};
  }
  void install_diary() {
    apps::Installed app;
    app.id = std::string(curiosity::DIARY_APP_ID);
    app.name = "Diary";
    app.version = "1.0.0";
    app.kind = "app";
    fs::create_directories(apps::app_build_dir(h.data, app));
    ASSERT_TRUE(apps::write_installed_apps(h.data, {app}));
    // The journal refuses to read photos without this grant; JournalRefusals overwrites it with an
    // empty object to get that refusal.
    test::write_file(apps::app_data_path(h.data, app.id) / "grants.json", R"({"photos": true})");
  }
  void storage(const Json& value) {
    test::write_file(apps::app_data_path(h.data, std::string(curiosity::DIARY_APP_ID)) / "storage.json", value.dump());
  }
  Json stored(const std::string& day) {
    // Days are stored under "day:" plus the date. A date that was not stored comes back as null,
    // since operator[] on a non-const object adds the missing key.
    return Json::parse(test::read_all(apps::app_data_path(h.data, std::string(curiosity::DIARY_APP_ID)) /
                                      "storage.json"))["day:" + day];
  }
  Json log() { return Json::parse(test::read_all(h.tmp / "viviro-log.json")); }

  UtcZone utc;
  test::IsolatedHome h;
  // Takes its path from h, so it must be declared after it: members are built in the order
  // written.
  test::ScopedEnv log_env{"FAKE_VIVIRO_LOG", (h.tmp.path() / "viviro-log.json").string()};
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", "TITLE: The lake day\nPLACES:\n1. Lake shore\nENTRY:\nI swam at three.\n"};
  DayPhotos photos;
  PhotoSource source;
};

TEST_F(DayStoryRun, TheAgentGetsTheDayAndItsPictures) {
  // Asks for 10 words; the text sent to the agent says about 60, so a length this small is raised.
  auto story = day_story_log(h.data, "2026-10-09", false, "cold water", 10, source);
  ASSERT_TRUE(story) << story.error();
  EXPECT_EQ(story->title, "The lake day");
  EXPECT_EQ(story->text, "I swam at three.");
  EXPECT_EQ(story->places, std::vector<std::string>{"Lake shore"});
  EXPECT_EQ(story->photos, 3u);
  EXPECT_EQ(story->seen, 2u);

  const Json run = log();
  const auto args = run["args"].get<std::vector<std::string>>();
  const std::vector<std::string> head = {"-p", "--restricted", "--safe-mode", "--strict-mcp-config", "--tools", "",
                                         "--no-session-persistence", "--input-format", "stream-json", "--output-format",
                                         "stream-json", "--verbose", "--model", "sonnet", "--system-prompt"};
  // Settles the length before std::equal walks args, which would otherwise run past the end of a
  // shorter list. The one extra argument is the system prompt.
  ASSERT_EQ(args.size(), head.size() + 1);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), args.begin()));
  EXPECT_EQ(args.back(), day_system_prompt());
  EXPECT_EQ(run["cwd"], (h.data / "day-story").string());
  EXPECT_TRUE(run["env"]["PATH"].get<std::string>().starts_with(kFake.parent_path().string() + ":"));
  const std::string stdin_text = run["stdin"];
  ASSERT_TRUE(stdin_text.ends_with("}\n"));
  const Json line = Json::parse(stdin_text);
  const Json& content = line["message"]["content"];
  // One opening text, then a caption and an image for each of the two readable pictures: 1 + 2 × 2
  // = 5. The broken one leaves neither.
  ASSERT_EQ(content.size(), 5u);
  const std::string text = content[0]["text"];
  EXPECT_TRUE(text.starts_with("The day: Fri Oct 9, 2026.\n3 photos that day (2 of them videos).\nFirst at 3:05 PM, "
                               "last at 5 PM.\n"))
      << text;
  EXPECT_NE(text.find("1. 3 PM – 3:10 PM, at 52.0000, 13.0000, 1 photo\n"), std::string::npos) << text;
  EXPECT_NE(text.find("cold water"), std::string::npos);
  EXPECT_NE(text.find("\n3 of the photos follow"), std::string::npos);
  EXPECT_NE(text.find("about 60 words"), std::string::npos);
  EXPECT_EQ(content[1]["text"], "Photo at 3:05 PM, at stop 1, a favourite:");
  // The base64 of the text photo_image made up for p1, so the source's bytes go out unchanged.
  EXPECT_EQ(content[2]["source"]["data"], "anBlZyBvZiBwMSBhdCA1MTI=");
  EXPECT_EQ(content[3]["text"], "Photo at 5 PM (a video's first frame):");
}

TEST_F(DayStoryRun, RefusalsBeforeAnyRun) {
  EXPECT_EQ(day_story_log(h.data, "9 October", false, "", 100, source).error(), "a day like 2026-10-09");
  photos = {};
  // Notes made of spaces count as none, and with no photos either there is nothing to write from.
  // The next call has real notes, so it gets past this check and meets the one on the brain, where
  // " Codex " is trimmed and lowercased.
  EXPECT_EQ(day_story_log(h.data, "2026-10-09", false, "  ", 100, source).error(),
            "there are no photos from that day, so its page stays blank");
  test::write_file(h.data / "settings.json",
                   R"({"hq_root": "", "tamlix_root": "", "theme": "system", "brain": " Codex "})");
  EXPECT_EQ(day_story_log(h.data, "2026-10-09", false, "notes", 100, source).error(),
            "Dovrin writes days on the Viviro brain for now, and yours is codex (Settings → Brain)");
  EXPECT_FALSE(fs::exists(h.tmp / "viviro-log.json"));
}

TEST_F(DayStoryRun, AnAnswerOutOfShape) {
  test::ScopedEnv plain{"FAKE_VIVIRO_ANSWER", "Here is your day!"};
  EXPECT_EQ(day_story_log(h.data, "2026-10-09", false, "", 100, source).error(),
            "Dovrin's answer wasn't in the shape asked; try again");
}

TEST_F(DayStoryRun, JournalWritesDirectlyAtLevelThree) {
  install_diary();
  storage({{"settings", {{"level", 3}, {"words", 200}}}});
  auto answer = journal_call(h.data, "2026-10-09", source);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->note, "");
  const Json day = stored("2026-10-09");
  EXPECT_EQ(day["by"], "dovrin");
  // At level 3 a day without text of its own takes the story as its text, so nothing is left
  // waiting as a draft.
  EXPECT_TRUE(day["draft"].is_null());
  EXPECT_EQ(day["photos"], 3);
  ASSERT_TRUE(answer->card);
  EXPECT_NE(answer->card->find("\"body_label\":\"Written by Dovrin\""), std::string::npos) << *answer->card;
  EXPECT_NE(answer->card->find("\"subtitle\":\"Fri Oct 9 · 3 photos · 1 place\""), std::string::npos) << *answer->card;

  // Asked again without a rewrite: the stored entry, no run.
  fs::remove(h.tmp / "viviro-log.json");
  auto again = journal_call(h.data, Json{{"date", "2026-10-09"}}, source);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->card);
  EXPECT_FALSE(fs::exists(h.tmp / "viviro-log.json"));
}

TEST_F(DayStoryRun, HisOwnTextIsNeverOverwritten) {
  install_diary();
  storage({{"settings", {{"level", 3}}},
           {"day:2026-10-09", {{"title", "Mine"}, {"text", "I wrote this."}, {"notes", "lake"}, {"extra", 1}}}});
  // Level 3 and rewrite are both set, yet text already on the page wins: the story goes to draft,
  // and the unrelated field extra survives the write.
  auto answer = journal_call(h.data, Json{{"date", "2026-10-09"}, {"rewrite", true}}, source);
  ASSERT_TRUE(answer) << answer.error();
  const Json day = stored("2026-10-09");
  EXPECT_EQ(day["text"], "I wrote this.");
  EXPECT_EQ(day["title"], "Mine");
  EXPECT_EQ(day["extra"], 1);
  EXPECT_EQ(day["draft"]["text"], "I swam at three.");
  EXPECT_NE(answer->note.find("draft"), std::string::npos);
  EXPECT_NE(answer->card->find("\"body_label\":\"Diary\""), std::string::npos) << *answer->card;
}

TEST_F(DayStoryRun, JournalRefusals) {
  EXPECT_EQ(journal_call(h.data, "2026-10-09", source).error(), "Diary isn't installed, so nothing was written");
  install_diary();
  EXPECT_EQ(journal_call(h.data, "9 October", source).error(), "the journal needs a day like 2026-10-09, not “9 October”");
  test::write_file(apps::app_data_path(h.data, std::string(curiosity::DIARY_APP_ID)) / "grants.json", "{}");
  EXPECT_EQ(journal_call(h.data, "2026-10-09", source).error(), "Diary can't read your photos yet: open it and press Connect");
}

// An app's write of a day reads the owner's own pictures folder: the tagged
// photos go to the agent as small JPEGs with their stop, the screenshot only
// in the count.
TEST(DayStoryOfThePicturesFolder, TaggedPhotosReachTheAgentAndTheAppGetsTheStory) {
  test::PhotoLibrary lib("UTC");
  Json settings = {{"hq_root", ""}, {"tamlix_root", ""}, {"theme", "system"}, {"brain", "viviro"},
                   {"providers", {{"binaries", {{"viviro", kFake.string()}}}}}};
  test::write_file(lib.home.data / "settings.json", settings.dump());
  test::ScopedEnv log_env{"FAKE_VIVIRO_LOG", (lib.home.tmp.path() / "viviro-log.json").string()};
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", "TITLE: By the water\nPLACES:\n1. The quay\nENTRY:\nI walked.\n"};
  const std::vector<std::string> place = {"-GPSLatitude=52", "-GPSLatitudeRef=N", "-GPSLongitude=13", "-GPSLongitudeRef=E"};
  auto tags = [&](const char* when) {
    std::vector<std::string> t = place;
    t.push_back(std::string("-DateTimeOriginal=2026:10:09 ") + when);
    return t;
  };
  lib.photo("2026/quay.jpg", tags("15:05:00"));
  lib.photo("2026/boats.jpg", tags("15:10:00"));
  lib.photo("Screenshot from 2026-10-09.png", {});
  // The screenshot carries no tags, so its file time is used: 20:00 UTC gives the "last at 8 PM"
  // below.
  test::set_mtime(lib.pictures / "Screenshot from 2026-10-09.png", kDay + 20 * 3600);

  auto story = write_day_story(lib.home.data, "2026-10-09", false, "", 100);
  ASSERT_TRUE(story) << story.error();
  EXPECT_EQ(*story, Json::parse(R"({"date":"2026-10-09","title":"By the water","text":"I walked.","places":["The quay"],)"
                                R"("prompts":[],"photos":3,"seen":2})"));
  const Json run = Json::parse(test::read_all(lib.home.tmp / "viviro-log.json"));
  const Json line = Json::parse(run["stdin"].get<std::string>());
  const Json& content = line["message"]["content"];
  ASSERT_EQ(content.size(), 5u) << content.dump().substr(0, 2000);
  const std::string text = content[0]["text"];
  EXPECT_NE(text.find("3 photos that day.\nFirst at 3:05 PM, last at 8 PM.\n"), std::string::npos) << text;
  // Both photos share one place and are five minutes apart, so they form a single stop from the
  // first time to the last.
  EXPECT_NE(text.find("1. 3:05 PM – 3:10 PM, at 52.0000, 13.0000, 2 photos\n"), std::string::npos) << text;
  EXPECT_EQ(content[1]["text"], "Photo at 3:05 PM, at stop 1:");
  EXPECT_EQ(content[3]["text"], "Photo at 3:10 PM, at stop 1:");
  for (int i : {2, 4}) {
    EXPECT_EQ(content[i]["source"]["media_type"], "image/jpeg");
    // Base64 of a JPEG's opening bytes FF D8 FF, which shows that real image data was sent.
    EXPECT_TRUE(content[i]["source"]["data"].get<std::string>().starts_with("/9j/")) << i;
  }
}

}  // namespace
}  // namespace tamlix::day_story
