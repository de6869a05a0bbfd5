/*
 * Drives a whole Gmail check against a fake browser window and reads the outcome back from the
 * store on disk. check_gmail opens the window, fetches the Primary feed and then the inbox feed,
 * merges them into the kept list, saves it and words a reply. FakeGmail hands out prepared feeds
 * and logs what was done to the window, and each check gets a temporary folder as its store. The
 * merge rules that need old data are tested on merge_mail_check directly, with a made-up clock.
 */
#include "mail/mail_check.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "mail/fake_gmail.hpp"
#include "mail/mail_card.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::mail;
using tamlix::test::TempDir;

namespace {

// The message_id in the link is what becomes the email's id. Subject and name are inserted as they
// are, so text given here must already be valid XML.
std::string entry_xml(std::string_view id, std::string_view subject, std::string_view name, std::string_view email) {
  return fmt::format(
      R"(<entry><title>{}</title><summary></summary><link href="https://mail.google.com/mail/u/0?message_id={}"/><issued>2026-01-31T09:00:00Z</issued><author><name>{}</name><email>{}</email></author></entry>)",
      subject, id, name, email);
}

// The count is separate from the entries, as a feed may announce more unread mail than it lists.
std::string feed_xml(std::uint32_t count, const std::vector<std::string>& entries) {
  std::string out = fmt::format("<feed><fullcount>{}</fullcount>", count);
  for (const auto& e : entries) out += e;
  return out + "</feed>";
}

}  // namespace

TEST(GmailCheck, ReadsBothFeedsSortsAndMerges) {
  TempDir dir;
  test::FakeGmail gmail;
  // Feeds are handed out in fetch order: the first answers for Primary, the second for the whole
  // inbox. "aa" is in both and must end up as one email.
  gmail.feeds = {{200, feed_xml(1, {entry_xml("aa", "lunch?", "Ann Lee", "ann@example.com")})},
                 {200, feed_xml(3, {entry_xml("aa", "lunch?", "Ann Lee", "ann@example.com"),
                                    entry_xml("bb", "Weekly digest", "News", "news@paper.example"),
                                    entry_xml("cc", "Your invoice", "Acme Billing", "billing@acme.example")})}};
  auto check = check_gmail(dir.path(), true);
  ASSERT_TRUE(check) << check.error();
  EXPECT_FALSE(check->signed_out);
  // The order matters beyond this check, since it decides which prepared feed stands for Primary.
  EXPECT_EQ(gmail.fetched_urls, (std::vector<std::string>{
                                    "https://mail.google.com/mail/u/0/feed/atom/%5Esmartlabel_personal",
                                    "https://mail.google.com/mail/u/0/feed/atom"}));
  EXPECT_EQ(gmail.done.front(), "open mailcheck https://mail.google.com/mail/u/0/feed/atom");
  EXPECT_EQ(gmail.done.back(), "close mailcheck");
  // The view goes only to Google's own https pages.
  ASSERT_TRUE(gmail.may_go);
  EXPECT_TRUE(gmail.may_go("https://accounts.google.com/signin"));
  EXPECT_FALSE(gmail.may_go("https://evil.example/"));
  EXPECT_FALSE(gmail.may_go("http://mail.google.com/"));

  const Kept k = read_mail_triage(dir.path());
  ASSERT_EQ(k.seen.size(), 3u);
  EXPECT_EQ(k.seen[0].id, "aa");
  // Being in the first feed is what marks "aa" as primary; the copy in the inbox feed doesn't undo
  // it.
  EXPECT_TRUE(k.seen[0].primary);
  EXPECT_EQ(k.seen[0].kind, MailKind::reply);
  // The newsletter stays on the list without a kind. It still takes number 2, but is counted under
  // skipped and left out of posted and new_items, which is why those hold two.
  EXPECT_FALSE(k.seen[1].kind);
  EXPECT_EQ(k.seen[2].kind, MailKind::bill);
  EXPECT_EQ(k.numbers, (std::map<std::string, std::uint32_t>{{"aa", 1}, {"bb", 2}, {"cc", 3}}));
  // Both counts come from the feeds' fullcount tags.
  EXPECT_EQ(k.unread, 3u);
  EXPECT_EQ(k.primary_unread, 1u);
  EXPECT_EQ(k.skipped, (std::map<std::string, std::uint32_t>{{"promotion or newsletter", 1}}));
  EXPECT_TRUE(k.enabled && k.decided);  // his first check turned the schedule on
  EXPECT_EQ(k.posted.size(), 2u);
  EXPECT_EQ(check->new_items.size(), 2u);
  EXPECT_TRUE(check->text.starts_with("2 emails need you (1 unread in Primary, 3 in the whole inbox; 1 promos,"))
      << check->text;
  EXPECT_NE(check->text.find("```card note\n{\"heading\":\"Email · needs you\""), std::string::npos);
  EXPECT_TRUE(check->text.ends_with("i'll check again every hour and tell you when something new needs you. say “stop "
                                    "checking my email” to turn that off."));

  // A scheduled check later: the same emails keep their numbers and nothing is new.
  auto again = check_gmail(dir.path(), false);
  ASSERT_TRUE(again) << again.error();
  // "aa" and "cc" were put in posted by the first check, so they are not handed back as new a
  // second time.
  EXPECT_TRUE(again->new_items.empty());
  EXPECT_EQ(read_mail_triage(dir.path()).seen[2].n, 3u);
  EXPECT_EQ(again->text.find("i'll check again"), std::string::npos);
}

