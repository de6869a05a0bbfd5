/*
 * Exercises app views, popped-out windows, suspension and ending of views, and background pages,
 * with no real window behind them. FakeStage installs an AppViewPort whose callbacks record what
 * the runtime asks for, so a test shows, hides or pops out an app and then reads the views, closed
 * labels and windows that result. TwoApps and BackgroundApps install small packages in a temporary
 * folder and hold the stage. Limits are shared by the whole process and set while a fixture is
 * built, so a test that wants others sets them afterwards. Timers and passes run on other threads,
 * so checks that race with them lock through with() or poll with eventually.
 */
#include "app_runtime/app_views.hpp"
#include "app_runtime/app_windows.hpp"
#include "app_runtime/background_pages.hpp"
#include "app_runtime/scheme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "apps/screens.hpp"
#include "packages/package_fixtures.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;
using Json = nlohmann::ordered_json;

// Both sides must be finite and at least 1, so 1 by 1 passes and a width of 0.5 fails. The origin
// may be negative, as -5,-5 shows, but it has limits too: an x of 100000 or infinity is refused.
TEST(AppViews, RectanglesNeedFiniteSizesOfAtLeastOnePoint) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    tamlix::core::Rect rect;
    bool valid;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, true},        {{10, 20, 800, 600}, true}, {{0, 0, 0.5, 10}, false},
      {{0, 0, 10, 0}, false},      {{inf, 0, 10, 10}, false},  {{0, 0, NAN, 10}, false},
      {{100000, 0, 10, 10}, false}, {{-5, -5, 10, 10}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rt::valid_rect(c.rect), c.valid) << c.rect.x << "," << c.rect.y << "," << c.rect.width;
}

TEST(AppViews, APathOutsideTheAppOrClimbingOpensTheEntry) {
  // Only entry and docs are filled in, since the page is chosen from the record alone and nothing
  // is installed here.
  apps::Installed app;
  app.entry = "app/index.html";
  app.docs = {Json{{"title", "Help"}, {"path", "docs/help.md"}}};
  // A refused path gives the entry page instead of an error. "app/../x" begins with the right
  // folder and still falls back, so a check of the prefix alone would not do. "docs/help.md" lies
  // outside app/ and is accepted; it is listed in docs above.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "app/index.html"},       {"app/levels.html", "app/levels.html"},
      {"../manifest.json", "app/index.html"}, {"app/../x", "app/index.html"},
      {"store/icon.png", "app/index.html"},   {"docs/help.md", "docs/help.md"},
  };
  for (const auto& [path, page] : cases) EXPECT_EQ(rt::choose_app_page(app, path), page) << path.value_or("none");
}

TEST(AppViews, OnlyTheAppsOwnAddressesLoadAndHttpsGoesToTheDrawer) {
  using N = rt::AppNavigation;
  // The middle value is the offline flag: the same https address opens in the drawer when online
  // and is dropped when offline. "demox" guards against comparing ids by prefix, because it begins
  // with "demo" but is another app.
  const std::tuple<std::string, bool, N> cases[] = {
      {"zorvapp://demo/app/levels.html", false, N::allow},
      {"zorvapp://other/app/index.html", false, N::drop},
      {"zorvapp://demox/app/index.html", false, N::drop},
      {"https://example.com/page", false, N::open_in_drawer},
      {"https://example.com/page", true, N::drop},
      {"http://example.com/", false, N::drop},
      {"mailto:me@example.com", false, N::drop},
      {"tamlix://index.html", false, N::drop},
  };
  for (const auto& [url, offline, go] : cases) EXPECT_EQ(rt::app_navigation("demo", url, offline), go) << url;
}

TEST(AppViews, TheOpenAppsListHoldsEachAppOnceInByteOrder) {
  // Labels starting "vapp-" and "appview-" both count as an open app, so zed, present as a window
  // and as a view, must be merged into one entry. "vappbg-" is a background page and doesn't
  // count. abc comes last in the input and first in the result, which shows the sorting.
  rt::note_open_apps({"main", "vapp-zed", "appview-zed", "appview-abc", "vappbg-bg", "popup"});
  EXPECT_EQ(rt::open_apps(), (std::vector<std::string>{"abc", "zed"}));
  EXPECT_TRUE(rt::app_is_open("zed"));
  EXPECT_FALSE(rt::app_is_open("bg"));
  // The list is replaced, not added to; an empty one also leaves nothing behind for later tests in
  // this process.
  rt::note_open_apps({});
  EXPECT_TRUE(rt::open_apps().empty());
}

