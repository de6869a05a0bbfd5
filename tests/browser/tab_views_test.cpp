/*
 * Runs the drawer's commands against fake tab views and checks both the state they leave and the
 * calls they make on the views. Each test makes its FakeTabs first; it logs view calls as text
 * such as "hide 1", which did and did_prefix look up, and take hands over the log and empties it.
 * Commands change the shared state, bring the views in line with it, and answer with the state as
 * JSON or with an error. Tab ids count up from 1 within a test, and the expected log lines rely on
 * that.
 */
#include <gtest/gtest.h>

#include "browser/drawer_commands.hpp"
#include "browser/drawer_setup.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/tab_groups.hpp"
#include "browser/tab_views.hpp"
#include "core/json.hpp"
#include "page_watch/page_watch.hpp"

namespace tamlix::browser {
namespace {

using test::FakeTabs;
using test::slot;

// A failed answer is reported with its error, and "{}" is parsed in its place, so the test goes on
// instead of reading a value that isn't there.
core::json::Json state_of(const Result<std::string>& answer) {
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  return *core::json::parse_text(answer.value_or("{}"));
}

// Without an address the command only opens the drawer. The rectangle is always sent, because a
// view can't be built before the drawer has a size.
ShowArgs show(std::optional<std::string> url, std::optional<std::uint64_t> ticket = std::nullopt) {
  ShowArgs a;
  a.url = std::move(url);
  a.rect = slot();
  a.ticket = ticket;
  return a;
}

TEST(TabViews, OpeningNeedsASizeAndKeepsNoRecordOfAFailedBuild) {
  FakeTabs tabs;
  auto url = *core::parse_web_url("https://example.com/");
  auto early = open_tab(url, std::nullopt);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "the drawer has no size yet");
  EXPECT_TRUE(browser_snapshot().tabs.empty());

