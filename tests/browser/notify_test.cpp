/*
 * Follows a site's notification request from what its page hands over to the stored choice, the
 * list of notices and the script run back in the tab. The functions under test keep their state
 * between calls, so the tests that use tabs begin with a temporary folder, a FakeTabs and
 * load_site_notifications. After that handle_drained plays the page's part, and the FakeTabs
 * record shows what was run or sent in reply.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browser/browser_notify.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser {
namespace {

using test::FakeTabs;
using test::TempDir;

// The origin here is what the page claims, apart from the tab address given to handle_drained, so
// a test can make the two disagree.
Drained answer(std::string origin, std::string state, std::vector<OutboxItem> q) {
  return Drained{std::move(origin), std::move(state), std::move(q)};
}

// n is the page's own number for a notice, the one a close item and the closed(n) script refer to.
// The body is not set, so an empty title makes a notice with nothing to show.
OutboxItem show(std::uint64_t n, std::string title, std::string tag = "") {
  OutboxItem item;
  item.k = "show";
  item.n = n;
  item.title = std::move(title);
  item.tag = std::move(tag);
  item.silent = true;
  return item;
}

// Leaves news.example as tab 1 and chat.example:8443 as tab 2, the ids the tests rely on. A failed
// ASSERT_TRUE ends just this helper; the calling test runs on.
void open_two_tabs() {
  ShowArgs a;
  a.url = "https://news.example/";
  a.rect = test::slot();
  ASSERT_TRUE(browser_show(a));
  a.url = "https://chat.example:8443/";
  a.new_tab = true;
  ASSERT_TRUE(browser_show(a));
}

TEST(SiteNotify, TextsAndLabels) {
  EXPECT_EQ(origin_label("https://chat.example:8443"), "chat.example:8443");
  EXPECT_EQ(origin_label("https://chat.example"), "chat.example");
  // Runs of blanks and line breaks become one space, and the ends are trimmed.
  EXPECT_EQ(clip_text("  a\n b  ", 140), "a b");
  // The limit includes the ellipsis and counts characters, not bytes: 139 x's and the mark make
  // 140.
  EXPECT_EQ(clip_text(std::string(200, 'x'), 140), std::string(139, 'x') + "\u2026");
  // 145 characters are cut to 139, which ends in the space after the x's. That space is dropped
  // before the mark is added, leaving 138 x's.
  EXPECT_EQ(clip_text(std::string(138, 'x') + " y" + std::string(5, 'z'), 140), std::string(138, 'x') + "\u2026");
}

TEST(SiteNotify, AnAskNeedsHisClickAndOneQuestionAtATime) {
  TempDir t;
  FakeTabs tabs;
  load_site_notifications(t.path());
  open_two_tabs();
  const OutboxItem ask{"ask", 0, "", "", "", false};
  handle_drained(1, "https://news.example/", answer("https://news.example", "default", {ask}));
  EXPECT_TRUE(tabs.did_prefix("run 1 window.__tamlixNotify && window.__tamlixNotify.dismiss")) << "no click: default";
  EXPECT_FALSE(site_notify_pending());

  // The same ask now opens a question, because a click in tab 1 came before it.
  note_click(1);
  handle_drained(1, "https://news.example/", answer("https://news.example", "default", {ask}));
  auto question = site_notify_pending();
  ASSERT_TRUE(question);
  EXPECT_EQ(question->host, "news.example");
  EXPECT_EQ(tabs.count_events("dovrin://site-notify-ask"), 1u);

  // Another site asking meanwhile is answered "default" at once, so it can ask again.
  note_click(2);
  // Tab 2 has had its click too, so the dismissal below is due to the question still open for
  // news.example.
  tabs.take();
  handle_drained(2, "https://chat.example:8443/", answer("https://chat.example:8443", "default", {ask}));
  EXPECT_TRUE(tabs.did_prefix("run 2 window.__tamlixNotify && window.__tamlixNotify.dismiss"));
  EXPECT_EQ(site_notify_pending()->id, question->id);

  // A wrong window or a wrong id is refused without closing the question: the right pair still
  // succeeds two lines on.
  EXPECT_EQ(site_notify_decide("other", question->id, true).error(), "not from this window");
  EXPECT_EQ(site_notify_decide("main", question->id + 1, true).error(), "that question is no longer open");
  EXPECT_EQ(site_notify_decide("main", question->id, true).value(), "news.example can show notifications");
  EXPECT_EQ(site_choice("https://news.example"), "granted");
  EXPECT_TRUE(tabs.did("run 1 window.__tamlixNotify && window.__tamlixNotify.settle(\"granted\")"));
  EXPECT_EQ(test::read_all(t / "site-notifications.json"), "{\n  \"sites\": {\n    \"https://news.example\": \"granted\"\n  }\n}");
  // The decision closed the question, so a late "no" with the same id cannot undo the grant.
  EXPECT_EQ(site_notify_decide("popup", question->id, false).error(), "that question is no longer open");

  // A decided site is answered at once, without a card; a page that says otherwise is set right.
  tabs.take();
  handle_drained(1, "https://news.example/", answer("https://news.example", "default", {ask}));
  // take() clears the record of scripts but not the event count, so 1 is still the first
  // question's event.
  EXPECT_EQ(tabs.count_events("dovrin://site-notify-ask"), 1u);
  EXPECT_TRUE(tabs.did("run 1 window.__tamlixNotify && window.__tamlixNotify.settle(\"granted\")"));
  // An answer from another site than the tab's is ignored as a whole.
  tabs.take();
  handle_drained(1, "https://news.example/", answer("https://evil.example", "default", {show(1, "x")}));
  EXPECT_TRUE(tabs.take().empty());
  EXPECT_TRUE(site_notices().empty());
}

TEST(SiteNotify, NoticesAreLimitedReplacedAndWithdrawn) {
  TempDir t;
  FakeTabs tabs;
  load_site_notifications(t.path());
  open_two_tabs();
  ASSERT_TRUE(site_notify_save("https://news.example/any/path?q=1", "granted"));
  // This blank notice does not use up the site's allowance: four more are still accepted below.
  handle_drained(1, "https://news.example/", answer("https://news.example", "granted", {show(1, "", "")}));
  EXPECT_TRUE(site_notices().empty()) << "a notice with neither title nor body is never shown";
  for (std::uint64_t n = 1; n <= 5; ++n)
    handle_drained(1, "https://news.example/", answer("https://news.example", "granted", {show(n, "t" + std::to_string(n))}));
  auto notices = site_notices();
  ASSERT_EQ(notices.size(), 4u) << "four a site in 20 s; the fifth dropped";
  // The newest notice comes first, and t4 in front shows that t5 was turned away rather than
  // pushing out an older one.
  EXPECT_EQ(notices.front().title, "t4");
  // The page withdraws its number 2, which leaves t4, t3 and t1.
  handle_drained(1, "https://news.example/", answer("https://news.example", "granted", {{"close", 2, "", "", "", false}}));
  EXPECT_EQ(site_notices().size(), 3u);
  // Dismissing goes by the notice's own id, while the page is told its number, 4.
  ASSERT_TRUE(site_notice_dismiss("main", site_notices().front().id));
  EXPECT_TRUE(tabs.did("run 1 window.__tamlixNotify && window.__tamlixNotify.closed(4)"));
  // Closing the tab withdraws the two notices it still had, t3 and t1.
  site_notify_tab_closed(1);
  EXPECT_TRUE(site_notices().empty());
  EXPECT_EQ(site_notice_open("main", 99).error(), "that notification is gone");
  EXPECT_EQ(site_notify_set("main", "ftp://x.example/", "granted").error(), "not a web address");
  EXPECT_EQ(site_notify_set("main", "https://x.example/", "maybe").error(), "granted, denied or default");
}

TEST(SiteNotify, ATagReplacesOnlyItsOwnSitesNotice) {
  TempDir t;
  FakeTabs tabs;
  load_site_notifications(t.path());
  open_two_tabs();
  ASSERT_TRUE(site_notify_save("https://news.example", "granted"));
  ASSERT_TRUE(site_notify_save("https://chat.example:8443", "granted"));
  handle_drained(1, "https://news.example/", answer("https://news.example", "granted", {show(1, "old", "t")}));
  handle_drained(2, "https://chat.example:8443/", answer("https://chat.example:8443", "granted", {show(1, "other", "t")}));
  // Both sites use tag "t" and number 1, so a match on either alone would hit the wrong notice.
  // The new one takes the place of "old" and moves to the front.
  handle_drained(1, "https://news.example/", answer("https://news.example", "granted", {show(2, "new", "t")}));
  auto notices = site_notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].title, "new");
  EXPECT_EQ(notices[1].title, "other");
}

TEST(SiteNotify, AChoiceChangesMemoryOnlyOnceTheFileHoldsIt) {
  TempDir t;
  FakeTabs tabs;
  load_site_notifications(t.path());
  // A folder where the file should be: no write can replace it.
  std::filesystem::create_directory(t / "site-notifications.json");
  auto refused = site_notify_save("https://news.example", "denied");
  EXPECT_FALSE(refused);
  // "default" is what a site without a choice gives, so the refused "denied" left no trace in
  // memory.
  EXPECT_EQ(site_choice("https://news.example"), "default");
}

TEST(SiteNotify, AnUnreadableFileIsKeptAside) {
  TempDir t;
  FakeTabs tabs;
  test::write_all(t / "site-notifications.json", "{not json");
  load_site_notifications(t.path());
  EXPECT_TRUE(site_choices().empty());
  EXPECT_EQ(test::read_all(t / "site-notifications.unreadable.json"), "{not json");
  // Entries are judged one by one: "maybe" is dropped, the valid grant beside it is kept, and the
  // unknown key "x" does no harm.
  test::write_all(t / "site-notifications.json", R"({"sites":{"https://a.example":"granted","https://b.example":"maybe"},"x":1})");
  load_site_notifications(t.path());
  EXPECT_EQ(site_choices(), (std::map<std::string, std::string>{{"https://a.example", "granted"}}));
  // This form is compact and has no "sites" level, unlike the file.
  EXPECT_EQ(site_choices_json(), R"({"https://a.example":"granted"})");
}

}  // namespace
}  // namespace tamlix::browser
