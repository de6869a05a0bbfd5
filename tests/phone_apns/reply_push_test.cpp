/*
 * Follows a new reply from the moment it is written to the push that announces it: how long to
 * wait, what title a report gets, whether it is still unread after the wait, and which phones hear
 * of it. The fixture builds a data folder with a transcript and a read mark, and a ReplyPushWorld
 * supplies presence, clock and sleep, so a wait of 45 seconds passes at once. PUSHED_UNREAD,
 * PHONE_LAST_USED, BADGE_DIRTY and the token cache are shared by the process and must be reset
 * before each test. The last tests cover the unread count and the answers of the push test by
 * themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/p256.hpp"
#include "core/run_records.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "phone_apns/phone_apns.hpp"
#include "phone_apns/reply_push.hpp"
#include "phone_push/web_push.hpp"
#include "support/push_service.hpp"
#include "support/test_support.hpp"
#include "timers/timer_store.hpp"

namespace tamlix::phone_apns {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(ReplyPushWait, TheWaitFollowsWhereTheOwnerIs) {
  const std::int64_t now = 1'000'000;
  // Presence holds whether the computer is locked and its idle seconds, if known. phone_used is a
  // Unix time, with 0 standing for a phone that was not used.
  struct Case {
    std::string what;
    Presence presence;
    std::int64_t phone_used;
    std::int64_t wait;
  };
  // A locked computer gives 2 s. So does a phone used within the last 45 s and more recently than
  // the computer: idle 5.5 s against 5 s picks the phone, while a tie at 5.0 s goes to the
  // computer. Otherwise an idle time that is unknown or at least 120 s gives 5 s, and someone at
  // the computer gets 45 s to read the reply there. A phone stamp ahead of the clock counts as
  // just used.
  for (const Case& c : std::vector<Case>{
           {"locked", {true, 1.0}, 0, 2},
           {"locked, phone used", {true, 1.0}, now - 3, 2},
           {"no idle time, phone not used", {false, std::nullopt}, 0, 5},
           {"away 3 minutes", {false, 180.0}, 0, 5},
           {"away 120 s exactly", {false, 120.0}, 0, 5},
           {"away, phone used 45 s ago", {false, 300.0}, now - 45, 2},
           {"away, phone used 46 s ago", {false, 300.0}, now - 46, 5},
           {"typed 10 s ago, phone 30 s ago", {false, 10.0}, now - 30, 45},
           {"typed 10 s ago, phone 5 s ago", {false, 10.0}, now - 5, 2},
           {"typed 5.5 s ago, phone 5 s ago", {false, 5.5}, now - 5, 2},
           {"typed 5.0 s ago, phone 5 s ago", {false, 5.0}, now - 5, 45},
           {"phone stamp ahead of the clock", {false, 3.0}, now + 10, 2},
       })
    EXPECT_EQ(choose_wait(c.presence, c.phone_used, now), c.wait) << c.what;
}

// The title of a reply that announces a report, found by the reply's own
// report or by its turn's run record; anything else has none.
TEST(PushEventText, AReportReplyIsTitledByItsTeamAndWhetherItNeedsHim) {
  test::TempDir tmp;
  const fs::path data = tmp.path() / "data", hq = tmp.path() / "HQ", reports = hq / "Log" / "Reports";
  // The report folder is found through hq_root in the settings, so this has to be written before a
  // title can be looked up.
  test::write_file(data / "settings.json",
                   Json{{"hq_root", hq.string()}, {"tamlix_root", (tmp.path() / "Code").string()}, {"theme", "system"}}.dump());
  // Writes a report in its full form, with the reply between the "## Reply" heading and the
  // closing rule, so a NEEDS OWNER line has to be found inside a real report layout.
  auto report = [&](const std::string& name, const std::string& reply) {
    test::write_file(reports / name, "# A team — 2026-01-31 09:00\n\n## Brief\n\nRequest: notes\n\n## Reply\n\n" + reply +
                                         "\n\n---\nSession: s | Model: m | Cost: $0 | Engine: e | Task: t\n");
  };
  report("20260131-0900-Web-notes.md", "The notes are written.");
  report("20260131-1000-Web-ship.md", "Ready to ship.\n\nNEEDS OWNER: Click Publish on the store page");
  report("20260131-1100-HQ-mine.md", "I tidied the board.");
  report("20260131-1200-HQ-ask.md", "The board is tidy.\n\nNEEDS OWNER: Decide which of the two plans to keep");
  // Holds the needs-owner mark on purpose: if a path outside the report folder were accepted, the
  // case would get a title and fail.
  test::write_file(tmp.path() / "elsewhere.md", "NEEDS OWNER: anything");
  // Ties turn 42 to the Web notes report. A reply that has no report path of its own can then be
  // titled through its turn id.
  core::RunMeta run;
  run.run_id = "1760000000-1";
  run.turn_id = 42;
  run.report = "Log/Reports/20260131-0900-Web-notes.md";
  test::write_file(data / "runs" / run.run_id / "meta.json", core::json::write_compact(run).value());

  // Replaces the real naming of teams. The title drops "the" and starts with a capital, giving
  // "Website agent". For HQ the answer is "me", and the title then leaves the name out.
  const auto named = [](std::string_view team, std::string_view, const fs::path&) {
    return std::string(team == "HQ" ? "me" : "the website agent");
  };
  // A report may be given as a bare file name, as a path below the HQ folder or as an absolute
  // path. An empty title means the reply is not announced as a report, which is also the result
  // for a missing file or one outside the report folder.
  struct Case {
    std::optional<std::string> report_path;
    std::optional<std::uint64_t> turn_id;
    std::optional<std::string> title;
  } cases[] = {
      {"20260131-0900-Web-notes.md", std::nullopt, "Done · Website agent"},
      {"Log/Reports/20260131-1000-Web-ship.md", std::nullopt, "Website agent is back · needs you"},
      {(reports / "20260131-1100-HQ-mine.md").string(), std::nullopt, "Done"},
      {"20260131-1200-HQ-ask.md", std::nullopt, "Back · needs you"},
      {std::nullopt, 42, "Done · Website agent"},  // through the turn's run record
      {std::nullopt, 7, std::nullopt},             // no run of that turn
      {std::nullopt, std::nullopt, std::nullopt},
      {"20260131-0000-Web-gone.md", std::nullopt, std::nullopt},
      {(tmp.path() / "elsewhere.md").string(), std::nullopt, std::nullopt},  // not one of HQ's reports
      {"../../elsewhere.md", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    core::Turn reply;
    reply.id = "t1";
    reply.role = "dovrin";
    reply.text = "back";
    reply.report_path = c.report_path;
    reply.turn_id = c.turn_id;
    EXPECT_EQ(push_event_text(data, reply, named), c.title) << c.report_path.value_or("-") << " " << c.turn_id.value_or(0);
  }
}

// A data folder with a link, a Web Push subscriber, an iPhone, a transcript and a read mark.
class ReplyPush : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path data = tmp.path() / "data";
  test::PushService services{tmp.path(), {"fcm.googleapis.com", "api.push.apple.com"}};
  // The subscriber's private key and secret are kept by the test, because web_payload needs them
  // to decrypt what was sent.
  core::P256Secret page_key = *core::new_p256_key();
  std::string page_auth = *core::random_bytes(16);
  // Starts 100 s in the past and moves on by one for each line, so the transcript is in order and
  // its stamps do not run ahead of the real clock.
  std::int64_t ts = core::unix_now_secs() - 100;
  int lines = 0;

  // Ends with a reply that is marked as read, so each test starts at zero unread and every further
  // line of hers adds one. The mark must come after say, which returns the id it needs.
  void SetUp() override {
    PUSHED_UNREAD.store(0);
    PHONE_LAST_USED.store(0);
    BADGE_DIRTY.store(false);
    dispatch::clear_apns_token_cache();
    services.answer({{{"path", "/3/device/"}, {"status", 200}}});
    configure(true, true, true);
    say("owner", "hello");
    mark_read(say("dovrin", "hi"));
  }
  // Writes a complete new config with fresh keys each time, so a phone left out by a false flag is
  // gone and not merely switched off. The page key stays the same, and payloads can be opened
  // after any number of calls.
  void configure(bool enabled, bool web, bool iphone) {
    dispatch::PhoneConfig config;
    config.enabled = enabled;
    config.token = "link";
    if (web) {
      config.vapid = core::base64url_encode(core::new_p256_key()->view());
      config.push.push_back(core::json::to_value(phone_push::PushSub{
          "https://fcm.googleapis.com/fcm/send/x", core::base64url_encode(core::p256_public_of(page_key)),
          core::base64url_encode(page_auth), 1}));
    }
    if (iphone) {
      config.apns_key = dispatch::ApnsKey{"ABCDE12345", core::base64url_encode(core::new_p256_key()->view()), "TEAM000001"};
      config.apns.push_back(core::json::to_value(ApnsDevice{std::string(64, 'a'), "production", "TEAM000001", "com.x", 1}));
    }
    ASSERT_TRUE(dispatch::write_phone_config(data, config));
  }
  // Appends one JSON line by rewriting the file and returns the new id. The counter in the id is
  // raised with each call, so ids stay distinct even if two lines were to share a stamp.
  std::string say(const std::string& role, const std::string& text) {
    const std::string id = fmt::format("t{}-{}", ts, ++lines);
    Json turn = Json::object();
    turn["id"] = id;
    turn["role"] = role;
    turn["text"] = text;
    turn["ts"] = ts++;
    std::string all = fs::exists(data / "transcript.jsonl") ? test::read_all(data / "transcript.jsonl") : "";
    test::write_file(data / "transcript.jsonl", all + turn.dump() + "\n");
    return id;
  }
  // The stamp is one past the last line said, since ts has already moved on. It therefore suits a
  // mark on the newest line.
  void mark_read(const std::string& id) {
    test::write_file(data / "read-mark.json", Json{{"id", id}, {"ts", ts}, {"by", "phone"}}.dump());
  }
  // A world that never sleeps for real: its clock moves by each sleep, and
  // `on_sleep` sees the seconds passed.
  double clock = 0;
  // Receives the total seconds passed since clock was last set to 0, not the length of the latest
  // sleep, so a test can act at a chosen moment of the wait.
  std::function<void(double)> on_sleep = [](double) {};
  // The functions hold a pointer to the fixture, so no wait may go on after the test has ended.
  // Presence is copied and stays the same for the whole wait.
  ReplyPushWorld world(Presence presence) {
    ReplyPushWorld w;
    w.presence = [presence] { return presence; };
    w.monotonic_secs = [this] { return clock; };
    w.sleep = [this](std::chrono::milliseconds d) {
      clock += static_cast<double>(d.count()) / 1000;
      on_sleep(clock);
    };
    return w;
  }
  // Picks the recorded requests by the start of their path, which tells Web Push ("/fcm/") from
  // Apple ("/3/device/").
  std::vector<nlohmann::json> of(const std::string& path_start) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : services.requests())
      if (r["path"].get<std::string>().starts_with(path_start)) out.push_back(r);
    return out;
  }
  // Web Push bodies are encrypted for the subscriber, so a Python helper opens them with the page
  // key and secret. If it fails, the failure is recorded here and the empty result makes the
  // caller's comparison fail too.
  std::string web_payload(const nlohmann::json& request) const {
    core::Command c;
    c.program = "/usr/bin/python3";
    c.args = {(fs::path(test::source_dir()) / "tests/phone_push/open_push.py").string(),
              core::base64url_encode(page_key.view()), core::base64url_encode(page_auth)};
    c.input = nlohmann::json{{"body", request["body"]}, {"authorization", request["headers"]["authorization"]}}.dump();
    auto run = core::run_command_bytes(c, "open_push", 60);
    EXPECT_TRUE(run && run->success) << (run ? run->err : run.error());
    return run && run->success ? nlohmann::json::parse(run->out)["payload"].get<std::string>() : "";
  }
  static nlohmann::json apns_body(const nlohmann::json& request) {
    return nlohmann::json::parse(*core::base64_decode(request["body"].get<std::string>()));
  }
};

TEST_F(ReplyPush, ABurstBecomesOnePushWithTheCountAfterTheWait) {
  say("dovrin", "one");
  say("dovrin", "two");
  const std::string newest = say("dovrin", "## Plan\n- **Ship** it");
  // Ten seconds idle and an unused phone mean the 45 s wait. All three replies are already in the
  // transcript and go out as one push with the count 3 and the text of the newest, stripped of its
  // Markdown marks.
  reply_push_wait(data, world({false, 10.0}));
  // At the computer, phone unused: the push left once 45 s had passed.
  EXPECT_GE(clock, 45);
  EXPECT_LT(clock, 47);
  const auto web = of("/fcm/");
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web_payload(web[0]), R"({"unread":3,"title":"Dovrin · 3 new","body":"Plan Ship it"})");
  const auto apple = of("/3/device/");
  ASSERT_EQ(apple.size(), 1u);
  const auto body = apns_body(apple[0]);
  EXPECT_EQ(body["aps"]["badge"], 3);
  EXPECT_EQ(body["aps"]["alert"]["title"], "Dovrin · 3 new");
  EXPECT_EQ(body["aps"]["alert"]["body"], "Plan Ship it");
  // The id of the newest reply, which lets the phone open the chat at the line the text came from.
  EXPECT_EQ(body["tamlix"]["id"], newest);
  EXPECT_EQ(PUSHED_UNREAD.load(), 3u);

  // The same count is not pushed twice; one more reply is.
  clock = 0;
  reply_push_wait(data, world({true, 1.0}));
  // Still the one Web Push and the one Apple request from before: the unread count is 3 again and
  // equals PUSHED_UNREAD.
  EXPECT_EQ(services.requests().size(), 2u);
  say("dovrin", "four");
  clock = 0;
  reply_push_wait(data, world({true, 1.0}));
  EXPECT_LT(clock, 3);  // locked: at the first check
  ASSERT_EQ(of("/fcm/").size(), 2u);
  // The count covers everything since the read mark, not just what is new since the last push, so
  // one more reply makes it 4.
  EXPECT_EQ(web_payload(of("/fcm/")[1]), R"({"unread":4,"title":"Dovrin · 4 new","body":"four"})");
}

TEST_F(ReplyPush, AReplyReadAtTheComputerDuringTheWaitIsNeverPushed) {
  // A count left from earlier pushes, set so that the end of the test can show it falling back to
  // 0 once nothing is unread.
  PUSHED_UNREAD.store(5);
  const std::string id = say("dovrin", "read me");
  on_sleep = [&](double secs) {
    if (secs >= 10) mark_read(id);
  };
  // With 3 s idle the wait would last 45 s. The read mark arrives at 10 s, and ending before 12 s
  // shows that the mark is looked at again during the wait and not just at its end.
  reply_push_wait(data, world({false, 3.0}));
  EXPECT_LT(clock, 12);
  EXPECT_TRUE(services.requests().empty());
  EXPECT_EQ(PUSHED_UNREAD.load(), 0u);
}

TEST_F(ReplyPush, WhatIsSentDependsOnTheLinkAndThePhones) {
  say("dovrin", "one");
  // With the link switched off neither service is called, although both phones are still in the
  // config.
  configure(false, true, true);
  PUSHED_UNREAD.store(0);
  reply_push_now(data);
  EXPECT_TRUE(services.requests().empty());

  configure(true, false, true);
  reply_push_now(data);
  EXPECT_TRUE(of("/fcm/").empty());
  ASSERT_EQ(of("/3/device/").size(), 1u);
  // A single unread reply has the plain title; the count is added from two on, as in "Dovrin · 3
  // new".
  EXPECT_EQ(apns_body(of("/3/device/")[0])["aps"]["alert"]["title"], "Dovrin");

  // Her timer's ring line that fired a minute ago: the phone's web app hears
  // of it, the iPhone had the timer's own push.
  configure(true, true, true);
  const std::string ring = say("dovrin", "time's up on tea.");
  const std::int64_t now = core::unix_now_secs();
  // A timer set 400 s ago for 340 s fired 60 s ago. Its line_id ties it to the ring line just
  // said, which is how that line is told from an ordinary reply.
  timers::TimersFile file;
  file.timers.push_back(timers::Timer{.id = 1, .kind = timers::TimerKind::timer, .label = "tea", .set_at = now - 400,
                                      .fires_at = now - 60, .secs = 340, .fired_at = now - 60,
                                      .cancelled_at = std::nullopt, .stopped_at = std::nullopt, .line_id = ring});
  test::write_file(timers::timers_path(data), *timers::write_timers(file));
  EXPECT_TRUE(is_timer_ring_line(data, ring, now));
  // Twenty minutes on, the ring is 21 minutes old and the same line no longer counts as a ring
  // line, so an old timer does not keep holding back the iPhone's push.
  EXPECT_FALSE(is_timer_ring_line(data, ring, now + 20 * 60));
  EXPECT_FALSE(is_timer_ring_line(data, "other", now));
  reply_push_now(data);
  // The Web Push count rises from none to one, while the iPhone's stays at the one request made
  // above.
  EXPECT_EQ(of("/fcm/").size(), 1u);
  EXPECT_EQ(of("/3/device/").size(), 1u);
}

TEST_F(ReplyPush, TheRelayStartsOneWaitForHerLinesOnly) {
  say("dovrin", "one");
  // The owner's own line must not start a wait, so the pending flag stays down even with an unread
  // reply in the transcript.
  phone_reply_relay(data, R"({"role":"owner","text":"x"})", world({true, 1.0}));
  EXPECT_FALSE(REPLY_PUSH_PENDING.load());
  // Two lines of hers in quick succession lead to one push per phone. What is pushed comes from
  // the transcript, which holds one unread reply, and not from the two relayed texts.
  phone_reply_relay(data, R"({"id":"a","role":"dovrin","text":"x"})", world({true, 1.0}));
  phone_reply_relay(data, R"({"id":"b","role":"dovrin","text":"y"})", world({true, 1.0}));
  // A wait may still be running when the relay returns, so the test polls. It also waits for the
  // pending flag to drop, because the world's functions use the fixture and must be finished
  // before it is destroyed.
  ASSERT_TRUE(test::eventually([&] { return of("/3/device/").size() == 1u && !REPLY_PUSH_PENDING.load(); },
                               std::chrono::seconds(30)))
      << services.requests().size() << " requests, pending " << REPLY_PUSH_PENDING.load();
  EXPECT_EQ(of("/fcm/").size(), 1u);
}

TEST(IphoneAlerts, UnreadCountsFromTheReadMark) {
  auto turn = [](std::string id, std::string role, std::int64_t ts) {
    core::Turn t;
    t.id = std::move(id);
    t.role = std::move(role);
    t.ts = ts;
    return t;
  };
  const std::vector<core::Turn> turns = {turn("a", "dovrin", 1), turn("b", "dovrin", 2), turn("c", "owner", 3),
                                         turn("d", "dovrin", 4), turn("e", "dovrin", 5)};
  using Mark = core::read_mark::Mark;
  // Without a mark nothing counts as unread, so a first start does not announce the whole
  // transcript.
  EXPECT_EQ(count_unread(turns, std::nullopt), 0u);
  EXPECT_EQ(count_unread({}, Mark{"a", 1, "phone"}), 0u);
  // After b come c, d and e, but c is the owner's line, which leaves two.
  EXPECT_EQ(count_unread(turns, Mark{"b", 2, "phone"}), 2u);
  EXPECT_EQ(count_unread(turns, Mark{"e", 5, "phone"}), 0u);
  // A mark no longer among the turns: her later-stamped ones count, an equal stamp does not.
  EXPECT_EQ(count_unread(turns, Mark{"gone", 4, "phone"}), 1u);
  // Stamp 0 lies before all five turns, and the owner's line is left out here as well, which gives
  // four.
  EXPECT_EQ(count_unread(turns, Mark{"gone", 0, "phone"}), 4u);
}

TEST(IphoneAlerts, TheTestSaysWhyNothingWent) {
  test::TempDir tmp;
  // The reason comes back as an ordinary answer line and not as an error. With neither key nor
  // phone, the missing key is named first.
  auto answer = phone_apns_test(tmp.path());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::vector<std::string>{"add your Apple push key first"});
  dispatch::PhoneConfig config;
  // A key without a team is enough to get past the first reason, so the missing phone is reported
  // next.
  config.apns_key = dispatch::ApnsKey{"ABCDE12345", core::base64url_encode(core::new_p256_key()->view()), std::nullopt};
  ASSERT_TRUE(dispatch::write_phone_config(tmp.path(), config));
  EXPECT_EQ(phone_apns_test(tmp.path()).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"no iPhone has asked for notifications yet"});
}

}  // namespace
}  // namespace tamlix::phone_apns