  // Gives the drawer its size and nothing else; the tab list is still empty after the refused
  // build below.
  ASSERT_TRUE(browser_show(show(std::nullopt)));
  // Makes the fake fail its next builds with this text, which must reach the caller unchanged. The
  // record made for the tab has to go again, or the drawer would list a tab without a page.
  tabs.refuse_build = "could not open the browser: no";
  auto failed = open_tab(url, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open the browser: no");
  EXPECT_TRUE(browser_snapshot().tabs.empty());

  tabs.refuse_build.clear();
  auto opened = open_tab(url, std::nullopt);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, 2u) << "the failed tab's id is not given again";
  EXPECT_TRUE(tabs.did("build 2 https://example.com/"));
  EXPECT_TRUE(tabs.did("place 2 600,80,600,600"));
  EXPECT_TRUE(tabs.did("show 2"));
  const BrowserState s = browser_snapshot();
  EXPECT_TRUE(s.tabs[0].has_view);
  EXPECT_EQ(s.active, 2u);
}

TEST(TabViews, ShowingACommandsAddressOpensAndRoutesIt) {
  FakeTabs tabs;
  // Only the drawer: no tab is made when none exists.
  auto only = state_of(browser_show(show("   ")));
  // An address of nothing but spaces counts as no address.
  EXPECT_TRUE(only["open"]);
  EXPECT_TRUE(only["tabs"].empty());
  auto small = show("https://example.com");
  // Half a pixel of width is treated like no size at all, so no view is built in a collapsed
  // drawer.
  small.rect.width = 0.5;
  EXPECT_EQ(browser_show(small).error(), "the drawer has no size yet");

  // Plain http is upgraded for the tab unless he typed it himself.
  auto upgraded = state_of(browser_show(show("http://example.org/a", 4)));
  // The record keeps the address as it was asked for, while the view is sent to the https form of
  // it.
  EXPECT_EQ(upgraded["tabs"][0]["url"], "http://example.org/a");
  EXPECT_TRUE(tabs.did("build 1 https://example.org/a"));
  EXPECT_TRUE(browser_snapshot().tabs[0].byHer) << "her address shown in a blank tab marks it hers";
  // The ticket of the request leads back to the tab that took it, so a later lookup of 4 finds tab
  // 1.
  EXPECT_EQ(ticket_tab(4), std::make_pair(true, 1u));

  // No ticket comes with this one, and it counts as the owner's own address. The scheme is
  // compared without regard to case: "HTTP" is accepted and stored in lower case.
  auto kept = show("HTTP://plain.example/");
  kept.new_tab = true;
  ASSERT_TRUE(browser_show(kept));
  EXPECT_TRUE(tabs.did("build 2 http://plain.example/")) << "the owner's own http stays http";
  EXPECT_EQ(browser_snapshot().tabs[1].owner_url, "http://plain.example/");

  // A protected bank beside an ordinary tab that shows a page gets its own tab.
  ASSERT_TRUE(browser_show(show("https://chase.com/login")));
  const BrowserState s = browser_snapshot();
  ASSERT_EQ(s.tabs.size(), 3u);
  EXPECT_TRUE(s.tabs[2].protected_tab);
  EXPECT_TRUE(tabs.builds.back().protected_tab);

  // An installed app's address goes to its page (no window here to raise it).
  EXPECT_FALSE(browser_show(show("zorvapp://notes/")));
  EXPECT_EQ(browser_snapshot().tabs.size(), 3u);
}

TEST(TabViews, ShowTabSwitchesSidesAndCloseClearsWhatIsKept) {
  FakeTabs tabs;
  ASSERT_TRUE(browser_show(show("https://a.example/")));
  // Splitting adds blank tab 2 on the right. The address shown on side 1 below fills that tab
  // rather than making a third.
  ASSERT_TRUE(browser_split(SplitArgs{true}));
  ShowArgs right = show("https://b.example/");
  right.pane = 1;
  ASSERT_TRUE(browser_show(right));
  BrowserState s = browser_snapshot();
  EXPECT_EQ(s.focus, 1);
  EXPECT_EQ(s.active, 2u);
  ASSERT_TRUE(show_tab(1));
  s = browser_snapshot();
  EXPECT_EQ(s.focus, 0) << "showing a tab of the other side makes that side the one in use";
  EXPECT_EQ(s.active, 1u);
  EXPECT_EQ(s.other, 2u) << "the tab left behind stays on its side";
  EXPECT_EQ(show_tab(9).error(), "there is no tab 9");

  // Gives page_watch a record for tab 2, so that closing the tab can be seen to drop it along with
  // the view.
  page_watch::note_page_posted(2, true);
  ASSERT_TRUE(close_drawer_tab(2));
  EXPECT_TRUE(tabs.did_prefix("run 2 document.querySelectorAll('video,audio')"));
  EXPECT_TRUE(tabs.did("close 2"));
  EXPECT_FALSE(page_watch::tab_record(2));
  EXPECT_EQ(close_drawer_tab(2).error(), "there is no tab 2");
}

TEST(TabViews, RestoredTabsGetViewsOnlyWhenOnScreenAndATroubleEmitsOnce) {
  FakeTabs tabs;
  // Puts bare records into the state, as a restore does: addresses are known but no view has been
  // built for them.
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    for (const char* url : {"https://one.example/", "https://two.example/", "not a url"}) {
      auto id = add_tab_record(s, false);
      find_tab(s, *id)->url = url;
    }
    s.active = 1;
    return {};
  }));
  ASSERT_TRUE(browser_show(show(std::nullopt)));
  EXPECT_EQ(tabs.builds.size(), 1u) << "only the tab on screen";
  ASSERT_TRUE(show_tab(2));
  EXPECT_EQ(tabs.builds.size(), 2u);
  EXPECT_TRUE(tabs.did("hide 1"));
  // Leaving a tab calls away() on its page and coming back calls back(). The check in front of the
  // call makes the script do nothing on a page that has no such object.
  EXPECT_TRUE(tabs.did_prefix("run 1 window.__tamlixPip && window.__tamlixPip.away()"));
  EXPECT_TRUE(tabs.did_prefix("run 2 window.__tamlixPip && window.__tamlixPip.back()"));
  ASSERT_TRUE(show_tab(3));
  EXPECT_EQ(tabs.builds.size(), 2u) << "an address that is not a URL stays a record";

  const std::size_t before = tabs.count_events("dovrin://browser");
  // The second call changes nothing, so it must not send another event; the count below rises by
  // one, not two.
  set_tab_trouble(1, "stuck");
  set_tab_trouble(1, "stuck");
  EXPECT_EQ(tabs.count_events("dovrin://browser"), before + 1);
  // After this, a wait that page_watch reports for tab 1 clears the trouble set above.
  watch_drawer_tabs();
  page_watch::browser_tab_wait(1);
  EXPECT_EQ(tab_trouble(1), "");
}

