/*
 * Checks what happens when the user acts on a listed email: how long a snooze lasts, and what
 * mail_action answers and stores for quiet, snooze, open and archive. The mail_action tests write
 * listed_store to a fresh directory, act on an email by its number, then compare the sentence and
 * read the store back from disk. Opening goes through a drawer hook set by the test, archiving
 * through FakeGmail.
 */
#include "mail/mail_actions.hpp"

#include <gtest/gtest.h>

#include "core/handoff.hpp"
#include "core/text.hpp"
#include "mail/fake_gmail.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::mail;
using tamlix::test::TempDir;

namespace {

// Email 5 is a copy of 4 with another id and a link outside Gmail, so both have the same subject
// and sender in the sentences. The pin time of 1 lies so far back that any new pin shows as a
// larger number.
Kept listed_store() {
  Kept k;
  Item it;
  it.n = 4;
  it.id = "e4";
  it.subject = "Quarterly numbers";
  it.from_name = "Ann Lee";
  it.link = "https://mail.google.com/mail/u/0/#inbox/e4";
  it.kind = MailKind::reply;
  it.why = "a person, asking you something";
  k.seen.push_back(it);
  it.n = 5;
  it.id = "e5";
  it.link = "https://evil.example/mail/e5";
  k.seen.push_back(it);
  k.pinned = {{"e4", 1}};
  return k;
}

}  // namespace

TEST(MailActions, SnoozeTimes) {
  // 2026-01-04 is a Sunday, 2026-01-05 a Monday (UTC).
  const std::int64_t sunday = 1767484800, monday = sunday + 86400;
  // `offset` is the local time's distance from UTC in seconds, and `want` is in UTC. "week" means
  // the next Monday at 08:00 local time; on a Monday at 07:00 that is a full week away, not one
  // hour. "later" adds three hours, so 23:00 becomes 02:00. An empty or unknown word counts as
  // "tomorrow". Five hours west, 08:00 local is 13:00 UTC, hence the added 18000.
  const struct {
    const char* until;
    std::int64_t now, offset, want;
  } cases[] = {
      {"week", sunday + 20 * 3600, 0, monday + 8 * 3600},
      {"week", monday + 7 * 3600, 0, monday + 7 * 86400 + 8 * 3600},
      {"later", sunday + 23 * 3600, 0, monday + 2 * 3600},
      {"tomorrow", sunday + 10 * 3600, 0, monday + 8 * 3600},
      {"", sunday + 10 * 3600, 0, monday + 8 * 3600},
      {"soon", sunday + 10 * 3600, 0, monday + 8 * 3600},
      // At 01:00 UTC on Monday it is still Sunday evening five hours west.
      {"week", monday + 3600, -18000, monday + 8 * 3600 + 18000},
      {"tomorrow", monday + 3600, -18000, monday + 8 * 3600 + 18000},
  };
  for (const auto& c : cases) EXPECT_EQ(snooze_until(c.until, c.now, c.offset), c.want) << c.until << " " << c.now;
}

TEST(MailActions, StoreOnlyActionsAndRefusals) {
  TempDir dir;
  ASSERT_TRUE(write_mail_triage(dir.path(), listed_store()));
  // The file's text is kept so that the refusals below can be shown to leave it unchanged.
  const std::string before = test::read_all(mail_triage_path(dir.path()));
  // The number is looked up before the action: even "mute", which is no action, gets the sentence
  // about the missing email.
  for (const char* op : {"open", "archive", "mute"}) {
    auto r = mail_action(dir.path(), 9, op, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "i don't have an email 9 on the list anymore; say “check my email” for a fresh one.");
  }
  // Action names are matched with their case, so "Archive" is as unknown as "mute".
  for (const char* op : {"Archive", "mute"}) {
    auto r = mail_action(dir.path(), 4, op, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("unknown mail action {}", op));
  }
  EXPECT_EQ(test::read_all(mail_triage_path(dir.path())), before);

  auto quiet = mail_action(dir.path(), 4, "quiet", "");
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(*quiet, "ok, “Quarterly numbers” from Ann Lee is off the list. it stays in your inbox.");
  Kept k = read_mail_triage(dir.path());
  // The store goes by the email's id, not its list number. Quieting an email also takes away its
  // pin.
  EXPECT_TRUE(k.quiet.contains("e4"));
  EXPECT_FALSE(k.pinned.contains("e4"));

  auto snoozed = mail_action(dir.path(), 5, "snooze", "later");
  ASSERT_TRUE(snoozed) << snoozed.error();
  // Only the start is compared, as the time after it depends on the clock.
  EXPECT_TRUE(snoozed->starts_with("snoozed “Quarterly numbers” from Ann Lee until ")) << *snoozed;
  k = read_mail_triage(dir.path());
  ASSERT_TRUE(k.snoozed.contains("e5"));
  // "later" is three hours, 10800 seconds; the 5 allow for the time that passes between the action
  // and this line.
  EXPECT_NEAR(static_cast<double>(k.snoozed["e5"] - core::unix_now_secs()), 10800, 5);
}