TEST(GmailCheck, SignedOutAndFailuresKeepTheList) {
  // A view that ends on the accounts page means signed out before any feed counts. Otherwise the
  // second feed, the inbox, decides: 401, 403 and 0 mean signed out, while other failures become
  // errors that name the status. A 200 whose body is no feed is an error as well, and so is a
  // missing second answer.
  const struct {
    std::string page;
    std::vector<FeedText> feeds;
    std::optional<std::string> error;  // none: signed out
  } cases[] = {
      {"https://accounts.google.com/ServiceLogin", {}, std::nullopt},
      {"https://mail.google.com/mail/u/0/feed/atom", {{200, ""}, {401, ""}}, std::nullopt},
      {"https://mail.google.com/mail/u/0/feed/atom", {{200, ""}, {403, ""}}, std::nullopt},
      {"https://mail.google.com/mail/u/0/feed/atom", {{200, ""}, {0, ""}}, std::nullopt},
      {"https://mail.google.com/mail/u/0/feed/atom", {{200, ""}, {500, ""}}, "Gmail answered 500 for the inbox feed"},
      {"https://mail.google.com/mail/u/0/feed/atom", {{200, ""}, {200, "<html>"}}, "Gmail answered 200 for the inbox feed"},
      {"https://mail.google.com/mail/u/0/feed/atom", {{200, ""}}, "Gmail's page answered nothing"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // An older list is stored first, to show that a check that reads nothing leaves it in place.
    Kept before;
    before.seen.push_back(Item{});
    before.seen[0].id = "old";
    before.seen[0].why = "kept";
    before.decided = true;
    ASSERT_TRUE(write_mail_triage(dir.path(), before));
    test::FakeGmail gmail;
    gmail.page = c.page;
    gmail.feeds = c.feeds;
    auto check = check_gmail(dir.path(), true);
    const Kept k = read_mail_triage(dir.path());
    ASSERT_EQ(k.seen.size(), 1u) << c.page;
    EXPECT_EQ(k.seen[0].id, "old");
    // A failed check records its time too. The schedule counts its interval from last_check, so a
    // broken sign-in isn't tried again on every pass.
    EXPECT_NE(k.last_check, 0);
    EXPECT_EQ(gmail.done.back(), "close mailcheck");
    // Signed out is a result with a text of its own, not an error, yet it is still written to
    // last_error.
    if (!c.error) {
      ASSERT_TRUE(check) << check.error();
      EXPECT_TRUE(check->signed_out);
      EXPECT_TRUE(check->text.starts_with("you're not signed in to Gmail in the browser drawer"));
      EXPECT_EQ(k.last_error, "Not signed in to Gmail in the browser drawer");
    } else {
      ASSERT_FALSE(check);
      EXPECT_EQ(check.error(), *c.error);
      EXPECT_EQ(k.last_error, *c.error);
    }
  }
}

TEST(GmailCheck, MergeNumbersCarryOversAndRetention) {
  const std::int64_t now = 10'000'000;
  Kept k;
  // The number table starts out full: 600 ids, with next holding the last number given out. A new
  // id gets 601, and one old entry must go to keep the table at 600.
  for (std::uint32_t i = 1; i <= 600; ++i) k.numbers[fmt::format("z{}", i)] = i;
  k.next = 600;
  Item pinned;
  pinned.id = "pin";
  pinned.n = 7;
  pinned.kind = MailKind::reply;
  pinned.why = "a person, asking you something";
  // The two pinned emails differ only in id and kind. Neither is in the new feed; the one with a
  // kind is carried over and the one without is dropped.
  Item unkind = pinned;
  unkind.id = "pin2";
  unkind.kind.reset();
  k.seen = {pinned, unkind};
  k.pinned = {{"pin", now - 100}, {"pin2", now - 100}};
  k.snoozed = {{"gone", now + 5}, {"new1", now + 5}};
  // Quiet marks last 30 days (2592000 seconds), so "oldq", at exactly that age, goes. "new1" is
  // older still but stays, because its email is on the new list.
  k.quiet = {{"oldq", now - 2592000}, {"newq", now - 10}, {"new1", now - 3000000}};
  PageWork work;
  work.end = PageWork::End::read;
  FeedEntry e;
  e.id = "new1";
  e.from_email = "ann@example.com";
  e.subject = "lunch";
  e.primary = true;
  work.messages = {e, e};  // listed once
  work.unread = 1;
  const auto fresh = merge_mail_check(k, work, now, false);
  EXPECT_EQ(k.numbers.size(), 600u);
  EXPECT_FALSE(k.numbers.contains("z1"));  // the lowest number made room
  EXPECT_EQ(k.numbers["new1"], 601u);
  EXPECT_EQ(k.next, 601u);
  ASSERT_EQ(k.seen.size(), 2u);
  EXPECT_EQ(k.seen[1].id, "pin");
  // An email carried over is no longer among the unread ones, so it is marked read.
  EXPECT_TRUE(k.seen[1].read);
  EXPECT_TRUE(k.pinned.empty());  // "pin" is not on the new list
  // A snooze whose email is not on the new list is dropped, even though its time is still to come.
  EXPECT_EQ(k.snoozed, (std::map<std::string, std::int64_t>{{"new1", now + 5}}));
  EXPECT_EQ(k.quiet, (std::map<std::string, std::int64_t>{{"new1", now - 3000000}, {"newq", now - 10}}));
  EXPECT_FALSE(k.primary_unread);
  // new1 is snoozed; the carried-over email is pending and new, and only new items are posted.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].id, "pin");
  EXPECT_EQ(k.posted, (std::map<std::string, std::int64_t>{{"pin", now}}));
  // Without a Primary count the reply leaves that part out and gives just the inbox number.
  EXPECT_TRUE(mail_check_reply(k, now, false).starts_with("1 email needs you (1 in the whole inbox; 0 promos"));
  k.seen.clear();
  EXPECT_EQ(mail_check_reply(k, now, false),
            "i read the newest 0 unread (1 in the whole inbox): 0 promos, newsletters or automated mail, none of it "
            "yours to answer.");
}

// No FakeGmail is made here, so the check fails at opening the window. Even this earliest failure
// has to reach the store, in the same words the caller gets.
TEST(GmailCheck, NoWindowInThisRunIsAFailureRecorded) {
  TempDir dir;
  auto check = check_gmail(dir.path(), false);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "couldn't open the mail reader: there is no browser in this run");
  EXPECT_EQ(read_mail_triage(dir.path()).last_error, check.error());
}