TEST(TabViews, ATabThatDiedAwayIsReloadedOrShowsPostedWhenItComesBack) {
  FakeTabs tabs;
  ASSERT_TRUE(browser_show(show("https://one.example/")));
  // The second tab takes the screen, so tab 1 is away when its death is noted.
  ASSERT_TRUE(browser_show([] {
    auto a = show("https://two.example/");
    a.new_tab = true;
    return a;
  }()));
  page_watch::note_died_away(1);
  // Emptying the log here means that the reload found below can only come from showing the tab
  // again.
  tabs.take();
  ASSERT_TRUE(show_tab(1));
  EXPECT_TRUE(tabs.did("reload 1"));
  ASSERT_TRUE(show_tab(2));
  // Reloading a page that came from a posted form would send the form again, so this tab shows the
  // trouble "posted" and is left alone.
  page_watch::note_page_posted(1, true);
  page_watch::note_died_away(1);
  // Needed because the log still holds the "reload 1" of the first round, which would make the
  // check for no reload fail.
  tabs.take();
  ASSERT_TRUE(show_tab(1));
  EXPECT_FALSE(tabs.did("reload 1"));
  EXPECT_EQ(tab_trouble(1), "posted");
}

TEST(TabViews, HistoryStepsAndHiding) {
  FakeTabs tabs;
  EXPECT_EQ(tab_history_step(std::nullopt, "back").error(), "nothing is open in that tab");
  ASSERT_TRUE(browser_show(show("https://one.example/")));
  // Without a tab id the step goes to the tab on screen.
  ASSERT_TRUE(tab_history_step(std::nullopt, "back"));
  EXPECT_TRUE(tabs.did("run 1 history.back()"));
  ASSERT_TRUE(tab_history_step(1, "focus"));
  EXPECT_TRUE(tabs.did("focus 1"));
  EXPECT_EQ(tab_history_step(1, "refresh").error(), "unknown browser action refresh");

  tabs.take();
  // The first field says whether the drawer closes as well. It is false here, so the view is
  // hidden and "open" stays true; the second field has the page's hold() run.
  browser_hide(HideArgs{false, true});
  EXPECT_TRUE(tabs.did("run 1 window.__tamlixPip && window.__tamlixPip.hold()"));
  EXPECT_TRUE(tabs.did("hide 1"));
  EXPECT_FALSE(browser_snapshot().shown);
  EXPECT_TRUE(browser_snapshot().open);
  tabs.take();
  // Now the drawer really closes, so "open" turns false and the pausing script runs in the page.
  browser_hide(HideArgs{true, std::nullopt});
  EXPECT_FALSE(browser_snapshot().open);
  EXPECT_TRUE(tabs.did_prefix("run 1 (function(){var keep=null;")) << "closing pauses the media but a kept video";
}

