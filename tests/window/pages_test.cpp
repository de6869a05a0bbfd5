/*
 * Checks the small text rules around the window's pages: launch arguments, routes, addresses, log
 * lines and menu entries, and the built-in pages and style sheets as they are served. Most checks
 * hand plain strings to a function and compare the answer, with the limits probed on both sides.
 * For the sheets, a callback stands in for the machine's fonts, so the result does not depend on
 * what is installed.
 */
#include "window/pages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace tamlix::window;

TEST(WindowPages, SecondLaunchArguments) {
  auto none = read_second_launch({});
  EXPECT_TRUE(none.deep_links.empty());
  EXPECT_FALSE(none.route);

  EXPECT_EQ(read_second_launch({"--route", "#/tasks"}).route, "#/tasks");
  EXPECT_FALSE(read_second_launch({"--route", "#/a b"}).route);
  EXPECT_FALSE(read_second_launch({"--route", "tasks"}).route);
  EXPECT_FALSE(read_second_launch({"--route"}).route);
  // The first --route is unusable here, and the later good one does not take its place.
  EXPECT_FALSE(read_second_launch({"--route", "x", "--route", "#/tasks"}).route) << "only the first --route counts";

  // A link's scheme is matched without regard to case and the link is kept as it was typed.
  // "dovrin:" lacks the "//" and is dropped, as is the unknown option.
  auto links = read_second_launch({"dovrin://summon", "--x", "TAMLIX://settings", "dovrin:"});
  EXPECT_EQ(links.deep_links, (std::vector<std::string>{"dovrin://summon", "TAMLIX://settings"}));
}

TEST(WindowPages, UsableRoutes) {
  EXPECT_TRUE(usable_route("#/"));
  EXPECT_FALSE(usable_route("#"));
  // The literal is split because a hex escape runs on through every hex digit after it, and "b" is
  // one.
  EXPECT_FALSE(usable_route("#/a\xC2\xA0" "b")) << "no-break space";
  EXPECT_FALSE(usable_route("#/a\xC2\x85")) << "C1 control";
  // The limit is 200 bytes with the "#/" counted: 2 + 199 is one too many, 2 + 198 just fits.
  EXPECT_FALSE(usable_route("#/" + std::string(199, 'a')));
  EXPECT_TRUE(usable_route("#/" + std::string(198, 'a')));
}

TEST(WindowPages, PreviewRequestsHandOnThePathAlone) {
  EXPECT_EQ(preview_request_path("zorvpreview://localhost/site/index.html?v=2"), "/site/index.html");
  EXPECT_EQ(preview_request_path("zorvpreview://localhost"), "/");
  EXPECT_EQ(preview_request_path("zorvpreview://localhost?x=1"), "/");
}

TEST(WindowPages, OriginsAndPortraitLines) {
  EXPECT_EQ(page_origin("tamlix-ui://localhost/index.html"), "tamlix-ui://localhost");
  EXPECT_EQ(page_origin("http://127.0.0.1:8477/a?b"), "http://127.0.0.1:8477");
  // Lines are capped at 300 bytes. Control characters are removed, not replaced by spaces, so the
  // space left in the "blink" line is its own.
  EXPECT_EQ(clean_portrait_line(std::string(400, 'x')), std::string(300, 'x'));
  EXPECT_EQ(clean_portrait_line("\n\t\x01\x7f"), "");
  EXPECT_EQ(clean_portrait_line("blink\r\n \xC3\xA9"), "blink \xC3\xA9");
}

