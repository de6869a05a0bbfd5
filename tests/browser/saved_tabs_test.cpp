/*
 * Checks how the drawer's tabs are written to browser-tabs.json and read back, how the list of
 * protected sites is kept, and what the security card reports. The saving tests change the shared
 * state through with_state and let emit_browser_state do the writing. The restoring tests lay down
 * a file, call restore_saved_tabs and look at browser_snapshot. The protected-site tests load the
 * list from a temporary folder before they use it and reset it at the end, because that list is
 * shared by the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "browser/browser_guard.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/saved_tabs.hpp"
#include "browser/tab_groups.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser {
namespace {

using test::FakeTabs;
using test::TempDir;

// The id is dereferenced without a check, so callers must stay under the tab limit; the tests here
// add five at most.
std::uint32_t add(BrowserState& s, std::string url, std::string title = "") {
  auto id = add_tab_record(s, false);
  Tab& t = *find_tab(s, *id);
  t.url = std::move(url);
  t.title = std::move(title);
  return *id;
}

TEST(SavedTabs, WhatASnapshotSaves) {
  FakeTabs tabs;
  BrowserState s;
  add(s, "");
  add(s, "about:blank");
  // The two tabs above hold no page and are left out of the session. Saved indexes count only what
  // is kept, so this third record becomes index 0, which is what "active" holds below. As a
  // protected site it is cut down to its origin, with the host as title, so the token in its query
  // never reaches the file.
  const auto bank = add(s, "https://secure.chase.com/web/auth?token=abc", "Chase login");
  const auto b = add(s, "https://b.example/x", "B");
  const auto a = add(s, "https://a.example/y", "A");
  // Saved groups are listed in the order the tabs first use them, and a tab holds an index into
  // that list. The tab of group id 2 comes first, so id 2 is saved as 0 and id 1 as 1.
  find_tab(s, b)->group = 2;
  find_tab(s, a)->group = 1;
  find_tab(s, b)->name = "mine";
  s.groups = {{1, "A", "grey", false}, {2, "B", "blue", true}};
  s.active = bank;
  const Session session = session_of(s);
  EXPECT_EQ(core::json::write_compact(session),
            R"({"tabs":[{"url":"https://secure.chase.com/","title":"secure.chase.com"},)"
            R"({"url":"https://b.example/x","title":"B","name":"mine","group":0},)"
            R"({"url":"https://a.example/y","title":"A","group":1}],"active":0,"saved_at":0,)"
            R"("groups":[{"name":"B","color":"blue","collapsed":true},{"name":"A","color":"grey","collapsed":false}]})");
  // With its one tab left out, the active id has nothing to point at and is saved as null; without
  // groups the "groups" key is missing too.
  BrowserState blank;
  add(blank, "");
  blank.active = 1;
  EXPECT_EQ(core::json::write_compact(session_of(blank)), R"({"tabs":[],"active":null,"saved_at":0})");
}

TEST(SavedTabs, WritesOnlyAfterTheRestoreAndOnlyOnAChange) {
  TempDir t;
  FakeTabs tabs;
  const auto file = t.path() / "browser-tabs.json";
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    add(s, "https://a.example/", "A");
    s.active = 1;
    return {};
  }));
  emit_browser_state();
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is saved before the restore has run";
  // No file exists yet, so the tab already in memory stays. The call still matters: it names the
  // folder and lets later emits write there.
  restore_saved_tabs(t.path());
  emit_browser_state();
  const std::string first = test::read_all(file);
  EXPECT_NE(first.find("\"saved_at\": "), std::string::npos);
  EXPECT_TRUE(first.starts_with("{\n  \"tabs\": [\n    {\n      \"url\": \"https://a.example/\""));
  EXPECT_FALSE(first.ends_with("\n"));
  // Any save would overwrite this text, so a skipped write can be seen. It also shows that the
  // comparison is not made with the file on disk, which now differs from the state.
  test::write_all(file, "sentinel");
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    find_tab(s, 1)->loading = true;
    return {};
  }));
  emit_browser_state();
  EXPECT_EQ(test::read_all(file), "sentinel") << "loading changes nothing saved";
  ASSERT_TRUE(with_state([](BrowserState& s) -> Result<void> {
    // A tab's name is part of the saved session, so this change, unlike the loading flag, gets
    // past the comparison and the file is rewritten.
    find_tab(s, 1)->name = "renamed";
    return {};
  }));
  emit_browser_state();
  EXPECT_NE(test::read_all(file).find("renamed"), std::string::npos);
}

TEST(SavedTabs, TheRestoreBringsBackTabsGroupsAndSplit) {
  TempDir t;
  FakeTabs tabs;
  // The second and third entries are refused, so saved positions have to be mapped to restored
  // ones: active 3 is "Two", which comes back as the second tab with id 2.
  test::write_all(t / "browser-tabs.json", R"json({
  "tabs": [
    {"url": "https://one.example/", "title": "One", "group": 0},
    {"url": "not a url", "title": "bad"},
    {"url": "javascript:alert(1)", "title": "refused"},
    {"url": "https://two.example/", "title": "Two", "name": "  named  ", "group": 0},
    {"url": "https://three.example/", "title": "Three", "group": 5, "pane": 1}
  ],
  "active": 3,
  "saved_at": 5,
  "groups": [{"name": "work", "color": "purple", "collapsed": true}],
  "split": true,
  "other": 0
})json");
  // An older session beside a usable newer one adds no tab, and its file is removed all the same.
  test::write_all(t / "browser-tabs-previous.json", R"({"tabs":[{"url":"https://old.example/","title":""}],"active":0})");
  restore_saved_tabs(t.path());
  EXPECT_FALSE(std::filesystem::exists(t / "browser-tabs-previous.json")) << "read once, then gone";
  const BrowserState s = browser_snapshot();
  ASSERT_EQ(s.tabs.size(), 3u);
  EXPECT_EQ(s.tabs[0].url, "https://one.example/");
  EXPECT_EQ(s.tabs[1].name, "named");
  EXPECT_TRUE(s.split);
  EXPECT_EQ(s.focus, 0);
  EXPECT_EQ(s.active, 2u) << "the saved active index names the second restored tab";
  EXPECT_EQ(s.other, 3u) << "the saved other is on the same side: the first tab of the other side";
  EXPECT_EQ(s.tabs[2].pane, 1);
  ASSERT_EQ(s.groups.size(), 1u);
  EXPECT_EQ(s.groups[0].color, "purple");
  // The file holds a group index, not an id, so the tab is compared with the id the group received
  // on restoring.
  EXPECT_EQ(s.tabs[1].group, s.groups[0].id);
  EXPECT_FALSE(s.tabs[2].group) << "an index outside the saved groups is ignored";
  EXPECT_TRUE(tabs.builds.empty()) << "restored tabs get records only";
}

TEST(SavedTabs, FilesThatRestoreNothing) {
  struct Case {
    const char* text;
    std::size_t tabs;
  };
  // Text after the closing brace, or a key given twice in one object, costs the whole file, even
  // where a good address could be read from it. The last case does restore its tabs, but a split
  // needs tabs on both sides, so both move to side 0.
  const Case cases[] = {
      {R"({"tabs":[{"title":"no url"}]})", 0},
      {R"({"tabs":[{"url":"https://a.example/"}],"active":0} trailing)", 0},
      {R"({"tabs":[{"url":"https://a.example/","url":"https://b.example/"}]})", 0},
      {R"({"tabs":[]})", 0},
      {R"({"tabs":[{"url":"https://a.example/","pane":1},{"url":"https://b.example/","pane":1}],"split":true})", 2},
  };
  for (const Case& c : cases) {
    TempDir t;
    FakeTabs tabs;
    test::write_all(t / "browser-tabs.json", c.text);
    restore_saved_tabs(t.path());
    const BrowserState s = browser_snapshot();
    EXPECT_EQ(s.tabs.size(), c.tabs) << c.text;
    EXPECT_FALSE(s.split) << "all restored tabs on one side: no split view";
    for (const Tab& tab : s.tabs) EXPECT_EQ(tab.pane, 0);
  }
}

TEST(ProtectedSites, WhatIsProtected) {
  TempDir t;
  load_protected_sites(t.path());
  struct Case {
    const char* host;
    bool yes;
  };
  // A host is covered when it equals a listed name or ends in a dot and that name. A listed name
  // that merely starts a longer label, as in the hyphenated host, does not count.
  const Case cases[] = {
      {"chase.com", true},          {"www.chase.com", true},          {"mabanque.bnpparibas", true},
      {"www.bnpparibas.com", true}, {"bnpparibas-online.com", false}, {"accounts.google.com", false},
      {"myaccount.google.com", true}, {"example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(protected_hosts(c.host), c.yes) << c.host;
  EXPECT_TRUE(is_protected_url(*core::parse_web_url("http://chase.com/")));
  // The name stands in the path here and the host is empty, so there is nothing to match.
  EXPECT_FALSE(is_protected_url(*core::parse_web_url("file:///chase.com")));
  EXPECT_FALSE(is_protected_url(*core::parse_web_url("about:blank")));
  reset_protected_sites();
}

TEST(ProtectedSites, TheOwnersListChangesAndIsSavedFirst) {
  TempDir t;
  EXPECT_EQ(browser_protected_set("mybank.com", true).error(), "the browser's settings aren't loaded yet");
  load_protected_sites(t.path());
  EXPECT_EQ(browser_protected_set("https://www.Chase.com/login?x=1", true).value(),
            protected_sites_reply()) << "cleaned to chase.com, which the list already covers";
  EXPECT_TRUE(std::filesystem::exists(t / "browser-protected.json"));
  // Removing a subdomain of a covered site makes an exception that reaches the names below it,
  // while the rest of the site stays protected.
  ASSERT_TRUE(browser_protected_set("online.chase.com", false));
  EXPECT_FALSE(protected_hosts("a.online.chase.com"));
  EXPECT_TRUE(protected_hosts("www.chase.com"));
  ASSERT_TRUE(browser_protected_set("mycreditunion.org", true));
  ASSERT_TRUE(browser_protected_set("mycreditunion.org", true));
  EXPECT_EQ(protected_sites_snapshot().add, std::vector<std::string>{"mycreditunion.org"});
  // A site the owner added himself is simply taken out of the added list again.
  ASSERT_TRUE(browser_protected_set("mycreditunion.org", false));
  EXPECT_TRUE(protected_sites_snapshot().add.empty());
  // The name must still look like a site after cleaning: "localhost" has no dot, the underscore is
  // not allowed, and "..." is empty once its dots are trimmed.
  for (const char* bad : {"localhost", "my_bank.com", "", "..."})
    EXPECT_EQ(browser_protected_set(bad, true).error(), "that isn't a site name (like mybank.com)") << bad;
  EXPECT_TRUE(browser_protected_set("x.accounts.google.com", true).error().starts_with("x.accounts.google.com is the sign-in page"));
  EXPECT_TRUE(browser_protected_set(".mybank.com.", true)) << "dots at either end are trimmed";

  // A change that cannot be written changes nothing in memory.
  const auto before = protected_sites_snapshot();
  // A folder under the file's name makes the write fail whatever rights the test runs with.
  std::filesystem::remove(t / "browser-protected.json");
  std::filesystem::create_directory(t / "browser-protected.json");
  auto refused = browser_protected_set("another.org", true);
  EXPECT_FALSE(refused);
  EXPECT_EQ(protected_sites_snapshot().add, before.add);
  EXPECT_FALSE(protected_hosts("another.org"));
  reset_protected_sites();
}

TEST(ProtectedSites, TheFileAtStartUp) {
  TempDir t;
  // The "remove" key is missing and reads as an empty list.
  test::write_all(t / "browser-protected.json", R"({"add":["mybank.org"]})");
  load_protected_sites(t.path());
  EXPECT_TRUE(protected_hosts("www.mybank.org"));
  EXPECT_TRUE(protected_sites_snapshot().remove.empty());
  // Loading replaces the list in memory even when the file can't be parsed, so the site from the
  // first load is gone.
  test::write_all(t / "browser-protected.json", "not json");
  load_protected_sites(t.path());
  EXPECT_FALSE(protected_hosts("www.mybank.org"));
  reset_protected_sites();
}

TEST(SecurityCard, WhatTheCardSays) {
  FakeTabs tabs;
  EXPECT_EQ(browser_security().error(), "nothing is open in the drawer");
  ShowArgs show;
  show.url = "https://example.org/";
  show.rect = test::slot();
  ASSERT_TRUE(browser_show([&] { return show; }()));
  const SecurityInfo info = browser_security().value();
  EXPECT_EQ(info.scheme, "https");
  EXPECT_EQ(info.host, "example.org");
  EXPECT_TRUE(info.secure);
  EXPECT_EQ(info.mixed, false);
  EXPECT_EQ(info.note, "the certificate isn't available yet; it is read once the page has loaded");
  // The page counts as secure before a certificate has been read; subject and issuer are null
  // until then, and the note says why.
  EXPECT_EQ(core::json::write_compact(info),
            R"({"url":"https://example.org/","scheme":"https","host":"example.org","secure":true,"mixed":false,)"
            R"("protected":false,"subject":null,"issuer":null,"note":"the certificate isn't available yet; it is read once the page has loaded"})");
}

}  // namespace
}  // namespace tamlix::browser