TEST(AppViews, TheStageColourFollowsTheAppearance) {
  const Json both = {{"background", "#102030"}, {"backgrounds", {{"dark", "#000000"}, {"light", "#FFFFFF"}}}};
  // The colour for the current appearance wins over the plain "background", and the result is in
  // lower case: "#FFFFFF" comes back as "#ffffff".
  EXPECT_EQ(rt::window_background(both, true), "#000000");
  EXPECT_EQ(rt::window_background(both, false), "#ffffff");
  // "black" is not a # colour, so the dark entry is passed over and the plain "#102030" is used.
  // When that is unusable as well, or the settings are null, there is no colour at all.
  const Json bad_dark = {{"background", "#102030"}, {"backgrounds", {{"dark", "black"}}}};
  EXPECT_EQ(rt::window_background(bad_dark, true), "#102030");
  EXPECT_EQ(rt::window_background(Json{{"background", "red"}}, false), std::nullopt);
  EXPECT_EQ(rt::window_background(nullptr, false), std::nullopt);
}

namespace {

// The window's side as a test sees it: views by label, and what was done to them.
struct FakeStage {
  // url starts as spec.url and then follows navigate, while spec keeps what create was given; a
  // test can therefore tell the first address from the current one.
  struct View {
    rt::AppViewSpec spec;
    tamlix::core::Rect rect;
    bool shown = true;
    bool muted = false;
    std::vector<std::string> scripts;
    std::string url;
  };
  // The main window has no entry here; labels and exists add "main" by themselves. Popped-out and
  // background windows do get one, through open_window.
  std::map<std::string, View> views;
  // The scripts a closed view had been given, so a check that runs after the
  // view ended still sees them.
  std::map<std::string, std::vector<std::string>> closed_scripts;
  // Takes no lock and returns a reference into one of the maps, so call it inside with() when
  // timers are running. A label that was never open nor closed makes at() throw.
  const std::vector<std::string>& scripts_of(const std::string& label) const {
    const auto open = views.find(label);
    return open != views.end() ? open->second.scripts : closed_scripts.at(label);
  }
  // Counts calls to create only. A window made through open_window leaves it alone and is found in
  // windows.
  int created = 0;
  bool in_front = false;
  bool seen = true;
  std::vector<std::string> closed;
  // Keeps the spec of each window opened, even after it is closed, so its size tells how many were
  // ever made.
  std::vector<rt::AppWindowSpec> windows;
  int presented = 0;
  // Views are touched from the timers' threads as well as the test's.
  std::mutex lock;
  // Runs f under the lock and returns its result by value. The mutex is not recursive and the
  // port's callbacks take it too, so f must not call a runtime function that comes back through
  // the port: that would deadlock.
  template <class F>
  auto with(F f) {
    std::lock_guard hold(lock);
    return f();
  }

  // Callbacks capture this, so the stage has to stay at one address from the install at the end
  // until the destructor removes the port.
  FakeStage() {
    // Ends don't wait for a save no page makes; put-away views outlive a test.
    rt::ViewLifeLimits limits;
    limits.save_first = std::chrono::milliseconds(1);
    limits.suspend_first = std::chrono::hours(2);
    // Starts from fresh defaults each time, so a new stage also undoes the quick timers an earlier
    // test left set.
    rt::set_view_life_limits(limits);
    rt::AppViewPort port;
    port.labels = [this] {
      std::lock_guard hold(lock);
      std::vector<std::string> labels{"main"};
      for (const auto& [label, v] : views) labels.push_back(label);
      return labels;
    };
    port.exists = [this](const std::string& label) {
      std::lock_guard hold(lock);
      return label == "main" || views.contains(label);
    };
    port.create = [this](const rt::AppViewSpec& spec) -> Result<void> {
      std::lock_guard hold(lock);
      ++created;
      // A second create for the same label replaces the record, scripts included; only the created
      // counter then shows that the view was made twice.
      views[spec.label] = View{spec, spec.rect, true, false, {}, spec.url};
      return {};
    };
    port.place = [this](const std::string& label, const tamlix::core::Rect& rect) -> Result<void> {
      std::lock_guard hold(lock);
      // at() throws for a label that isn't open, so a runtime that places a view after ending it
      // fails loudly instead of quietly making an empty entry, as operator[] would. The callbacks
      // below rely on the same thing.
      views.at(label).rect = rect;
      return {};
    };
    port.set_shown = [this](const std::string& label, bool shown) {
      std::lock_guard hold(lock);
      views.at(label).shown = shown;
    };
    port.run_script = [this](const std::string& label, const std::string& s) {
      std::lock_guard hold(lock);
      views.at(label).scripts.push_back(s);
    };
    port.navigate = [this](const std::string& label, const std::string& url) {
      std::lock_guard hold(lock);
      views.at(label).url = url;
    };
    port.set_muted = [this](const std::string& label, bool muted) {
      std::lock_guard hold(lock);
      views.at(label).muted = muted;
    };
    port.focus = [](const std::string&) {};
    port.close = [this](const std::string& label) {
      std::lock_guard hold(lock);
      // Noted before the lookup, so a close for a label with no view is recorded too; tests that
      // expect no close at all depend on that.
      closed.push_back(label);
      // Must come before the erase, which destroys the only other copy of the scripts.
      if (const auto open = views.find(label); open != views.end()) closed_scripts[label] = open->second.scripts;
      views.erase(label);
    };
    port.address = [this](const std::string& label) -> std::optional<std::string> {
      std::lock_guard hold(lock);
      // Gives the last address asked for, as if each navigation finished at once.
      return views.at(label).url;
    };
    port.other_page_in_front = [this] {
      std::lock_guard hold(lock);
      return in_front;
    };
    // Fixed to the light appearance; the tests of dark colours pass the flag to the functions
    // directly.
    port.dark = [] { return false; };
    port.main_window_seen = [this] {
      std::lock_guard hold(lock);
      return seen;
    };
    port.open_window = [this](const rt::AppWindowSpec& spec) -> Result<void> {
      std::lock_guard hold(lock);
      windows.push_back(spec);
      // The empty View makes exists and labels report the window from now on, which is how a
      // second pop-out can find the first. The spec itself is kept in windows, not here.
      views[spec.label] = View{};
      return {};
    };
    port.present_window = [this](const std::string&) -> Result<void> {
      std::lock_guard hold(lock);
      // Counts the call and ignores the label, so a test can only tell how often a window was
      // brought forward.
      ++presented;
      return {};
    };
    rt::install_app_view_port(std::move(port));
  }
  ~FakeStage() { rt::remove_app_view_port(); }
};

// Member order matters: data is built from dir, and stage is destroyed before dir, so the port is
// gone before the folder is deleted.
struct TwoApps {
  TempDir dir;
  fs::path data = dir / "data";
  FakeStage stage;

