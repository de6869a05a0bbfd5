/*
 * Follows digests from the text of a schedule to the message in the transcript. The first tests
 * pin parsing and the arithmetic of slots; the later ones write ROUTINES.md rows, call run_digests
 * at chosen times and look at the returned messages, the transcript and the slots kept in
 * digests.json. That record is what stops a second send, so several tests run twice over the same
 * folder. Time zone and personality are set beforehand because slots and wording depend on them.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "context/personality.hpp"
#include "digest/delivery.hpp"
#include "apps/installed.hpp"
#include "apps/routines.hpp"
#include "curiosity/maker_apps.hpp"
#include "digest/schedule.hpp"
#include "calendar/news_gather.hpp"
#include "lists/transcript.hpp"
#include "support/news_sources.hpp"
#include "support/test_support.hpp"

namespace tamlix::digest {
namespace {

namespace fs = std::filesystem;

// Local time under a zone of the test's choosing, for the life of the object.
class Zone {
 public:
  // The member sets TZ before the body runs, so tzset picks up the new zone.
  explicit Zone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~Zone() { tzset(); }

 private:
  test::ScopedEnv env_;
};

// 2026-10-05 is a Monday.
constexpr std::int64_t kMonday = 20731 * 86400;

// Days count from Monday as 0, and an empty list means daily. The minute is counted from midnight,
// so 7:05 is 425. Case does not matter, and signed numbers such as "+9:+0" are read as 09:00. An
// hour of 24 or a minute of 60 is refused.
TEST(DigestSchedule, ReadsTheSchedules) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> days;
    int minute = 0;
  };
  const Case cases[] = {
      {"Every Day 7:05", true, {}, 7 * 60 + 5},
      {"tuesdays 18:00", true, {1}, 18 * 60},
      {"weekdays 07:30", true, {0, 1, 2, 3, 4}, 450},
      {"weekends +9:+0", true, {5, 6}, 540},
      {"Sunday 23:59", true, {6}, 1439},
      {"daily", false, {}},
      {"daily 24:00", false, {}},
      {"7:30", false, {}},
      {"someday 07:30", false, {}},
      {"daily 7:60", false, {}},
  };
  for (const auto& c : cases) {
    auto s = parse_schedule(c.text);
    // Fatal, because the lines below dereference the result when one was expected.
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (!s) continue;
    EXPECT_EQ(s->days, c.days) << c.text;
    EXPECT_EQ(s->minute_of_day, c.minute) << c.text;
  }
}

// A slot is due from its own second up to 14400 seconds (4 hours) after it, both ends included;
// one second later it is missed instead. The last argument is the slot already sent, and when it
// equals the current one the slot is neither due nor missed.
TEST(DigestSchedule, SlotsDueMissedAndNotToday) {
  Zone utc("UTC");
  const Schedule weekdays = *parse_schedule("weekdays 07:30");
  const std::int64_t slot = kMonday + 450 * 60;
  EXPECT_FALSE(slot_due(weekdays, slot - 1, std::nullopt).yes);
  EXPECT_TRUE(slot_due(weekdays, slot, std::nullopt).yes);
  EXPECT_TRUE(slot_due(weekdays, slot + 14400, std::nullopt).yes);
  EXPECT_FALSE(slot_due(weekdays, slot + 14401, std::nullopt).yes);
  EXPECT_TRUE(slot_missed(weekdays, slot + 14401, std::nullopt).yes);
  EXPECT_FALSE(slot_due(weekdays, slot + 60, slot).yes);
  EXPECT_FALSE(slot_missed(weekdays, slot + 14401, slot).yes);
  EXPECT_FALSE(slot_due(weekdays, slot + 5 * 86400, std::nullopt).yes);  // Saturday
  EXPECT_EQ(slot_clock(slot), "07:30");
}

// Adding 450 minutes to local midnight would be an hour off here: midnight is 05:00 UTC, which
// gives 12:30 UTC, or 08:30 on the wall clock. The slot has to come from the calendar time.
TEST(DigestSchedule, ADayWithAClockChangeKeepsItsWallClockSlot) {
  Zone ny("America/New_York");
  // 2026-03-08: clocks go forward at 02:00; 07:30 that day is 11:30 UTC.
  const std::int64_t change_day = 20520 * 86400;
  const Schedule daily = *parse_schedule("daily 07:30");
  const auto due = slot_due(daily, change_day + 11 * 3600 + 30 * 60, std::nullopt);
  EXPECT_TRUE(due.yes);
  EXPECT_EQ(due.slot, change_day + 11 * 3600 + 30 * 60);
  EXPECT_EQ(slot_clock(due.slot), "07:30");
  EXPECT_FALSE(slot_due(daily, change_day + 11 * 3600 + 29 * 60, std::nullopt).yes);
}

class DigestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The personality is cached outside the fixture and changes the wording, so it is set again
    // before every test.
    context::cache_personality("deadpan");
    fs::create_directories(h.data);
    fs::create_directories(hq);
  }
  void routines(const std::string& rows) { test::write_file(hq / "ROUTINES.md", "# Routines\n\n" + rows); }
  // A transcript that can't be read counts as empty, which lets a test check that nothing was
  // delivered.
  std::vector<core::Turn> lines() {
    return lists::read_transcript_lines(h.data / "transcript.jsonl", 50).value_or(std::vector<core::Turn>{});
  }
  std::vector<std::string> run(std::int64_t now) { return run_digests(h.data, hq, now, hooks); }

  test::IsolatedHome h;
  Zone utc{"UTC"};
  fs::path hq = h.tmp.path() / "HQ";
  // The hook records what was announced, to compare with what was sent and written.
  std::vector<core::Turn> announced;
  DigestHooks hooks{[this](const core::Turn& t) { announced.push_back(t); }, nullptr};
};

TEST_F(DigestRun, ARowSendsItsSlotOnceAcrossRestarts) {
  // The schedule's space is written as %20 inside the comment. The second row has no digest kind,
  // so it sends nothing although its time has come too.
  routines("- [ ] Morning <!-- routine:morning every:weekdays%2007:30 kind:digest -->\n"
           "- [ ] Agent work <!-- routine:other every:daily%2007:30 -->\n");
  const std::int64_t slot = kMonday + 450 * 60;
  EXPECT_TRUE(run(slot - 10).empty());
  // 6300 seconds is late enough for the apology but inside the 4 hour window.
  const auto sent = run(slot + 6300);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("morning. here's the overview. (a little late")) << sent[0];
  EXPECT_NE(sent[0].find("no recap yet."), std::string::npos);
  EXPECT_TRUE(run(slot + 6320).empty());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].role, "dovrin");
  EXPECT_EQ(announced.size(), 1u);
  const auto kept = nlohmann::json::parse(test::read_all(h.data / "digests.json"));
  // The record holds the slot's time, not the time of sending, so a late digest still matches its
  // slot on the next run.
  EXPECT_EQ(kept["last"]["morning"], slot);
}

// A file named digest-now. plus the routine's id asks for one send at once. It works even where
// the schedule can't be read, is removed after the send, and writes no slot, so the regular send
// is not used up. A paused row ignores its file and leaves it in place.
TEST_F(DigestRun, ATestFireSendsAtOnceAndLeavesTheRecord) {
  routines("- [ ] Morning <!-- routine:morning every:sometimes kind:digest -->\n"
           "- [ ] Held <!-- routine:held every:daily%2007:30 kind:digest state:paused -->\n");
  test::write_file(h.data / "digest-now.morning", "");
  test::write_file(h.data / "digest-now.held", "");
  const auto sent = run(kMonday + 3600);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("a little late"), std::string::npos);
  EXPECT_FALSE(fs::exists(h.data / "digest-now.morning"));
  EXPECT_TRUE(fs::exists(h.data / "digest-now.held"));
  EXPECT_FALSE(fs::exists(h.data / "digests.json"));
  // The schedule that does not read never sends by itself.
  EXPECT_TRUE(run(kMonday + 8 * 3600).empty());
}

// Slots are recorded per routine id, so one row's send does not hide another at the same time.
TEST_F(DigestRun, TwoRowsOfOneSlotBothSendInFileOrder) {
  routines("- [ ] A <!-- routine:a every:daily%2007:30 kind:digest -->\n"
           "- [ ] B <!-- routine:b every:daily%2007:30 kind:digest -->\n");
  EXPECT_EQ(run(kMonday + 450 * 60 + 5).size(), 2u);
  EXPECT_EQ(lines().size(), 2u);
}

// Without a kept slot the same digest would be due again on the next run, so a failed record has
// to stop the send and the transcript line.
TEST_F(DigestRun, NothingIsSentWhenTheRecordCannotBeKept) {
  routines("- [ ] A <!-- routine:a every:daily%2007:30 kind:digest -->\n");
  fs::create_directories(h.data / "digests.json");  // a folder where the record goes
  EXPECT_TRUE(run(kMonday + 450 * 60 + 5).empty());
  EXPECT_TRUE(lines().empty());
}

// At 08:00:30 the 07:30 row would be due as well, yet one message goes out, under the app
// routine's key. The row leaves no record of its own.
TEST_F(DigestRun, TheMorningReviewRoutineStandsInForARowAndSendsItsCard) {
  routines("- [ ] Morning <!-- routine:morning every:daily%2007:30 kind:digest -->\n");
  auto kept = apps::set_app_routine(h.data, "tamlix", "review", "08:00", std::string("weekdays"));
  ASSERT_TRUE(kept) << kept.error();
  const std::int64_t slot = kMonday + 8 * 3600;
  const auto sent = run(slot + 30);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("morning. here's your review.\n\n```card morning\n")) << sent[0];
  EXPECT_TRUE(run(slot + 60).empty());
  const auto record = nlohmann::json::parse(test::read_all(h.data / "digests.json"));
  EXPECT_EQ(record["last"]["app:tamlix/review"], slot);
  EXPECT_FALSE(record["last"].contains("morning"));
}

// The personality is read at delivery, so the same text gives two different lines: upbeat rewrites
// the opening and deadpan leaves it as it was.
TEST(DigestDelivery, StyledInHerPersonality) {
  test::TempDir data;
  context::cache_personality("upbeat");
  deliver_digest(data.path(), "morning. here's the overview.", {});
  context::cache_personality("deadpan");
  deliver_digest(data.path(), "morning. here's the overview.", {});
  auto lines = lists::read_transcript_lines(data.path() / "transcript.jsonl", 10);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_TRUE((*lines)[0].text.starts_with("Good morning! Here's the overview.")) << (*lines)[0].text;
  EXPECT_EQ((*lines)[1].text, "morning. here's the overview.");
}

TEST(DigestNews, Messages) {
  // With no story at all the silent sources are not named one by one, and a missing place becomes
  // "your area". The edition's line still closes the message.
  NewsFacts nothing{"Monday, October 5", std::nullopt, {}, {}, false, {}, {"bbc", "npr"}, "the edition: News/x.html"};
  EXPECT_EQ(news_message(nothing, 0),
            "morning news, monday, october 5. the world first, then your area.\n\nnothing came back this morning: no "
            "network, or every source is down. i'll try again tomorrow.\n\nthe edition: News/x.html");
  // The first wire story becomes the bold lead and the rest a list. The place keeps its capital in
  // the opening but is lower case before the local story.
  NewsFacts wires{"Monday", "Berlin", {}, {"Wire one", "Wire two"}, false, {"Local thing"}, {"world"}, std::nullopt};
  EXPECT_EQ(news_message(wires, 601),
            "morning news, monday. the world first, then Berlin. (a little late: the computer wasn't awake at the "
            "time.)\n\n**Wire one**\n\n- Wire two\n\nberlin: Local thing\n\n(no answer from world.)");
}

// A news row on loopback sources: the edition is written and the message
// tells its stories and links it; with every source down, the last edition.
TEST(DigestNewsRow, SendsTheDaysEditionOrSaysNothingCameBack) {
  test::IsolatedHome home;
  Zone utc{"UTC"};
  context::cache_personality("deadpan");
  const std::int64_t now = 1791540000;  // Friday 2026-10-09, 10:00
  const std::string row = "# Routines\n\n- [ ] Paper <!-- routine:paper every:daily%2007:00 kind:digest view:news -->\n";
  const std::string opening = "morning news, friday 9 october 2026. the world first, then Town.";
  {
    test::NewsSources s;
    ASSERT_TRUE(s.server->started());
    // The edition draws on the portal pages of its own UTC day and the day before, so both
    // addresses are served.
    const std::int64_t day = calendar::edition_dates(now, 0).utc_day;
    const auto portal = [](const std::string& items) {
      return nlohmann::json{{"parse", {{"text", R"(<div class="current-events-content"><div class="current-events-content-heading">Politics</div><ul>)" +
                                                    items + "</ul></div>"}}}}
          .dump();
    };
    const auto rss = [](const std::string& title) { return "<rss><channel><item><title>" + title + "</title></item></channel></rss>"; };
    // Sources not served here end up in the message's list of those with no answer. GDELT is in
    // that list too, although it replies, because its article list is empty.
    s.serve(calendar::wiki_current_events_url(day), portal("<li>Vote in Kenya.</li>"));
    s.serve(calendar::wiki_current_events_url(day - 1), portal("<li>Older story.</li>"));
    s.serve(calendar::feed_url(calendar::NEWS_FEEDS[0]), rss("Wire one"));
    s.serve(calendar::feed_url(calendar::NEWS_FEEDS[2]), rss("Wire three"));
    // The paper's name after the dash is cut from the headline, which leaves "Bridge reopens".
    s.serve(calendar::local_news_url("Town"), rss("Bridge reopens - Town Gazette"));
    s.serve(calendar::gdelt_url(), R"({"articles": []})");
    test::write_file(s.hq / "ROUTINES.md", row);
    std::vector<core::Turn> announced;
    // The slot was at 07:00, so at 10:00 the row is 10800 seconds late and still inside the
    // window.
    const auto sent = run_digests(s.data, s.hq, now, {[&](const core::Turn& t) { announced.push_back(t); }, nullptr});
    const fs::path paper = s.hq / "News" / "2026-10-09.html";
    ASSERT_EQ(sent.size(), 1u);
    // Today's portal story leads, then yesterday's, then the feeds in their order.
    EXPECT_EQ(sent[0], opening + " (a little late: the computer wasn't awake at the time.)\n\n**Vote in Kenya.**\n\n"
                                 "- Older story.\n- Wire one\n- Wire three\n\ntown: Bridge reopens\n\ntoday's edition: `" +
                           paper.string() + "`\n\n(no answer from BBC World, France 24, Guardian, GDELT.)");
    EXPECT_NE(test::read_all(paper).find("Vote in Kenya."), std::string::npos);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].role, "dovrin");
    EXPECT_EQ(announced[0].text, sent[0]);
    // Sent once: the next tick finds the slot recorded and fetches nothing more.
    const std::size_t asked = s.requests().size();
    EXPECT_TRUE(run_digests(s.data, s.hq, now + 20, {}).empty());
    EXPECT_EQ(s.requests().size(), asked);
  }
  {
    test::NewsSources s;
    // Stops the server, so no source can answer.
    s.server.reset();
    test::write_file(s.hq / "ROUTINES.md", row);
    test::write_file(s.hq / "News" / "2026-10-07.html", "old");
    // A send asked for by file has no lateness, so the message lacks the apology although the slot
    // was three hours ago.
    test::write_file(s.data / "digest-now.paper", "");
    const auto sent = run_digests(s.data, s.hq, now, {});
    ASSERT_EQ(sent.size(), 1u);
    // The edition of two days before is linked as the last one, and no file is made for today.
    EXPECT_EQ(sent[0], opening + "\n\nnothing came back this morning: no network, or every source is down. i'll try again "
                                 "tomorrow.\n\nnothing new came back for today's file; the last edition: `" +
                           (s.hq / "News" / "2026-10-07.html").string() + "`");
    EXPECT_FALSE(fs::exists(s.hq / "News" / "2026-10-09.html"));
  }
}

// The news app's own morning routine stands in for the row: its message
// names the app and links the edition written for it.
TEST(DigestNewsRow, TheNewsAppsRoutineStandsInAndLinksTheEdition) {
  test::IsolatedHome home;
  Zone utc{"UTC"};
  context::cache_personality("deadpan");
  test::NewsSources s;
  ASSERT_TRUE(s.server->started());
  const std::int64_t now = 1791540000;  // Friday 2026-10-09, 10:00
  s.serve(calendar::feed_url(calendar::NEWS_FEEDS[1]), "<rss><channel><item><title>Wire two</title></item></channel></rss>");
  s.serve(calendar::gdelt_url(), R"({"articles": []})");
  apps::Installed app;
  // The app takes the id the program knows the news app by; its name, Paper, is what the message
  // shows.
  app.id = std::string(curiosity::NEWS_APP_ID);
  app.name = "Paper";
  app.version = "1.0.0";
  app.kind = "app";
  ASSERT_TRUE(apps::write_installed_apps(s.data, {app}));
  // The manifest goes into the build folder of this same record and declares the routine, with the
  // id "morning" that is scheduled below.
  test::write_file(apps::app_build_dir(s.data, app) / "manifest.json",
                   nlohmann::json{{"web", {{"routines", {{{"id", "morning"}, {"title", "The morning paper"}, {"does", "open"},
                                                          {"path", "app/index.html"}}}}}}}
                       .dump());
  // 09:55 is five minutes before now, which gives the slot now - 300 and no word about being late.
  auto kept = apps::set_app_routine(s.data, app.id, "morning", "09:55", std::string("daily"));
  ASSERT_TRUE(kept) << kept.error();
  test::write_file(s.hq / "ROUTINES.md",
                   "# Routines\n\n- [ ] Paper <!-- routine:paper every:daily%2007:00 kind:digest view:news -->\n");
  const auto sent = run_digests(s.data, s.hq, now, {});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "Paper: The morning paper is here. It's open in the drawer; tap Paper to open it on your phone.\n\n"
                     "today's edition: `" + (s.hq / "News" / "2026-10-09.html").string() + "`");
  const auto record = nlohmann::json::parse(test::read_all(s.data / "digests.json"));
  // A single entry shows that the 07:00 row, also within its window, was neither sent nor
  // recorded.
  EXPECT_EQ(record["last"].size(), 1u);
  EXPECT_EQ(record["last"]["app:" + app.id + "/morning"], now - 300);
}

}  // namespace
}  // namespace tamlix::digest