TEST(MailActions, OpenPinsFirstThenOpensInTheDrawer) {
  TempDir dir;
  ASSERT_TRUE(write_mail_triage(dir.path(), listed_store()));
  std::vector<std::string> opened;
  core::fill_drawer_handoff_hooks([&](core::DrawerHandoffHooks& h) {
    // The hook refers to `dir` and `opened`, which belong to this test, so it must be gone before
    // they are.
    h.open_in_drawer = [&](const std::string& url, bool apart) -> Result<core::DrawerOpen> {
      // The pin is already written when the drawer opens.
      EXPECT_TRUE(read_mail_triage(dir.path()).pinned.at("e4") > 1);
      opened.push_back(fmt::format("{} {}", url, apart));
      return core::DrawerOpen{url, 1};
    };
  });
  auto r = mail_action(dir.path(), 4, "open", "");
  // Cleared ahead of the ASSERT, which may leave the test at once and would otherwise keep a hook
  // to destroyed variables.
  core::fill_drawer_handoff_hooks([](core::DrawerHandoffHooks& h) { h.open_in_drawer = nullptr; });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "opened “Quarterly numbers” from Ann Lee in the drawer.");
  // One entry proves a single opening; the "true" is the `apart` argument.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://mail.google.com/mail/u/0/#inbox/e4 true"}));
}

TEST(MailActions, ArchiveByGmailsButton) {
  const std::string label = "“Quarterly numbers” from Ann Lee";
  {
    TempDir dir;
    ASSERT_TRUE(write_mail_triage(dir.path(), listed_store()));
    test::FakeGmail gmail;
    // Email 5's link isn't a Gmail address, so the refusal comes before any view opens and `done`
    // stays empty.
    auto r = mail_action(dir.path(), 5, "archive", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("i couldn't archive {}: that isn't a Gmail address. it's still in your inbox.", label));
    EXPECT_TRUE(gmail.done.empty());
  }
  {
    TempDir dir;
    ASSERT_TRUE(write_mail_triage(dir.path(), listed_store()));
    test::FakeGmail gmail;
    // The view ends up on the sign-in page instead of the email. It must still be closed, and the
    // email must not go quiet, since nothing was archived.
    gmail.page = "https://accounts.google.com/ServiceLogin";
    auto r = mail_action(dir.path(), 4, "archive", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("i couldn't archive {}: you're not signed in to Gmail in the browser drawer. it's "
                                     "still in your inbox.",
                                     label));
    EXPECT_EQ(gmail.done.back(), "close mailcheck");
    EXPECT_FALSE(read_mail_triage(dir.path()).quiet.contains("e4"));
  }
  {
    TempDir dir;
    ASSERT_TRUE(write_mail_triage(dir.path(), listed_store()));
    test::FakeGmail gmail;
    gmail.page = "https://mail.google.com/mail/u/0/#inbox/e4";
    int tries = 0;
    gmail.other_scripts = [&](const std::string& script) -> core::json::Json {
      EXPECT_EQ(script, archive_script());
      // The email opens on the second look; the press then leaves its address.
      if (++tries == 1) return {{"ok", false}, {"wait", true}, {"url", gmail.page}};
      // The address is saved before `page` moves to the inbox, because the answer reports where
      // the button was pressed while the next probe sees the new page. The German label shows that
      // success doesn't hang on an English button name.
      const std::string at = gmail.page;
      gmail.page = "https://mail.google.com/mail/u/0/#inbox";
      return {{"ok", true}, {"label", "Archivieren"}, {"url", at}, {"chips", 2}};
    };
    auto r = mail_action(dir.path(), 4, "archive", "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, fmt::format("archived {} in Gmail. it's in All Mail if you want it back.", label));
    // The first answer said "wait", so the script has to run a second time instead of the action
    // failing.
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(gmail.done.front(), "open mailcheck https://mail.google.com/mail/u/0/#inbox/e4");
    EXPECT_EQ(gmail.done.back(), "close mailcheck");
    const Kept k = read_mail_triage(dir.path());
    // A successful archive leaves the same marks in the store as "quiet": the id is quiet and its
    // pin is gone.
    EXPECT_TRUE(k.quiet.contains("e4"));
    EXPECT_FALSE(k.pinned.contains("e4"));
  }
}