  // Installs one package per id, alike except for the id. The checks are EXPECT because gtest's
  // ASSERT macros return from the function, which a constructor does not allow.
  explicit TwoApps(std::vector<std::string> ids = {"demo", "other"}) {
    EXPECT_TRUE(apps::write_developer_mode(data, true));
    for (const std::string& id : ids) {
      Json m = minimal_manifest();
      m["id"] = id;
      auto pkg = packages::read_package_bytes(make_package(m, minimal_content(), test_seed(5)));
      EXPECT_TRUE(pkg) << pkg.error();
      auto installed = apps::install_package(data, dir.path(), *pkg, "file", {});
      EXPECT_TRUE(installed) << installed.error();
    }
  }
};

// The width of 900 differs from the 50, 640 and 700 that tests move views to, so a move that took
// effect, or was ignored, shows in the width alone.
const tamlix::core::Rect stage_rect{220, 48, 900, 600};

}  // namespace

// The first show creates the view at the entry page. The second, with another size and path, must
// reuse it: it places the view, navigates it and runs the resume script while created stays at 1.
TEST(AppViews, ShowMakesTheViewOnceAndThenOnlyPlacesAndResumesIt) {
  TwoApps t;
  auto info = rt::app_view_show(t.data, "demo", stage_rect, std::nullopt);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, "Demo");
  EXPECT_EQ(info->icon_url, "zorvapp://demo/store/icon.png");
  EXPECT_FALSE(info->has_docs);
  const auto& view = t.stage.views.at("appview-demo");
  EXPECT_EQ(view.spec.url, "zorvapp://demo/app/index.html");
  // The page gets its app object and its own base address from the init script, so both have to be
  // in the spec when the view is created.
  EXPECT_NE(view.spec.init_script.find("window.__TAMLIX_APP__"), std::string::npos);
  EXPECT_NE(view.spec.init_script.find("zorvapp://demo/"), std::string::npos);
  // The life script follows the runtime, so the page's timers pass through it.
  const auto life = view.spec.init_script.find("window.__tamlixLife");
  ASSERT_NE(life, std::string::npos);
  EXPECT_GT(life, view.spec.init_script.find("'__tamlixAway'"));

  const tamlix::core::Rect moved{220, 48, 700, 500};
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", moved, "app/levels.html"));
  EXPECT_EQ(t.stage.created, 1);
  EXPECT_EQ(t.stage.views.at("appview-demo").rect.width, 700);
  EXPECT_EQ(t.stage.views.at("appview-demo").url, "zorvapp://demo/app/levels.html");
  // The stage keeps the init script in spec and starts scripts empty, so the first entry is the
  // first script run after creation.
  EXPECT_EQ(t.stage.views.at("appview-demo").scripts.front(), rt::resume_script);
}

TEST(AppViews, AThemeAppQaSetIsAppliedAgainEachTimeItsViewShows) {
  TwoApps t;
  std::vector<std::string> applied;
  // Stands in for the window so that each change of appearance is recorded with its label, such as
  // "appview-demo light".
  test::InlineWindow window([&](core::WindowPort& port) {
    port.set_appearance = [&](const std::string& label, bool dark) -> Result<void> {
      applied.push_back(label + (dark ? " dark" : " light"));
      return {};
    };
  });
  apps::QaOverride light;
  light.theme = "light";
  apps::set_qa_override("demo", light);
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));  // made
  ASSERT_TRUE(rt::app_view_show(t.data, "other", stage_rect, std::nullopt));  // no test theme
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));  // shown again
  // Three shows give two entries: demo when made and demo when shown again. The show of other adds
  // none, because no override is set for it.
  EXPECT_EQ(applied, (std::vector<std::string>{"appview-demo light", "appview-demo light"}));
  // Once cleared, the next show applies nothing and the count stays at 2. The override is set by
  // app id alone, without a data folder, so clearing it also keeps it away from later tests that
  // use "demo".
  apps::clear_qa_override("demo");
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  EXPECT_EQ(applied.size(), 2u);
}

