/*
 * Covers the mail commands, the rule for when a scheduled check is due, and what a schedule pass
 * says. The commands are taken from a real command table and their bodies called directly, with
 * the store in an isolated home folder as the only link between one call and the next.
 * mail_schedule_pass gets its time, offset and a say function from outside, so passes minutes
 * apart run at once. One SchedulePass is handed to all the passes in that test.
 */
#include "mail/mail_schedule.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "mail/commands.hpp"
#include "mail/mail_actions.hpp"
#include "mail/fake_gmail.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::mail;

namespace {

// The kind is what makes this email pending; clearing it, as the summary test does for one item,
// takes it off the list.
Item pending_item(std::uint32_t n, std::string id) {
  Item it;
  it.n = n;
  it.id = std::move(id);
  it.subject = "plans";
  it.from_name = "Ann";
  it.link = "https://mail.google.com/mail/u/0/#inbox/x";
  it.kind = MailKind::direct;
  it.why = "a person, writing to you";
  return it;
}

}  // namespace

// The summary the triage page reads, as the command answers it.
TEST(MailCommands, SummaryOfTheStore) {
  test::IsolatedHome home;
  std::filesystem::create_directories(home.data);
  core::CommandTable table;
  register_mail_commands(table);
  // Calls the body on this thread, without going through the pool the command is registered for.
  auto state = [&] {
    core::Call c;
    c.name = "mail_triage_state";
    c.args = core::json::Json::object();
    return table.find("mail_triage_state")->body(c);
  };
  // Compared as a whole string, so the key order and the nulls for values not yet known are fixed
  // along with the defaults.
  EXPECT_EQ(state().value(),
            R"({"enabled":false,"decided":false,"every_min":60,"last_check":0,"last_error":null,"unread":null,)"
            R"("primary_unread":null,"items":[],"skipped":0,"snoozed":0})");
  Kept k;
  k.seen = {pending_item(1, "a"), pending_item(2, "b")};
  k.seen[1].kind.reset();
  k.skipped = {{"automated", 2}, {"not in Primary", 3}};
  // No time is passed to the command, so the snoozes have to lie a day ahead of the real clock.
  // "x", at 50, is long over, which leaves two in the count.
  const std::int64_t later = core::unix_now_secs() + 86'400;
  k.snoozed = {{"x", 50}, {"y", later}, {"z", later}};
  ASSERT_TRUE(write_mail_triage(home.data, k));
  const std::string json = state().value();
  EXPECT_NE(json.find(R"("items":[{"n":1,"id":"a","from_name":"Ann")"), std::string::npos) << json;
  EXPECT_EQ(json.find(R"("id":"b")"), std::string::npos) << "an email no kind was found for is not listed: " << json;
  // skipped is the sum over all reasons: 2 automated and 3 not in Primary make 5.
  EXPECT_TRUE(json.ends_with(R"("skipped":5,"snoozed":2})")) << json;
}

TEST(MailCommands, TheTableRunsThemOffTheMainThread) {
  test::IsolatedHome home;
  std::filesystem::create_directories(home.data);
  core::CommandTable table;
  register_mail_commands(table);
  for (const char* name : {"mail_triage_state", "mail_triage_set", "mail_triage_act", "mail_triage_check"}) {
    const auto* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->runs, core::Runs::pool) << name;
  }
  auto call = [&](const char* name, core::json::Json args) {
    core::Call c;
    c.name = name;
    c.args = std::move(args);
    return table.find(name)->body(c);
  };
  auto set = call("mail_triage_set", {{"enabled", true}, {"everyMin", 5}});
  ASSERT_TRUE(set) << set.error();
  // Five minutes is raised to 15, the value that is stored and sent back. Setting the switch by
  // hand also marks the choice as decided.
  EXPECT_NE(set->find(R"("enabled":true,"decided":true,"every_min":15)"), std::string::npos) << *set;
  auto missing = call("mail_triage_set", core::json::Json::object());
  // enabled must be given, and the error has to name it so that the caller can see which argument
  // is missing.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("enabled"), std::string::npos) << missing.error();

  // Read back first, so that adding an item keeps the settings the previous call stored.
  Kept k = read_mail_triage(home.data);
  k.seen = {pending_item(3, "c")};
  ASSERT_TRUE(write_mail_triage(home.data, k));
  auto snooze = call("mail_triage_act", {{"n", 3}, {"op", "snooze"}});
  ASSERT_TRUE(snooze) << snooze.error();
  const std::int64_t now = core::unix_now_secs();
  // A snooze with no time given runs until "tomorrow", worked out with the machine's own offset,
  // and is stored under the email's id rather than its number.
  EXPECT_EQ(read_mail_triage(home.data).snoozed.at("c"), snooze_until("tomorrow", now, core::local_utc_offset(now)));
  // Email 3 is on the list, so it is the operation alone that is refused.
  auto unknown = call("mail_triage_act", {{"n", 3}, {"op", "mute"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown mail action mute");
}

TEST(MailSchedule, WhenAScheduledCheckIsDue) {
  const std::int64_t day = 1767225600;  // a UTC midnight
  Kept k;
  k.enabled = true;
  k.every_min = 60;
  // Checks run from 7:00 up to, but not including, 22:00 local time, when the schedule is on and
  // the interval has passed: with 60 minutes, 61 is due and 59 isn't.
  const struct {
    std::int64_t local_clock;  // seconds into the local day
    bool enabled;
    std::int64_t since_last;
    bool due;
  } cases[] = {
      {6 * 3600 + 59 * 60, true, 61 * 60, false}, {7 * 3600, true, 61 * 60, true},
      {21 * 3600 + 59 * 60, true, 61 * 60, true},  {22 * 3600, true, 61 * 60, false},
      {12 * 3600, true, 59 * 60, false},           {12 * 3600, false, 61 * 60, false},
  };
  for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{-18000}}) {
    for (const auto& c : cases) {
      // Subtracting the offset turns the local clock into UTC: 7:00 at five hours west is 12:00
      // UTC. The same rows must hold for both offsets, which shows that the local hour is the one
      // used.
      const std::int64_t now = day + c.local_clock - offset;
      k.enabled = c.enabled;
      k.last_check = now - c.since_last;
      EXPECT_EQ(scheduled_check_due(k, now, offset), c.due) << c.local_clock << " at " << offset;
    }
  }
}

