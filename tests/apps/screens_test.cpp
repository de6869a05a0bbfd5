/*
 * Checks how an app's web settings turn into screen settings: a JSON object with mobile and
 * desktop parts and backdrop colours, where bad values fall back instead of failing. Tables of
 * small JSON texts drive most checks, each parsed, resolved and compared with the wanted field.
 * The last test covers per-app QA overrides, which are kept between calls under the app's id, so
 * the one set there is cleared again.
 */
#include "apps/screens.hpp"

#include <gtest/gtest.h>

using namespace tamlix;
using Json = nlohmann::ordered_json;

TEST(Screens, ABareWebObjectGetsEveryDefault) {
  // A missing or non-object value gives null, while an empty object gives full defaults. The dump
  // is compared as text, so key order counts too; ordered_json keeps it.
  EXPECT_TRUE(apps::resolve_screens(nullptr).is_null());
  const Json text = "web";
  EXPECT_TRUE(apps::resolve_screens(&text).is_null());
  const Json web = Json::object();
  EXPECT_EQ(apps::resolve_screens(&web).dump(),
            R"({"mobile":{"orientation":"any","fullscreen":false},"desktop":{"orientation":"any","width":960,)"
            R"("height":640,"minWidth":320,"minHeight":320,"resizable":true,"fullscreen":true},"background":null,)"
            R"("backgrounds":null})");
}

TEST(Screens, SizesFallBackAndAreBounded) {
  struct Case {
    const char* web;
    const char* key;
    Json want;
  };
  // A valid screens value wins, then window, then the default: width 90 is refused so 1200 is
  // used, and height 12000 with no window height gives 640. minWidth is capped by the width, so
  // 1000 beside 800 becomes 800.
  const Case cases[] = {
      {R"({"screens":{"desktop":{"width":90}},"window":{"width":1200}})", "width", 1200},
      {R"({"screens":{"desktop":{"width":800.5}}})", "width", 960},
      {R"({"screens":{"desktop":{"width":-800}}})", "width", 960},
      {R"({"screens":{"desktop":{"width":"800"}}})", "width", 960},
      {R"({"screens":{"desktop":{"height":12000}},"window":{"height":700}})", "height", 700},
      {R"({"screens":{"desktop":{"height":12000}}})", "height", 640},
      {R"({"screens":{"desktop":{"width":800,"minWidth":1000}}})", "minWidth", 800},
      {R"({"screens":{"desktop":{"minWidth":400}},"window":{"minWidth":500}})", "minWidth", 400},
      {R"({"window":{"resizable":false}})", "resizable", false},
      {R"({"screens":{"desktop":{"resizable":true}},"window":{"resizable":false}})", "resizable", true},
      {R"({"screens":{"desktop":{"orientation":"Portrait"}}})", "orientation", "any"},
      {R"({"screens":{"desktop":{"orientation":"portrait"}}})", "orientation", "portrait"},
  };
  for (const Case& c : cases) {
    const Json web = Json::parse(c.web);
    EXPECT_EQ(apps::resolve_screens(&web)["desktop"][c.key], c.want) << c.web;
  }
}

TEST(Screens, BackdropColoursAreKeptAsWrittenOrDropped) {
  struct Case {
    const char* window;
    Json background;
    Json backgrounds;
  };
  // One good colour keeps the pair and its bad partner becomes null; with no good one the whole
  // pair is null.
  const Case cases[] = {
      {R"({"background":"#aBc123"})", "#aBc123", nullptr},
      {R"({"background":"#abc12"})", nullptr, nullptr},
      {R"({"background":"#abc1234"})", nullptr, nullptr},
      {R"({"background":"abc123"})", nullptr, nullptr},
      {R"({"backgrounds":{"dark":"#000000","light":"nope"}})", nullptr, {{"dark", "#000000"}, {"light", nullptr}}},
      {R"({"backgrounds":{"dark":"#00000g"}})", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const Json web = {{"window", Json::parse(c.window)}};
    const Json out = apps::resolve_screens(&web);
    EXPECT_EQ(out["background"], c.background) << c.window;
    EXPECT_EQ(out["backgrounds"], c.backgrounds) << c.window;
  }
  EXPECT_EQ(apps::parse_hex_colour("#FF8000"), (apps::Colour{255, 128, 0, 255}));
  EXPECT_FALSE(apps::parse_hex_colour("#FF800"));
}

TEST(Screens, AppQaNarrowsTheViewAndCutsTheNetworkOnlyForItsApp) {
  const core::Rect wide{10, 20, 1000, 900};
  EXPECT_EQ(apps::qa_viewport_bounds("qa-demo", wide), wide);
  EXPECT_FALSE(apps::qa_offline("qa-demo"));
  apps::set_qa_override("qa-demo", {.narrow = true, .width = 390, .theme = "", .offline = true});
  // The origin stays and 1000 by 900 shrinks to 390 by 844; the 300 by 500 view next is already
  // smaller and isn't widened.
  EXPECT_EQ(apps::qa_viewport_bounds("qa-demo", wide), (core::Rect{10, 20, 390, 844}));
  EXPECT_EQ(apps::qa_viewport_bounds("qa-demo", core::Rect{0, 0, 300, 500}), (core::Rect{0, 0, 300, 500}));
  EXPECT_TRUE(apps::qa_offline("qa-demo"));
  EXPECT_FALSE(apps::qa_offline("qa-other"));
  EXPECT_EQ(apps::qa_viewport_bounds("qa-other", wide), wide);
  apps::clear_qa_override("qa-demo");
  EXPECT_FALSE(apps::qa_offline("qa-demo"));
}