TEST(AppViews, ShowingOneAppPutsTheOtherAwayAndLateBoundsLeaveItThere) {
  TwoApps t;
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  ASSERT_TRUE(rt::app_view_show(t.data, "other", stage_rect, std::nullopt));
  // The reference stays good while other views come and go, since a std::map moves no elements; it
  // would dangle only if demo itself were closed.
  const auto& demo = t.stage.views.at("appview-demo");
  EXPECT_FALSE(demo.shown);
  EXPECT_TRUE(demo.muted);
  // Being put away means hidden, muted and told to suspend, in that the page hears suspend last.
  // The app still counts as open.
  EXPECT_EQ(demo.scripts.back(), rt::suspend_script);
  EXPECT_TRUE(rt::is_view_suspended("appview-demo"));
  EXPECT_EQ(rt::open_apps(), (std::vector<std::string>{"demo", "other"}));

  // Bounds for a view that is put away succeed but change nothing: the width stays 900, not 50,
  // and the view isn't brought back. An error here would punish a caller whose resize merely
  // arrived after the switch.
  ASSERT_TRUE(rt::app_view_bounds("demo", tamlix::core::Rect{0, 0, 50, 50}));
  EXPECT_EQ(t.stage.views.at("appview-demo").rect.width, stage_rect.width);
  EXPECT_FALSE(t.stage.views.at("appview-demo").shown);

  ASSERT_TRUE(rt::app_view_bounds("other", tamlix::core::Rect{220, 48, 640, 480}));
  EXPECT_EQ(t.stage.views.at("appview-other").rect.width, 640);

  // Coming back to the first app wakes it without making it again.
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // One creation per app; waking demo added none.
  EXPECT_EQ(t.stage.created, 2);
  EXPECT_TRUE(t.stage.views.at("appview-demo").shown);
  EXPECT_FALSE(t.stage.views.at("appview-demo").muted);
  EXPECT_FALSE(rt::is_view_suspended("appview-demo"));

  // Hide without close puts every view away, not only the one named.
  rt::app_view_hide(std::string("other"), false);
  // The call named other, yet demo was the one showing, and it is hidden as well.
  EXPECT_FALSE(t.stage.views.at("appview-demo").shown);
  EXPECT_FALSE(t.stage.views.at("appview-other").shown);
}

TEST(AppViews, ShowRefusesWithTheOwnersSentences) {
  TwoApps t;
  // Each case breaks one thing only, so the sentence returned shows which check refused it: the
  // id, the size or the install.
  struct Case {
    std::string id;
    tamlix::core::Rect rect;
    std::string error;
  };
  const Case cases[] = {
      {"Not An Id!", stage_rect, "not an app id"},
      {"demo", tamlix::core::Rect{0, 0, 0.5, 10}, "the app's space has no size"},
      {"absent", stage_rect, "absent isn't installed"},
  };
  for (const Case& c : cases) {
    auto shown = rt::app_view_show(t.data, c.id, c.rect, std::nullopt);
    ASSERT_FALSE(shown) << c.id;
    EXPECT_EQ(shown.error(), c.error);
  }
  // The refusals come before the port is asked for a view, so nothing has to be undone.
  EXPECT_EQ(t.stage.created, 0);

  // A file changed after the install: the launch check's own sentence.
  write_file(t.data / "apps" / "demo" / "1" / "app" / "index.html", "<p>changed</p>");
  auto changed = rt::app_view_show(t.data, "demo", stage_rect, std::nullopt);
  ASSERT_FALSE(changed);
  // Only part of the sentence is compared; the full error is printed if it doesn't match.
  EXPECT_NE(changed.error().find("was changed after it was installed"), std::string::npos) << changed.error();
  EXPECT_EQ(t.stage.created, 0);
}

TEST(AppViews, HerPageInFrontKeepsEveryAppAway) {
  TwoApps t;
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // The runtime learns of this through the other_page_in_front callback when the next show asks.
  t.stage.in_front = true;
  auto shown = rt::app_view_show(t.data, "other", stage_rect, std::nullopt);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "her page is in front; the app waits");
  // The refused show still has an effect: demo, which was showing, is put away, and other is never
  // created.
  EXPECT_FALSE(t.stage.views.at("appview-demo").shown);
  EXPECT_FALSE(t.stage.views.contains("appview-other"));
}

TEST(AppViews, CloseEndsTheViewAndTheNextShowMakesItAnew) {
  TwoApps t;
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // With true the view is ended, not suspended. The close is already recorded and the app off the
  // open list when the call returns, so no waiting is needed below.
  rt::app_view_hide(std::string("demo"), true);
  EXPECT_EQ(t.stage.closed, (std::vector<std::string>{"appview-demo"}));
  EXPECT_TRUE(rt::open_apps().empty());
  auto page = rt::app_view_page("demo");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "open the installed app first");
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // The ended view can't be woken, so the same app is created a second time and starts again at
  // its entry page.
  EXPECT_EQ(t.stage.created, 2);
  auto now = rt::app_view_page("demo");
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(*now, "zorvapp://demo/app/index.html");
}

