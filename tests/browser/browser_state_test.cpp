/*
 * Checks the drawer's tab records, mostly on plain BrowserState values that each case builds for
 * itself. Tabs come from add_tab_record, the tests set the sides, openers and active tab by hand,
 * and the removal, tidying, view and JSON functions are then checked against that state. The last
 * two cases use the state shared by the whole process through with_state and browser_snapshot, so
 * they create a FakeTabs first, which resets it before and after. The rectangle and label cases
 * need no state at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "browser/browser_state.hpp"
#include "browser/fake_tabs.hpp"

namespace tamlix::browser {
namespace {

using test::FakeTabs;

// The new tab's id (a reference would not outlive the next tab).
std::uint32_t add(BrowserState& s, std::uint8_t pane = 0) {
  auto id = add_tab_record(s, false);
  EXPECT_TRUE(id);
  find_tab(s, *id)->pane = pane;
  return *id;
}

TEST(DrawerState, TabIdsCountUpAndTheTwentyFifthIsRefused) {
  BrowserState s;
  for (std::uint32_t i = 1; i <= 24; ++i) EXPECT_EQ(add_tab_record(s, false).value(), i);
  auto refused = add_tab_record(s, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "24 tabs are open already; close one first");
  // The counter holds the last id given, not the next one: 24 adds leave 24, and the refused add
  // used up no number.
  EXPECT_EQ(s.next_tab_id, 24u);
  remove_tab_record(s, 3);
  // Removing tab 3 makes room again, but the new tab gets 25 and not the freed 3.
  EXPECT_EQ(add_tab_record(s, true).value(), 25u) << "an id is never given twice in a run";
}

TEST(DrawerState, ClosingTheActiveTabChoosesTheNextOnItsSide) {
  // The opener wins when it still lives on the same side, however far away it stands.
  BrowserState s;
  const auto a = add(s);
  add(s);
  add(s);
  s.active = a;
  // Added while tab 1 is active, so the new tab 4 has tab 1 as its opener.
  const auto opened = add(s);
  s.active = opened;
  ASSERT_TRUE(remove_tab_record(s, opened));
  // By position alone tab 3 would be chosen, so 1 can only come from the opener.
  EXPECT_EQ(s.active, 1u);

  // Without an opener: the first tab of the side at or after its place, else the nearest before.
  BrowserState t;
  add(t);
  const auto mid = add(t);
  add(t, 1);
  add(t);
  find_tab(t, mid)->opener.reset();
  t.active = mid;
  // Tabs 1, 3 and 4 are left. The first at or after the freed place is 3, but it has pane 1, so
  // the choice moves on to 4.
  remove_tab_record(t, mid);
  EXPECT_EQ(t.active, 4u) << "tab 3 is on the other side";
  t.active = 4;
  find_tab(t, 4)->opener.reset();
  remove_tab_record(t, 4);
  // Nothing follows tab 4, so the search goes backwards, passes over 3 again and ends at 1.
  EXPECT_EQ(t.active, 1u);
  find_tab(t, 1)->opener.reset();
  t.active = 1;
  remove_tab_record(t, 1);
  // Tab 3 is still open on pane 1; the choice does not cross over to it.
  EXPECT_FALSE(t.active) << "the side's only tab gone";

  // A tab that is neither active nor other changes neither.
  BrowserState u;
  add(u);
  add(u);
  add(u);
  u.active = 1;
  u.other = 2;
  remove_tab_record(u, 3);
  EXPECT_EQ(u.active, 1u);
  EXPECT_EQ(u.other, 2u);
  EXPECT_FALSE(remove_tab_record(u, 9));
}

TEST(DrawerState, TheTidyStepRestoresItsInvariants) {
  BrowserState s;
  const auto a = add(s);
  const auto b = add(s);
  find_tab(s, a)->url = "https://a.example/";
  find_tab(s, a)->title = "A";
  find_tab(s, a)->loading = true;
  find_tab(s, b)->group = 7;
  // Group 7 has tab b as its member and starts folded; nothing belongs to group 8.
  s.groups = {{7, "", "blue", true}, {8, "empty", "red", false}};
  s.focus = 1;
  s.other = b;
  s.split_shown = true;
  s.active = a;
  // The state is not split, so focus 1, a second tab and a shown split contradict it and are all
  // reset.
  tidy_browser_state(s);
  EXPECT_EQ(s.focus, 0);
  EXPECT_FALSE(s.other);
  EXPECT_FALSE(s.split_shown);
  EXPECT_TRUE(s.tabs[0].front);
  EXPECT_FALSE(s.tabs[1].front);
  ASSERT_EQ(s.groups.size(), 1u) << "a group without members is gone";
  // Its only member, b, is not on screen yet, so the fold may stay.
  EXPECT_TRUE(s.groups[0].collapsed);
  EXPECT_EQ(s.url, "https://a.example/");
  EXPECT_EQ(s.title, "A");
  EXPECT_TRUE(s.loading);
  s.active = b;
  tidy_browser_state(s);
  EXPECT_FALSE(s.groups[0].collapsed) << "the group of a tab on screen is never folded";
  // The drawer's own address is copied from the active tab, and b has none.
  EXPECT_EQ(s.url, "");
}

TEST(DrawerState, ViewsOnScreenFollowShownSplitAndRects) {
  BrowserState s;
  add(s);
  add(s, 1);
  s.active = 1;
  EXPECT_TRUE(visible_tab_views(s).empty()) << "nothing while not shown";
  s.shown = true;
  EXPECT_TRUE(visible_tab_views(s).empty()) << "no rectangle yet";
  s.rect = Rect{1, 2, 3, 4};
  ASSERT_EQ(visible_tab_views(s).size(), 1u);
  s.split = true;
  s.split_shown = true;
  s.focus = 1;
  s.active = 2;
  // With the focus on side 1, the active tab 2 belongs to the right and the other tab 1 to the
  // left. The views come out left first, whichever side has the focus.
  s.other = 1;
  s.left_rect = Rect{0, 0, 10, 10};
  s.right_rect = Rect{10, 0, 10, 10};
  auto two = visible_tab_views(s);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].tab, 1u);
  EXPECT_EQ(two[0].rect, *s.left_rect);
  EXPECT_EQ(two[1].tab, 2u);
}

TEST(DrawerState, TheJsonFormOfAnEmptyDrawer) {
  EXPECT_EQ(browser_state_value(BrowserState{}).value(),
            R"({"open":false,"url":"","title":"","loading":false,"tabs":[],"active":null,"groups":[],"split":false,"focus":0,"other":null})");
  BrowserState s;
  // The reference is good only while no further tab is added.
  Tab& t = *find_tab(s, add(s));
  t.url = "https://x.example";
  t.protected_tab = true;
  s.groups = {{1, "g", "grey", false}};
  t.group = 1;
  // The address gains its closing slash on the way out, and active stays null because adding a tab
  // does not select it.
  EXPECT_EQ(browser_state_value(s).value(),
            R"({"open":false,"url":"","title":"","loading":false,"tabs":[{"id":1,"url":"https://x.example/","title":"","name":"","loading":false,"byHer":false,"her":false,"group":1,"protected":true,"pane":0,"front":false,"trouble":""}],"active":null,"groups":[{"id":1,"name":"g","color":"grey","collapsed":false}],"split":false,"focus":0,"other":null})");
}

TEST(DrawerState, RectanglesFromOutsideAreChecked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Rect r;
    bool ok;
  };
  // A width of 0.5 is too small while 1 passes; 99999 still passes as a width and 100000 does not.
  // Positions may be negative, and NaN or infinity is refused.
  const Case cases[] = {
      {{0, 0, 0.5, 10}, false}, {{100000, 0, 10, 10}, false}, {{nan, 0, 10, 10}, false},
      {{0, inf, 10, 10}, false}, {{0, 0, 10, 100000}, false},  {{-99999.5, 0, 1, 1}, true},
      {{0, 0, 99999, 1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_rect(c.r).has_value(), c.ok) << c.r.x << " " << c.r.width;
}

TEST(DrawerState, LabelsAndNames) {
  EXPECT_EQ(core::tab_id_of_label("browser-12"), 12u);
  EXPECT_EQ(core::tab_id_of_label("browser-+12"), 12u);
  // 4294967296 is 2^32, one more than a 32-bit id can hold.
  for (const char* refused : {"browser-", "browser-x1", "browser-4294967296", "browser-+", "browser-signin-3", "main"})
    EXPECT_FALSE(core::tab_id_of_label(refused)) << refused;
  // The tab character is dropped, not turned into a space.
  EXPECT_EQ(clip_name("  a\tb  ", 60), "ab");
  EXPECT_EQ(clip_name(std::string(70, 'n'), 60), std::string(60, 'n'));
  // Each é takes two bytes, so two characters are three bytes here; a cut at two bytes would lose
  // the t.
  EXPECT_EQ(clip_name("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t") << "characters, not bytes";
  EXPECT_EQ(debug_tab(7u), "Some(7)");
  EXPECT_EQ(debug_tab(std::nullopt), "None");
}

TEST(DrawerState, APoisonedLockAnswersBusyAndAnEmptySnapshot) {
  FakeTabs tabs;
  // One tab goes in first, so the empty snapshot at the end cannot simply mean that nothing was
  // stored.
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> { return add_tab_record(s, false).has_value() ? Result<void>() : fail("x"); }));
  EXPECT_THROW(with_state([](BrowserState&) -> Result<void> { throw std::runtime_error("a holder fails"); }),
               std::runtime_error);
  auto busy = with_state([](BrowserState&) -> Result<void> { return {}; });
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "busy");
  EXPECT_TRUE(browser_snapshot().tabs.empty());
}

TEST(DrawerState, SmallServices) {
  FakeTabs tabs;
  EXPECT_FALSE(tab_on_screen(1));
  EXPECT_TRUE(set_tabs_on_screen({1, 2}).empty());
  EXPECT_TRUE(tab_on_screen(2));
  // Each call returns the set it replaces, here the 1 and 2 from the call before.
  EXPECT_EQ(set_tabs_on_screen({}), (std::vector<std::uint32_t>{1, 2}));
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    auto id = add_tab_record(s, false);
    find_tab(s, *id)->title = "T";
    s.show_ticket = std::make_pair(std::uint64_t{9}, *id);
    return {};
  }));
  EXPECT_EQ(tab_title(1), "T");
  EXPECT_FALSE(tab_title(2));
  EXPECT_EQ(ticket_tab(9), std::make_pair(true, 1u));
  // A ticket that does not match still reports the tab of the current one; only the flag turns
  // false.
  EXPECT_EQ(ticket_tab(8), std::make_pair(false, 1u));
}

}  // namespace
}  // namespace tamlix::browser
