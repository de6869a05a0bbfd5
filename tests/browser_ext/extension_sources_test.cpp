/*
 * Tests the helpers around getting an extension from the web store: finding its id in what a user
 * pasted, telling from a manifest what won't work here, quoting text for a script and reading an
 * installed extension's name. Each is called directly with fixed input, and nothing is downloaded.
 */
#include <gtest/gtest.h>

#include "browser_ext/extension_sources.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser_ext {
namespace {

using core::json::Json;

TEST(ExtensionSources, StoreAddresses) {
  const std::string id = "glnpjglilkicbckjpbgcfkogebgllemb";
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // An id is 32 letters from a to p in lower case, so the one starting with q's is refused despite
  // its right length. The host may be in mixed case but the scheme may not. A query or fragment
  // after the id is cut off, and the older chrome.google.com address needs its /webstore part.
  const Case cases[] = {
      {"  " + id + "  ", id},
      {"GLNPJGLILKICBCKJPBGCFKOGEBGLLEMB", std::nullopt},
      {"https://chromewebstore.google.com/detail/okta-browser-plugin/" + id, id},
      {"https://chromewebstore.google.com/detail/okta-browser-plugin/" + id + "?hl=en", id},
      {"https://ChromeWebStore.Google.com/detail/" + id + "#reviews", id},
      {"HTTPS://chromewebstore.google.com/detail/okta/" + id, std::nullopt},
      {"https://chrome.google.com/webstore/detail/okta/" + id, id},
      {"https://chrome.google.com/detail/okta/" + id, std::nullopt},
      {"https://evil.example/detail/" + id, std::nullopt},
      {"https://chromewebstore.google.com/category/extensions", std::nullopt},
      {"https://chromewebstore.google.com/detail/okta/qqqqjglilkicbckjpbgcfkogebgllemb", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(store_id_from_url(c.text), c.id) << c.text;
}

TEST(ExtensionSources, WhatWillNotWorkHere) {
  struct Case {
    std::string manifest;
    std::vector<std::string> limits;
  };
  // history is asked for twice but named once, and the names come out sorted. tabs is not
  // reported, and native messaging has a sentence of its own instead of a place in that list. In
  // the last case the keys' presence is enough, even with empty objects.
  const Case cases[] = {
      {R"({"permissions":["nativeMessaging","tabs","history"],"optional_permissions":["history","bookmarks"]})",
       {"it talks to a desktop app (native messaging), which only a browser can start: whatever needs that app "
        "won't work",
        "Chrome-only parts won't work here: bookmarks, history"}},
      {R"({"permissions":["storage","alarms"],"optional_permissions":["notifications"]})", {}},
      {R"({"side_panel":{},"chrome_url_overrides":{},"devtools_page":"d.html","omnibox":{"keyword":"x"}})",
       {"its side panel has nowhere to open in the drawer",
        "it replaces Chrome's new tab or history page, which the drawer doesn't have",
        "its developer-tools panel needs Chrome's DevTools",
        "its address-bar keyword isn't wired to the drawer's address bar"}},
  };
  for (const Case& c : cases) EXPECT_EQ(store_limits(Json::parse(c.manifest)), c.limits) << c.manifest;
}

TEST(ExtensionSources, ScriptTextsAndInstalledNames) {
  // Quotes and the line break are escaped, while "</script>" passes through unchanged.
  EXPECT_EQ(json_string_literal("a \"b\"\n</script>"), R"("a \"b\"\n</script>")");
  test::TempDir t;
  test::write_file(t.path() / "x/manifest.json", R"({"name":"Ext X"})");
  EXPECT_EQ(installed_name(t.path() / "x"), "Ext X");
  // A folder that doesn't exist and no folder at all both give an empty name, so a caller cannot
  // tell the two apart.
  EXPECT_EQ(installed_name(t.path() / "y"), "");
  EXPECT_EQ(installed_name(std::nullopt), "");
}

}  // namespace
}  // namespace tamlix::browser_ext