TEST(AppViews, OpenAppRoutesToTheAppPageOrToTheAgentsList) {
  TwoApps t;
  std::vector<std::string> routes;
  // Stands in for the main window's navigation: it records the route and reports success.
  auto route = [&](const std::string& r) -> Result<void> {
    routes.push_back(r);
    return {};
  };
  auto name = rt::open_app(t.data, "demo", route);
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "Demo");

  // An app that works only through the assistant has no page of its own.
  const fs::path list = t.data / "apps" / "installed.json";
  Json installed = Json::parse(read_all(list));
  // Taking "entry" out of the installed record is enough to make other an app without a page; its
  // files on disk stay as they were.
  for (Json& app : installed["apps"])
    if (app["id"] == "other") app.erase("entry");
  write_file(list, installed.dump());
  ASSERT_TRUE(rt::open_app(t.data, "other", route));
  EXPECT_EQ(routes, (std::vector<std::string>{"#/app/demo", "#/apps/agents"}));
  // The route for such an app leads to the list, and asking for its view directly is refused, so
  // no empty view can appear.
  auto shown = rt::app_view_show(t.data, "other", stage_rect, std::nullopt);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "this app has no page; it works through Dovrin");

  auto absent = rt::open_app(t.data, "absent", route);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "absent isn't installed");
  // A route that fails fails open_app, and its sentence reaches the caller unchanged.
  auto refused = rt::open_app(t.data, "demo", [](const std::string&) -> Result<void> {
    return fail("the main window is not open");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the main window is not open");
}

TEST(AppWindows, SizesAreHeldToTheirBoundsAndTheAppearanceFollowsTheColour) {
  struct Case {
    Json window;
    double width, height;
    bool resizable;
  };
  // Numbers out of range are pulled to the nearest bound: a width of 100 becomes 200 and a height
  // of 9000 becomes 4096. A value of the wrong type gives the default for that field only, so
  // "wide" becomes 900 while resizable false beside it still counts.
  const Case cases[] = {
      {nullptr, 900, 640, true},
      {Json{{"width", 100}, {"height", 9000}}, 200, 4096, true},
      {Json{{"width", "wide"}, {"resizable", false}}, 900, 640, false},
  };
  for (const Case& c : cases) {
    const auto size = rt::app_window_size(c.window);
    EXPECT_EQ(size.width, c.width) << c.window.dump();
    EXPECT_EQ(size.height, c.height) << c.window.dump();
    EXPECT_EQ(size.resizable, c.resizable) << c.window.dump();
  }
  // A usable colour decides, whatever the appearance: "#FFFFFF" is light even with the flag true
  // and "#101010" is dark even with it false. "#12345" has five digits and "red" is no # colour,
  // so those two fall back to the flag.
  EXPECT_TRUE(rt::window_is_dark(Json{{"backgrounds", {{"dark", "#101820"}, {"light", "#F0F0F0"}}}}, true));
  EXPECT_FALSE(rt::window_is_dark(Json{{"background", "#FFFFFF"}}, true));
  EXPECT_TRUE(rt::window_is_dark(Json{{"background", "#101010"}}, false));
  EXPECT_TRUE(rt::window_is_dark(Json{{"background", "#12345"}}, true));
  EXPECT_FALSE(rt::window_is_dark(Json{{"background", "red"}}, false));
}

TEST(AppWindows, PopOutEndsTheViewAndMakesOneWindowOnly) {
  TwoApps t;
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  auto popped = rt::app_pop_out(t.data, "demo");
  ASSERT_TRUE(popped) << popped.error();
  // The view inside the main window is ended rather than suspended, so the app isn't running in
  // two places.
  EXPECT_EQ(t.stage.closed, (std::vector<std::string>{"appview-demo"}));
  ASSERT_EQ(t.stage.windows.size(), 1u);
  const auto& w = t.stage.windows.front();
  EXPECT_EQ(w.label, "vapp-demo");
  EXPECT_EQ(w.title, "Demo");
  EXPECT_EQ(w.url, "zorvapp://demo/app/index.html");
  EXPECT_NE(w.init_script.find("window.__TAMLIX_APP__"), std::string::npos);
  // Still open, and listed once, now by its "vapp-" label instead of the "appview-" one.
  EXPECT_EQ(rt::open_apps(), (std::vector<std::string>{"demo"}));
  ASSERT_TRUE(rt::app_pop_out(t.data, "demo"));
  // The second call finds the label in place and presents that window, so windows stays at 1 and
  // presented becomes 1.
  EXPECT_EQ(t.stage.windows.size(), 1u);
  EXPECT_EQ(t.stage.presented, 1);
  auto absent = rt::app_pop_out(t.data, "absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "absent isn't installed");
}

TEST(AppWindows, HelpPagesOpenOnTheAppsPageOnlyWhenTheAppListsThem) {
  TwoApps t;
  std::vector<std::string> routes;
  auto route = [&](const std::string& r) -> Result<void> {
    routes.push_back(r);
    return {};
  };
  const fs::path list = t.data / "apps" / "installed.json";
  Json installed = Json::parse(read_all(list));
  // demo gets one proper help page. The docs of other begin with an entry that has no path,
  // followed by one that has, to show that only the first entry is considered.
  for (Json& app : installed["apps"])
    if (app["id"] == "demo") app["docs"] = Json::array({{{"title", "Help"}, {"path", "docs/help.md"}}});
    else app["docs"] = Json::array({{{"title", "No path"}}, {{"title", "Later"}, {"path", "docs/later.md"}}});
  write_file(list, installed.dump());
  ASSERT_TRUE(rt::app_docs(t.data, "demo", route));
  // A path that isn't in the app's own list is refused before any route is taken.
  auto missing = rt::open_app_help(t.data, "demo", "docs/other.md", route);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not one of its help pages");
  auto first_has_none = rt::app_docs(t.data, "other", route);
  ASSERT_FALSE(first_has_none);
  EXPECT_EQ(first_has_none.error(), "this app has no help pages");
  auto absent = rt::app_docs(t.data, "absent", route);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "not installed");
  // Four calls but one route: the three refusals never reached the route function.
  EXPECT_EQ(routes, (std::vector<std::string>{"#/app/demo/docs/help.md"}));
}

namespace {

// Asks the runtime's own list, not the stage's map, so it can be polled without with().
bool is_open(const std::string& id) {
  const auto open = rt::open_apps();
  return std::find(open.begin(), open.end(), id) != open.end();
}

}  // namespace

TEST(AppViewLife, BeyondThreeSuspendedTheOldestEnds) {
  TwoApps t({"a1", "a2", "a3", "a4", "a5"});
  // Each show puts the previous app away, so after a5 there are four suspended, a1 to a4. That is
  // one more than the three kept, and a1, away the longest, ends.
  for (const char* id : {"a1", "a2", "a3", "a4", "a5"}) ASSERT_TRUE(rt::app_view_show(t.data, id, stage_rect, std::nullopt));
  // An end runs on a thread of its own: it is over once the view is no
  // longer ending, and only then may the stage go.
  const auto ended = [](const char* id) {
    return eventually([id] { return !is_open(id) && !rt::is_view_ending(rt::app_view_label(id)); });
  };
  ASSERT_TRUE(ended("a1"));
  t.stage.with([&] {
    EXPECT_EQ(t.stage.closed, (std::vector<std::string>{"appview-a1"}));
    return 0;
  });
  for (const char* label : {"appview-a2", "appview-a3", "appview-a4"}) EXPECT_TRUE(rt::is_view_suspended(label));
  EXPECT_FALSE(rt::is_view_suspended("appview-a5"));

  // Suspending a view already put away tells its page nothing more. Putting
  // a5 away makes four, so a2, the oldest, ends: a4 is the one watched.
  const auto before = t.stage.with([&] { return t.stage.views.at("appview-a4").scripts.size(); });
  // No id is needed to put away whatever is showing; here that is a5.
  rt::app_view_hide(std::nullopt, false);
  ASSERT_TRUE(ended("a2"));
  // The count for a4 is unchanged although the hide went over the suspended views too, so its page
  // wasn't told twice.
  EXPECT_EQ(t.stage.with([&] { return t.stage.views.at("appview-a4").scripts.size(); }), before);
  EXPECT_TRUE(rt::is_view_suspended("appview-a5"));
}

TEST(AppViewLife, ASuspendedViewIsToldAgainThenEndsUnlessShownMeanwhile) {
  TwoApps t;
  // Replaces the two hours the stage set, so that a view put away here runs through to its end
  // while the test waits.
  rt::ViewLifeLimits quick;
  quick.save_first = std::chrono::milliseconds(1);
  quick.suspend_first = std::chrono::milliseconds(20);
  quick.suspend_again = std::chrono::milliseconds(10);
  quick.suspend_rest = std::chrono::milliseconds(400);
  rt::set_view_life_limits(quick);
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // Puts demo away and starts its timer; the show that follows does the same to other and brings
  // demo back, so other is the one that should end.
  ASSERT_TRUE(rt::app_view_show(t.data, "other", stage_rect, std::nullopt));
  // Shown again before its time is up: the first timer finds a newer stamp.
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // Sixty seconds is a ceiling for a slow machine, not the time expected; the wait ends as soon as
  // the app is off the list.
  ASSERT_TRUE(eventually([] { return !is_open("other"); }, std::chrono::seconds(60)))
      << "the view put away did not end within 60 s";
  t.stage.with([&] {
    EXPECT_EQ(t.stage.closed, (std::vector<std::string>{"appview-other"}));
    EXPECT_TRUE(t.stage.views.at("appview-demo").shown);
    return 0;
  });
  EXPECT_TRUE(is_open("demo"));
  // Put away, its page hears "suspend" once at once and once a moment later,
  // and then it ends. Counted from here: on a busy machine its first time
  // away can outlast the 20 ms, and its page then heard both of that time.
  auto suspends = [&] {
    // Reads through scripts_of because the last count is taken after demo has ended, when its
    // scripts are only in closed_scripts.
    return t.stage.with([&] {
      const auto& s = t.stage.scripts_of("appview-demo");
      return std::count(s.begin(), s.end(), std::string(rt::suspend_script));
    });
  };
  const auto before = suspends();
  rt::app_view_hide(std::nullopt, false);
  ASSERT_TRUE(eventually([] { return !is_open("demo"); }, std::chrono::seconds(60)))
      << "the suspended view did not end within 60 s; its page heard " << suspends() - before << " suspends";
  EXPECT_EQ(suspends() - before, 2);
}

TEST(AppViewLife, EndingAViewThatIsNotThereDoesNothingAndTheEngineRestartIsRefused) {
  TwoApps t;
  // With no view for the app neither call may reach the port's close, which would have left the
  // label in closed.
  rt::end_view("demo", "closed");
  EXPECT_TRUE(t.stage.with([&] { return t.stage.closed.empty(); }));
  rt::load_watch_ended("demo");
  EXPECT_TRUE(t.stage.with([&] { return t.stage.closed.empty(); }));
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // A stuck load ends a view that does exist. The close is recorded and the ending is over by the
  // time the call returns.
  rt::load_watch_stuck("demo");
  t.stage.with([&] {
    EXPECT_EQ(t.stage.closed, (std::vector<std::string>{"appview-demo"}));
    return 0;
  });
  EXPECT_FALSE(rt::is_view_ending("appview-demo"));
}

TEST(AppViewLife, AShownAppFallsSilentWhileTheWindowIsNotSeenAndIsHeardAgain) {
  TwoApps t;
  rt::ViewLifeLimits quick;
  quick.save_first = std::chrono::milliseconds(1);
  quick.suspend_first = std::chrono::hours(2);
  // How the runtime finds out that the window is no longer seen is by looking again, so this short
  // period keeps the waits below brief. The other two limits repeat the stage's, because quick
  // starts from the defaults.
  quick.seen_period = std::chrono::milliseconds(10);
  rt::set_view_life_limits(quick);
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  // Hands the view to f under the lock, so its muted flag and scripts are read together while the
  // runtime's thread may be changing them.
  auto demo = [&](auto f) { return t.stage.with([&] { return f(t.stage.views.at("appview-demo")); }); };
  t.stage.with([&] { return t.stage.seen = false; });
  // The view is muted a moment before its page is told: both are waited for.
  const auto told = [&](bool muted) {
    // Waits until the view is muted as asked and the last script run is the matching quiet script.
    // The check for empty comes first because back() on an empty vector is undefined.
    return eventually([&] {
      return demo([&](const auto& v) { return v.muted == muted && !v.scripts.empty() && v.scripts.back() == rt::quiet_script(muted); });
    });
  };
  ASSERT_TRUE(told(true));
  t.stage.with([&] { return t.stage.seen = true; });
  ASSERT_TRUE(told(false));
  // Losing sight of the window silences the app but doesn't put it away.
  EXPECT_TRUE(demo([](const auto& v) { return v.shown; }));
}

namespace {

// Apps whose manifests name a background page, on the fake stage.
struct BackgroundApps {
  TempDir dir;
  fs::path data = dir / "data";
  FakeStage stage;

  // Takes pairs of app id and the "background" value for its manifest. The short poll and grace
  // are set before any pass can run, so a pass notices a finished page within milliseconds.
  explicit BackgroundApps(const std::vector<std::pair<std::string, Json>>& apps) {
    rt::BackgroundLimits quick;
    quick.poll = std::chrono::milliseconds(5);
    quick.done_grace = std::chrono::milliseconds(5);
    rt::set_background_limits(quick);
    EXPECT_TRUE(apps::write_developer_mode(data, true));
    for (const auto& [id, background] : apps) {
      Json m = minimal_manifest();
      m["id"] = id;
      m["web"]["background"] = background;
      auto content = minimal_content();
      // Adds the page that every_15 names, so the path in the manifest leads to a file in the
      // package.
      content.emplace_back("app/bg.html", "<!doctype html><p>checking</p>");
      auto pkg = packages::read_package_bytes(make_package(m, content, test_seed(5)));
      EXPECT_TRUE(pkg) << pkg.error();
      auto installed = apps::install_package(data, dir.path(), *pkg, "file", {});
      EXPECT_TRUE(installed) << installed.error();
    }
  }
  // True from open_window until close, since both change the stage's views; a closed window still
  // has its spec in windows.
  bool window_open(const std::string& label) {
    return stage.with([&] { return stage.views.contains(label); });
  }
};

// The interval is in minutes.
const Json every_15 = {{"path", "app/bg.html"}, {"every", 15}};

}  // namespace

TEST(BackgroundPages, APageThatSetsItsBadgeIsClosedAndNotLoadedAgainBeforeItsTime) {
  BackgroundApps t({{"demo", every_15}});
  // A pass doesn't return until its page is finished with, so it runs on a thread of its own while
  // the test plays the part of the page.
  std::thread pass([&] { rt::run_background_pass(t.data); });
  ASSERT_TRUE(eventually([&] { return t.window_open("vappbg-demo"); }));
  ASSERT_TRUE(rt::background_check());
  // The check exists while the page is loaded and isn't done until the badge is set.
  EXPECT_FALSE(rt::background_check()->done);
  const auto spec = t.stage.with([&] { return t.stage.windows.back(); });
  EXPECT_TRUE(spec.hidden);
  EXPECT_EQ(spec.url, "zorvapp://demo/app/bg.html");
  EXPECT_EQ(spec.title, "Demo (checking)");
  EXPECT_EQ(spec.width, 400);
  // The page sets its badge through its bridge, as its own background check.
  rt::AppRequest r{"vappbg-demo", "POST", "demo", "/__tamlix/api", "", {{"x-tamlix-app", "demo"}},
                   R"({"op":"badge.set","count":3})"};
  // Served as if it came from the hidden window, whose label is in the request. Setting the badge
  // is what finishes the check, letting the pass close the window and return.
  EXPECT_EQ(rt::serve_app_request(t.data, r, rt::SchemeHost{}).status, 200);
  // Joined first, so the window's closing and the end of the check can be tested without polling.
  pass.join();
  EXPECT_FALSE(t.window_open("vappbg-demo"));
  EXPECT_FALSE(rt::background_check());
  EXPECT_EQ(Json::parse(read_all(t.data / "apps/data/demo/badge.json"))["count"], 3);
  // Fifteen minutes have not passed: the next pass loads nothing.
  rt::run_background_pass(t.data);
  // windows also keeps closed ones, so a size of 1 means no second page was loaded.
  EXPECT_EQ(t.stage.with([&] { return t.stage.windows.size(); }), 1u);
}

TEST(BackgroundPages, AShownAppOrAWrongSettingIsNotLoadedAndAPageWithoutABadgeIsClosed) {
  BackgroundApps t({{"demo", every_15}, {"other", every_15}});
  ASSERT_TRUE(rt::app_view_show(t.data, "demo", stage_rect, std::nullopt));
  rt::BackgroundLimits quick;
  quick.poll = std::chrono::milliseconds(5);
  // With no time to wait, a page that never sets its badge is given up at once. The pass then
  // returns by itself and can run on the test's own thread.
  quick.give_up = std::chrono::seconds(0);
  rt::set_background_limits(quick);
  rt::run_background_pass(t.data);
  const auto labels = t.stage.with([&] {
    std::vector<std::string> out;
    for (const auto& w : t.stage.windows) out.push_back(w.label);
    return out;
  });
  // demo is missing because its view is showing. other was loaded, and the lines below find it
  // closed with no check left over.
  EXPECT_EQ(labels, std::vector<std::string>{"vappbg-other"});
  EXPECT_FALSE(t.window_open("vappbg-other"));
  EXPECT_FALSE(rt::background_check());
  // Opening the app stops its check at once.
  rt::set_background_check("demo");
  rt::stop_background_page("demo");
  EXPECT_FALSE(rt::background_check());
}

TEST(BackgroundPages, OnlyTheFixedOperationsAreABackgroundPagesToCall) {
  struct Case {
    const char* op;
    bool allowed;
  };
  // Names are matched whole: "notify" is allowed and "notifyx" is not. Nor does the part before
  // the dot decide, since routines.get passes and routines.set doesn't.
  for (const Case& c : {Case{"storage.set", true}, Case{"badge.clear", true}, Case{"notify", true},
                        Case{"routines.get", true}, Case{"routines.set", false}, Case{"open", false},
                        Case{"notifyx", false}, Case{"purchases.buy", false}, Case{"calendar.todos", true}})
    EXPECT_EQ(rt::background_op_allowed(c.op), c.allowed) << c.op;
}

TEST(BackgroundPages, TheWindowTestsMayStartThePassesSooner) {
  const rt::BackgroundLimits base;
  struct Case {
    const char* overrides;
    long first_ms, between_ms;
  };
  // Overrides are in seconds and may be fractions, so first=0.5 becomes 500 ms. A key that is left
  // out, negative or not a number keeps the base value, here 20 s before the first pass and 30 s
  // between passes.
  for (const Case& c : {Case{"first=0.5,between=2", 500, 2000}, Case{"between=1", 20'000, 1000},
                        Case{"first=-1,poll=0,between=x", 20'000, 30'000}, Case{"", 20'000, 30'000}}) {
    const auto l = rt::background_limits_with_overrides(base, c.overrides);
    EXPECT_EQ(l.first.count(), c.first_ms) << c.overrides;
    EXPECT_EQ(l.between.count(), c.between_ms) << c.overrides;
  }
}