TEST(DrawerCommands, TabActionsSplitViewAndLayout) {
  FakeTabs tabs;
  ASSERT_TRUE(browser_show(show(std::nullopt)));
  ASSERT_TRUE(browser_tab(TabArgs{"new", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(browser_tab(TabArgs{"new", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(browser_snapshot().tabs.size(), 1u) << "the blank tab is reused";
  // Without a tab id, "close" is answered in the same words as an action that doesn't exist.
  EXPECT_EQ(browser_tab(TabArgs{"close", std::nullopt, std::nullopt, std::nullopt}).error(), "unknown tab action close");
  EXPECT_EQ(browser_tab(TabArgs{"shut", 1, std::nullopt, std::nullopt}).error(), "unknown tab action shut");
  // Names are cut to 60 characters, so 60 of the 100 stay. Renaming with no name at all clears it.
  ASSERT_TRUE(browser_tab(TabArgs{"rename", 1, std::string(100, 'r'), std::nullopt}));
  EXPECT_EQ(browser_snapshot().tabs[0].name, std::string(60, 'r'));
  ASSERT_TRUE(browser_tab(TabArgs{"rename", 1, std::nullopt, std::nullopt}));
  EXPECT_EQ(browser_snapshot().tabs[0].name, "");

  // Split view adds a blank right side; off again, the blank side goes.
  ASSERT_TRUE(browser_show(show("https://left.example/")));
  auto on = state_of(browser_split(SplitArgs{true}));
  EXPECT_TRUE(on["split"]);
  EXPECT_EQ(on["focus"], 1);
  EXPECT_EQ(on["tabs"].size(), 2u);
  auto off = state_of(browser_split(SplitArgs{false}));
  EXPECT_FALSE(off["split"]);
  EXPECT_EQ(off["tabs"].size(), 1u);
  EXPECT_EQ(off["active"], 1);

  // Layout stores side rectangles only in split view, and syncs only on a change.
  browser_layout(LayoutArgs{{0, 0, 10, 10}, {10, 0, 10, 10}});
  EXPECT_FALSE(browser_snapshot().left_rect);
  ASSERT_TRUE(browser_split(SplitArgs{true}));
  tabs.take();
  // The left side's rectangle is the one tab 1 must be placed in, exactly as given.
  browser_layout(LayoutArgs{{0, 0, 300, 500}, {300, 0, 300, 500}});
  EXPECT_TRUE(tabs.did("place 1 0,0,300,500"));
  tabs.take();
  // The same rectangles again must cause no view call, so the log taken next is empty.
  browser_layout(LayoutArgs{{0, 0, 300, 500}, {300, 0, 300, 500}});
  EXPECT_TRUE(tabs.take().empty());
  EXPECT_EQ(browser_go(GoArgs{"back", 1}).error(), "nothing is open in that tab") << "the right side's tab is blank";
  // The number is a side, not a tab id: side 0 holds tab 1, which has a page to go back in.
  EXPECT_TRUE(browser_go(GoArgs{"back", 0}));
  auto focus = state_of(browser_focus_pane(PaneArgs{7}));
  EXPECT_EQ(focus["focus"], 1) << "any side but 0 is the right";
}

TEST(DrawerCommands, SplittingAtTheLimitAndPendingOpens) {
  FakeTabs tabs;
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    // Fills the drawer to its limit. Splitting needs a further blank tab for the right side, so it
    // has to be refused here.
    for (int i = 0; i < 24; ++i) (void)add_tab_record(s, false);
    return {};
  }));
  EXPECT_EQ(browser_split(SplitArgs{true}).error(),
            "24 tabs are open already; close one before splitting the view");
  EXPECT_FALSE(browser_take_pending());
  // Waiting opens come out in the order they went in, one per call, and nothing comes once both
  // are taken.
  push_pending_open({"https://one.example/", true, 1});
  push_pending_open({"https://two.example/", false, 2});
  EXPECT_EQ(browser_take_pending()->url, "https://one.example/");
  EXPECT_EQ(browser_take_pending()->ticket, 2u);
  EXPECT_FALSE(browser_take_pending());
  EXPECT_EQ(core::json::write_compact(PendingOpen{"u", true, 3}), R"({"url":"u","newTab":true,"ticket":3})");
}

TEST(TabGroups, ColoursJoiningFoldingAndMoving) {
  FakeTabs tabs;
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    for (int i = 0; i < 5; ++i) (void)add_tab_record(s, false);
    s.active = 1;
    return {};
  }));
  // Shortens the group commands below. The last argument is the tab that a moved tab should stand
  // in front of.
  auto g = [](std::string action, std::optional<std::uint32_t> tab, std::optional<std::uint32_t> group,
              std::optional<std::uint32_t> before = std::nullopt) {
    GroupArgs a;
    a.action = std::move(action);
    a.tab = tab;
    a.group = group;
    a.before = before;
    return browser_group(a);
  };
  // The first group gets id 1 with tab 2, the second id 2 with tab 4, and each takes the next
  // colour: grey, then blue.
  ASSERT_TRUE(g("new", 2, std::nullopt));
  ASSERT_TRUE(g("new", 4, std::nullopt));
  BrowserState s = browser_snapshot();
  EXPECT_EQ(s.groups[0].color, "grey");
  EXPECT_EQ(s.groups[1].color, "blue");
  ASSERT_TRUE(g("add", 5, 1));
  s = browser_snapshot();
  // Takes a fresh snapshot on each call, so it shows the order after the latest command.
  auto order = [&] {
    std::vector<std::uint32_t> ids;
    for (const Tab& t : browser_snapshot().tabs) ids.push_back(t.id);
    return ids;
  };
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{1, 2, 5, 3, 4})) << "a joining tab goes after the group's last";
  EXPECT_EQ(g("add", std::nullopt, 1).error(), "add needs a tab");
  EXPECT_EQ(g("add", 1, std::nullopt).error(), "add needs a tab group");
  EXPECT_EQ(g("add", 1, 9).error(), "there is no tab group 9");
  EXPECT_EQ(g("fold", 1, 1).error(), "unknown tab group action \"fold\"");

  GroupArgs colour;
  colour.action = "color";
  colour.group = 1;
  // Colour names are matched by exact case: "blue" was given out above, but "Blue" is refused, and
  // so is leaving the colour out.
  colour.color = "Blue";
  EXPECT_EQ(browser_group(colour).error(), "\"Blue\" is not a tab group colour");
  colour.color.reset();
  EXPECT_FALSE(browser_group(colour));

  // Dropping a tab between two tabs of a group puts it in that group.
  ASSERT_TRUE(g("move", 3, std::nullopt, 5));
  s = browser_snapshot();
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{1, 2, 3, 5, 4}));
  EXPECT_EQ(find_tab(s, 3)->group, 1u);
  ASSERT_TRUE(g("remove", 3, std::nullopt));
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{1, 2, 5, 3, 4})) << "a leaving tab goes after the run";

  // Folding the group of the tab on screen moves the screen, preferring tabs to the right.
  ASSERT_TRUE(show_tab(2));
  ASSERT_TRUE(g("collapse", std::nullopt, 1));
  s = browser_snapshot();
  EXPECT_EQ(s.active, 3u);
  EXPECT_TRUE(s.groups[0].collapsed);
  // Ungrouping drops the group but keeps its tab: closing group 1 afterwards takes 2 and 5 and
  // leaves 1, 3 and 4.
  ASSERT_TRUE(g("ungroup", std::nullopt, 2));
  EXPECT_EQ(browser_snapshot().groups.size(), 1u);

  const std::size_t events = tabs.count_events("dovrin://browser");
  ASSERT_TRUE(g("close", std::nullopt, 1));
  EXPECT_EQ(browser_snapshot().tabs.size(), 3u);
  EXPECT_GE(tabs.count_events("dovrin://browser"), events + 2) << "one event per closed tab";
}

}  // namespace
}  // namespace tamlix::browser
