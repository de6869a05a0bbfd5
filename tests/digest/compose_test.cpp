/*
 * Checks the morning message put together from HQ's files, the run records and the weather cache,
 * both as plain words and with a JSON card. Tests write those files first and then call
 * compose_card with a fixed time, so dates and ages in the result can be foretold. The weather and
 * text helpers are also tested directly.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calendar/weather.hpp"
#include "core/text.hpp"
#include "digest/compose.hpp"
#include "support/test_support.hpp"

namespace tamlix::digest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Day 20731 after the epoch is 2026-10-05; the time is 08:00 UTC.
constexpr std::int64_t kNow = 20731 * 86400 + 8 * 3600;

// Cuts the JSON out of the card's fence. The opening mark is 16 characters with its newline, and
// the body ends at the newline before the closing backticks. EXPECT is used because a fatal ASSERT
// can't stand in a function that returns a value.
Json card_of(const std::string& message) {
  const std::size_t start = message.find("```card morning\n");
  EXPECT_NE(start, std::string::npos) << message;
  const std::size_t body = start + 16;
  return Json::parse(message.substr(body, message.find("\n```", body) - body));
}

// hq is derived from h's temp folder, so h has to be declared first.
class Compose : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(hq); }
  test::IsolatedHome h;
  fs::path hq = h.tmp.path() / "HQ";
};

TEST_F(Compose, WordsWithoutAnyHqFiles) {
  const std::string words = compose_card(h.data, hq, kNow, 0, 0, false);
  EXPECT_EQ(words,
            "morning. here's the overview.\n\nno recap yet.\n\n- **working on:** nothing running right now\n- "
            "**queue:** empty\n- **decisions:** none waiting on you\n- **action items:** none open");
}

// The record carries this test's own pid, which is sure to be alive, and a start time from the
// real clock, not from kNow.
TEST_F(Compose, HqsOwnTeamAtWorkIsHers) {
  // A run of the program's own on HQ, still alive, is HQ's team (named "HQ" in its files) at work.
  test::write_file(h.data / "drain" / "r1" / "meta.json",
                   fmt::format(R"({{"id":"r1","pid":{},"started":{},"hq_root":"{}","text":"answer him","model":"viviro"}})",
                               ::getpid(), core::unix_now_secs() - 60, hq.string()));
  const std::string words = compose_card(h.data, hq, kNow, 0, 0, false);
  EXPECT_NE(words.find("- **working on:** Dovrin (1)\n"), std::string::npos) << words;
}

// Nine open items and a ticked one show the limits: the card lists 8 items and 4 checks, while the
// count stays at 9. The bold paragraph is passed over for the recap's lead, and a recap written 8
// hours before kNow counts as fresh.
TEST_F(Compose, TheCardCarriesCountsChecksAndLines) {
  std::string todo = "# TODO\n";
  for (int i = 1; i <= 9; ++i) todo += fmt::format("- [ ] item {}\n", i);
  todo += "- [x] done one\n";
  test::write_file(hq / "TODO.md", todo);
  test::write_file(hq / "RECAP.md", fmt::format("Written: {}\nTitle: A calm night\n\n**Bold lead.**\n\nThe builds all "
                                                "passed overnight.\n",
                                                "2026-10-05T00:00:00Z"));
  calendar::WeatherReading w;
  w.temp = 21;
  w.unit = "C";
  w.code = 0;
  w.description = "clear";
  w.wind_unit = "km/h";
  w.lat = 52.5;
  w.lon = 13.4;
  w.place = "Berlin";
  w.fetched_unix = kNow - 600;
  ASSERT_TRUE(calendar::write_weather_cache(h.data, w));

  // 901 seconds late brings in the apology, and the last argument asks for the card.
  const std::string message = compose_card(h.data, hq, kNow, 0, 901, true);
  EXPECT_TRUE(message.starts_with("morning. here's your review. (a little late: the computer wasn't awake at the "
                                  "time.)\n\n```card morning\n"));
  const Json card = card_of(message);
  EXPECT_EQ(card["date"], "2026-10-05");
  EXPECT_EQ(card["action_items"].size(), 8u);
  EXPECT_EQ(card["action_items_count"], 9);
  // With no decision waiting the key is absent, not zero.
  EXPECT_FALSE(card.contains("decisions_count"));
  EXPECT_EQ(card["recap_title"], "A calm night");
  EXPECT_EQ(card["recap_lead"], "The builds all passed overnight.");
  EXPECT_TRUE(card["recap_fresh"]);
  EXPECT_EQ(card["subtitle"], "Good morning · a little late");
  ASSERT_EQ(card["checks"].size(), 4u);
  EXPECT_EQ(card["checks"][0], (Json{{"text", "item 1"}, {"done", false}}));
  ASSERT_EQ(card["lines"].size(), 3u);
  EXPECT_EQ(card["lines"][1], "A calm night");
  EXPECT_NE(card["lines"][2].get<std::string>().find("queue empty"), std::string::npos);
  EXPECT_EQ(card["weather"]["place"], "Berlin");
}

TEST_F(Compose, StaleWeatherWithTheNetworkDownIsLeftOut) {
  calendar::WeatherReading w;
  w.unit = "C";
  w.lat = 52.5;
  w.lon = 13.4;
  w.fetched_unix = kNow - 7 * 3600;
  ASSERT_TRUE(calendar::write_weather_cache(h.data, w));
  // Nothing is expected to answer at this address, so a refetch fails. A reading 7 hours old is
  // then dropped, while one 2 hours old is still used.
  test::ScopedEnv base{"TAMLIX_OPEN_METEO_BASE", "https://127.0.0.1:9"};
  EXPECT_FALSE(digest_weather(h.data, kNow));
  w.fetched_unix = kNow - 2 * 3600;
  ASSERT_TRUE(calendar::write_weather_cache(h.data, w));
  ASSERT_TRUE(digest_weather(h.data, kNow));
}

TEST(ComposeHelpers, OpenQuestionsAndSqueezing) {
  // Status and text are paired by position, so "old" goes with "done" and is left out. The
  // question is kept without the explanation after it.
  EXPECT_EQ(open_decision_questions({"open", "done", "open"}, {"Ship it? Why it matters: users wait", "old", "Rename?"}),
            (std::vector<std::string>{"Ship it?", "Rename?"}));
  EXPECT_EQ(squeeze_and_shorten("a   b\n\nc", 10), "a b c");
  EXPECT_EQ(first_eight_squeezed(std::vector<std::string>(9, "x")).size(), 8u);
}

}  // namespace
}  // namespace tamlix::digest
