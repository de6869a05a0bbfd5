/*
 * Tests how the store's folders are turned into the list the interface gets, and the two helpers
 * that choose an icon and judge a site pattern. The first test writes a small store by hand, with
 * good, broken and empty extensions, reads it once and checks the fields, then the JSON made from
 * the same list. No extension is started: the load result for one of them is recorded beforehand
 * and has to turn up in its entry.
 */
#include <gtest/gtest.h>

#include "browser_ext/extension_list.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser_ext {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

TEST(ExtensionList, ListsTheStoreOnThenOffAndLoadsNothing) {
  test::TempDir t;
  const fs::path store = t.path() / "extensions";
  test::write_file(store / "on/zeta/manifest.json",
                   R"({"name":"__MSG_appName__","version":"2.0","default_locale":"de","description":"blocks",
                      "action":{"default_icon":{"16":"i16.png","32":"i32.png"}},"options_ui":{"page":"o.html"},
                      "permissions":["storage","tabs","history"],"host_permissions":["<all_urls>","https://news.example/*"],
                      "content_scripts":[{"matches":["*://*.shop.example/*","https://accounts.google.com/*"]}]})");
  // The manifest asks for appName and the file has APPNAME, so message names have to match without
  // regard to case.
  test::write_file(store / "on/zeta/_locales/de/messages.json", R"({"APPNAME":{"message":"Zeta Blocker"}})");
  test::write_file(store / "on/zeta/i32.png", "\x89PNG");
  test::write_file(store / "on/zeta/i16.png", "small");
  // Three steps up from on/alpha is the temporary folder itself, where secret.png really exists.
  // The empty icon expected below is therefore a refusal and not a failed read.
  test::write_file(store / "on/alpha/manifest.json", R"({"name":"Alpha","version":"1","icons":{"48":"../../../secret.png"}})");
  test::write_file(t.path() / "secret.png", "outside");
  // Neither this folder nor the empty one may appear in the list, and neither may stop the others
  // from being read.
  test::write_file(store / "on/broken/manifest.json", "{not json");
  fs::create_directories(store / "on/empty");
  test::write_file(store / "off/mid/manifest.json", R"({"name":"Mid","browser_action":{}})");
  // Results are kept by id outside the store, so this has to run before the list is read.
  record_extension_load("mid", false, {"refused"});

  const ExtensionList list = read_extension_list_in(t.path());
  EXPECT_FALSE(list.supported);
  EXPECT_EQ(list.reason, kNoExtensionHost);
  EXPECT_TRUE(list.popups);
  std::vector<std::string> ids;
  for (const auto& e : list.extensions) ids.push_back(e.id + (e.enabled ? "+" : "-"));
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha+", "zeta+", "mid-"})) << "on first, each in path order";

  const ExtensionInfo& zeta = list.extensions[1];
  EXPECT_EQ(zeta.name, "Zeta Blocker");
  EXPECT_EQ(zeta.description, "blocks");
  EXPECT_TRUE(zeta.hasAction);
  EXPECT_TRUE(zeta.hasOptions);
  // Host permissions follow the ordinary ones. Sites named only under content_scripts are not
  // added here, though they do count for what is withheld.
  EXPECT_EQ(zeta.permissions,
            (std::vector<std::string>{"storage", "tabs", "history", "<all_urls>", "https://news.example/*"}));
  // The Google sign-in pattern comes from content_scripts and is grouped with <all_urls>. The news
  // and shop patterns each name one site, so they are not withheld, and storage needs no mention.
  EXPECT_EQ(zeta.withheld,
            (std::vector<std::string>{
                "every site (<all_urls>, https://accounts.google.com/*): only the sites it names, and the tab you "
                "click its button on",
                "reading your other tabs (tabs, history)"}));
  EXPECT_EQ(zeta.icon, "data:image/png;base64," + core::base64_encode("\x89PNG")) << "the size nearest 32";
  EXPECT_EQ(list.extensions[0].icon, "") << "an icon path never leaves its extension's folder";
  EXPECT_FALSE(list.extensions[2].loaded);
  EXPECT_EQ(list.extensions[2].errors, std::vector<std::string>{"refused"});
  EXPECT_TRUE(list.extensions[2].hasAction);

  const std::string json = browser_extensions_json(list);
  EXPECT_TRUE(json.starts_with(R"({"supported":false,"reason":")")) << json;
  // The whole entry is compared as text, so the order of the fields is part of what is checked.
  // Alpha has no recorded load, which reads as not loaded and without errors.
  EXPECT_NE(json.find(R"({"id":"alpha","name":"Alpha","version":"1","description":"","enabled":true,"hasAction":false,)"
                      R"("hasOptions":false,"permissions":[],"withheld":[],"icon":"","loaded":false,"errors":[]})"),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with(R"(],"popups":true})")) << json;
  EXPECT_TRUE(read_extension_list_in(t.path() / "nothing").extensions.empty());
}

TEST(ExtensionList, IconsAndSitePatterns) {
  struct Icon {
    std::string_view entry;
    std::optional<std::string> chosen;
  };
  // The smallest size from 32 up wins, so 48 beats 64, and 128 beats 16 although 16 is closer to
  // 32. With nothing that large, a smaller one is used. "+32" is read as 32, and a key that is no
  // number is passed over. A plain string is taken as the path.
  const Icon icons[] = {
      {R"({"16":"a","32":"b","128":"c"})", "b"}, {R"({"16":"a","48":"b"})", "b"}, {R"({"16":"a"})", "a"},
      {R"({"x":"a"})", std::nullopt},            {R"({"64":"a","48":"b"})", "b"}, {R"({"128":"c","16":"a"})", "c"},
      {R"("one.png")", "one.png"},              {"[1]", std::nullopt},          {R"({"+32":"p","33":"q"})", "p"},
  };
  for (const Icon& i : icons) {
    const Json entry = Json::parse(i.entry);
    EXPECT_EQ(pick_extension_icon(&entry), i.chosen) << i.entry;
  }
  EXPECT_EQ(pick_extension_icon(nullptr), std::nullopt);

  struct Pattern {
    std::string_view text;
    bool one_site;
  };
  // One site means a named host, with or without a leading "*.". Sign-in hosts are turned down
  // even when named in full, and so are their subdomains, as x.login.live.com shows. localhost and
  // ftp don't count either, while wss does.
  const Pattern patterns[] = {
      {"https://news.example/*", true},         {"*://*.shop.example/*", true},   {"<all_urls>", false},
      {"*://*/*", false},                       {"https://localhost/*", false},   {"ftp://files.example/*", false},
      {"https://accounts.google.com/*", false}, {"https://x.login.live.com/", false}, {"wss://chat.example/", true},
  };
  for (const Pattern& p : patterns) EXPECT_EQ(pattern_names_one_site(p.text), p.one_site) << p.text;
}

}  // namespace
}  // namespace tamlix::browser_ext