TEST(WindowPages, BuiltinPagesCarryTheirTitles) {
  auto index = builtin_page("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("<title>Tamlix</title>"), std::string::npos);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(index->policy.find("default-src 'self'"), std::string::npos);
  auto popup = builtin_page("/popup.html");
  ASSERT_TRUE(popup);
  EXPECT_NE(popup->body.find("<title>Dovrin</title>"), std::string::npos);
  // Every style element carries a fresh nonce that the policy names.
  auto nonce_at = popup->body.find("<style nonce=\"");
  ASSERT_NE(nonce_at, std::string::npos);
  // 14 is the length of the marker searched for above, so the nonce runs from there to the next
  // quote.
  std::string nonce = popup->body.substr(nonce_at + 14, popup->body.find('"', nonce_at + 14) - nonce_at - 14);
  EXPECT_NE(popup->policy.find("'nonce-" + nonce + "'"), std::string::npos) << popup->policy;
  // Two servings of the same page differ, since each gets its own nonce.
  EXPECT_NE(builtin_page("/popup.html").value().body, popup->body);
  // An unknown path is answered with the main page.
  EXPECT_NE(builtin_page("/../secret").value().body.find("<title>Tamlix</title>"), std::string::npos);
  EXPECT_EQ(page_url("index.html"), "tamlix-ui://localhost/index.html");
}

TEST(WindowPages, SheetsAreServedNamingOnlyTheFacesThisMachineHas) {
  std::map<std::string, int> asked;
  // The callback answers whether a face is installed, and counts how often each one is asked
  // about. Faces it denies must vanish from the sheet.
  const auto sheets = served_sheets([&](std::string_view face) {
    ++asked[std::string(face)];
    return face == "DejaVu Sans Mono";
  });
  ASSERT_TRUE(sheets.contains("theme.css"));
  const std::string& theme = sheets.at("theme.css");
  EXPECT_EQ(theme.find("\"SF Mono\""), std::string::npos);
  EXPECT_EQ(theme.find("Menlo"), std::string::npos);
  // The wordmark's face comes with the program's own sheets, so it stays.
  EXPECT_NE(theme.find("\"Tamlix Inter\""), std::string::npos);
  EXPECT_FALSE(asked.contains("Tamlix Inter"));
  // One answer per face serves all the sheets, however many of them name it.
  for (const auto& [face, times] : asked) EXPECT_EQ(times, 1) << face;
  // The sheet is served as made; the pages and scripts as carried.
  EXPECT_EQ(builtin_page("/theme.css", &sheets).value().body, theme);
  EXPECT_EQ(builtin_page("/main.js", &sheets).value().body, builtin_page("/main.js").value().body);
  // Where every face is there, the sheets are served as carried.
  for (const auto& [path, css] : served_sheets([](std::string_view) { return true; }))
    EXPECT_EQ(css, builtin_page("/" + path).value().body) << path;
}

TEST(WindowPages, OutsideViewsNeverReachOurSchemes) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/", true},
      {"about:blank", true},
      {"data:text/html,hi", true},
      {"tamlix-ui://localhost/index.html", false},
      {"TAMLIX-UI://localhost/index.html", false},
      {"tamlix-ipc://localhost/now_unix", false},
      {"Tamlix-Ipc:now_unix", false},
      {"tamlix-uix://localhost/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_view_may_load(c.url), c.allowed) << c.url;
}TEST(WindowPages, TheAppMenuOffersTheDemoOrItsWayOut) {
  // A running demo decides before availability does: with available false and demo true, the way
  // out is still offered.
  auto ids = [](bool available, bool demo) {
    std::vector<std::string> out;
    for (const MenuItem& item : app_menu_items(available, demo)) out.push_back(item.id);
    return out;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(true, false), (Ids{"check-for-updates", "tamlix-show-demo"}));
  EXPECT_EQ(ids(false, false), (Ids{"check-for-updates"}));
  EXPECT_EQ(ids(false, true), (Ids{"check-for-updates", "tamlix-leave-demo"}));
  EXPECT_EQ(menu_route("tamlix-leave-demo"), "#/leave-demo");
  EXPECT_EQ(menu_route("tamlix-show-demo"), "#/demo");
  EXPECT_EQ(menu_route("check-for-updates"), "#/check-updates");
  EXPECT_EQ(menu_route("quit"), std::nullopt);
  // An item's route must pass the same rule as a route given on the command line, or the menu
  // would name a page that cannot be opened.
  for (const MenuItem& item : app_menu_items(true, true)) EXPECT_TRUE(usable_route(item.route)) << item.id;
}