TEST(MailSchedule, BackFromSnoozeAndNewMailAreSaidOnce) {
  test::IsolatedHome home;
  std::filesystem::create_directories(home.data);
  const std::int64_t now = 1767261600;  // 10:00 UTC
  Kept k;
  k.seen = {pending_item(1, "a"), pending_item(2, "b")};
  // One snooze ended a minute ago, the other almost twelve minutes ago; only the first is recent
  // enough to be announced.
  k.snoozed = {{"a", now - 60}, {"b", now - 700}};
  ASSERT_TRUE(write_mail_triage(home.data, k));
  std::vector<std::string> said;
  const MailSay say = [&](const std::string& text) { said.push_back(text); };
  SchedulePass pass;
  mail_schedule_pass(home.data, now, 0, say, pass);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("back from snooze:\n\n```card note\n{\"heading\":\"Email · snoozed\"")) << said[0];
  EXPECT_NE(said[0].find("#1 · Ann"), std::string::npos);
  EXPECT_EQ(said[0].find("#2 · Ann"), std::string::npos);  // its snooze ended too long ago
  // The announced snooze is taken out of the store, which keeps it from being said again. The
  // stale one is left as it was.
  EXPECT_EQ(read_mail_triage(home.data).snoozed, (std::map<std::string, std::int64_t>{{"b", now - 700}}));
  mail_schedule_pass(home.data, now + 60, 0, say, pass);
  // A minute later nothing is said again. The schedule is still off in this store, so neither of
  // these passes needs a fake window.
  EXPECT_EQ(said.size(), 1u);

  // The schedule on: a check with one new email says so with its card.
  k = read_mail_triage(home.data);
  // last_check is still 0 and the clock stands at 10:02, so the next pass finds a check due.
  k.enabled = true;
  k.seen.clear();
  ASSERT_TRUE(write_mail_triage(home.data, k));
  test::FakeGmail gmail;
  // A missing Primary feed doesn't fail the check; the inbox feed alone is enough to find the
  // invoice.
  gmail.feeds = {{404, ""},
                 {200, "<feed><fullcount>1</fullcount><entry><title>Your invoice</title><link "
                       "href=\"https://mail.google.com/mail/u/0?message_id=ab\"/><author><name>Acme</name><email>"
                       "bills@acme.example</email></author></entry></feed>"}};
  mail_schedule_pass(home.data, now + 120, 0, say, pass);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(said[1].starts_with("1 new email needs you in your inbox.\n\n```card note\n{\"heading\":\"Email · new\""))
      << said[1];
  EXPECT_FALSE(read_mail_triage(home.data).decided);  // a scheduled check is not his choice
  // The next pass is inside the interval: nothing more is said or fetched.
  const auto fetches = gmail.done.size();
  mail_schedule_pass(home.data, now + 180, 0, say, pass);
  EXPECT_EQ(said.size(), 2u);
  EXPECT_EQ(gmail.done.size(), fetches);
}
