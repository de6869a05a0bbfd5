/*
 * Checks the way from a link to its effect in two stages. Parsing turns one link into a kind with
 * its fields or a reason for ignoring it, and routing takes a batch of links and calls the actions
 * it was given. The tests pass actions that write down what was called, so the order and the
 * number of calls can be compared. The last test covers the summon code behind those actions,
 * which remembers earlier summons between calls and is driven here by a clock of the test's own.
 */
#include "apps/deep_links.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "popup_voice/summon.hpp"

using namespace tamlix;

namespace {

// Folds the kind and its fields into one string, so a table row can compare them together. Ask and
// placeholder appear only when set, which makes a dropped field visible. The switch has no
// default, so a compiler can warn when a new kind is left out.
std::string route_of(const std::string& link) {
  const apps::DeepLink d = apps::parse_deep_link(link);
  switch (d.kind) {
    case apps::DeepLink::Kind::store_install: return "install " + d.id;
    case apps::DeepLink::Kind::store: return "store";
    case apps::DeepLink::Kind::listen: return "listen";
    case apps::DeepLink::Kind::show:
      return "show" + (d.ask ? " ask=" + *d.ask : "") + (d.placeholder ? " placeholder=" + *d.placeholder : "");
    case apps::DeepLink::Kind::ignored: return "ignored: " + d.reason;
  }
  return "";
}

// What the routes did, in order.
struct Seen {
  std::vector<std::string> done;
  apps::KeyboardFocus keyboard;
  // What the listen action reports back: whether it brought the popup up. Routing uses this to
  // decide if a show in the same batch is still needed.
  bool listen_comes_up = true;
  // The actions hold a pointer to this object, so it must stay in place and outlive them.
  apps::DeepLinkActions actions() {
    apps::DeepLinkActions a;
    a.app_get = [this](const std::string& id) { done.push_back("get " + id); };
    a.raise_main_at = [this](const std::string& route) -> Result<void> {
      done.push_back("raise " + route);
      return {};
    };
    a.keyboard_focus = [this] { return keyboard; };
    a.summon_for_listen = [this] {
      done.push_back("listen");
      return listen_comes_up;
    };
    a.show_for_summon = [this](const core::SummonRequest& r) {
      done.push_back("summon " + r.source + " " + r.ask_id.value_or("-") + " " + r.placeholder.value_or("-"));
    };
    return a;
  }
};

}  // namespace

TEST(DeepLinks, EachLinkHasOneRouteOrAReason) {
  // Scheme and host may be in any case, with a space in front or a slash behind, but the id must
  // be lower case. A placeholder without an ask is dropped. "bad%20id" is refused as an ask
  // because of its space, and the next one, b2, is taken.
  const std::pair<std::string, std::string> cases[] = {
      {"tamlix://install/notes", "install notes"},
      {" TAMLIX://Install/notes/ ", "install notes"},
      {"tamlix://install/Notes", "ignored: tamlix://install with no zorv id (/Notes)"},
      {"tamlix://install/", "ignored: tamlix://install with no zorv id (/)"},
      {"tamlix://store/", "store"},
      {"tamlix://store", "store"},
      {"tamlix://store/x", "ignored: unknown tamlix: route host=store path=/x"},
      {"dovrin://listen", "listen"},
      {"dovrin://show?ask=a1&placeholder=Reply", "show ask=a1 placeholder=Reply"},
      {"dovrin://show?placeholder=Reply", "show"},
      {"dovrin://show?ask=bad%20id&ask=b2", "show ask=b2"},
      {"https://example.com/", "ignored: not a dovrin: URL (https)"},
      {"dovrin://elsewhere/", "ignored: unknown dovrin: route host=elsewhere path=/"},
      {"::nothing", "ignored: unparseable URL ::nothing"},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(route_of(link), want) << link;
  EXPECT_EQ(apps::clip_placeholder("a\tb\nc"), "a b c");
  // The cut lands exactly on the limit, which a text of 200 characters must therefore reach.
  EXPECT_EQ(apps::clip_placeholder(std::string(200, 'x')).size(), apps::kMaxPlaceholderChars);
}

TEST(DeepLinks, StoreLinksActInOrderAndThePopupComesUpOnce) {
  Seen s;
  apps::route_deep_link({"dovrin://show?ask=a1", "tamlix://install/notes", "https://x/", "dovrin://show?ask=a2",
                         "tamlix://store"},
                        "open-url", s.actions());
  // Store links act in their order, while shows are held back to the end and the last one wins: a2
  // is summoned once and a1 not at all.
  EXPECT_EQ(s.done, (std::vector<std::string>{"get notes", "raise #/appstore", "summon url a2 -"}));

  Seen listening;
  apps::route_deep_link({"dovrin://listen", "dovrin://show"}, "drawer", listening.actions());
  // The listen already brought the popup up, so the show after it has nothing left to do.
  EXPECT_EQ(listening.done, (std::vector<std::string>{"listen"}));

  // The page that has the keyboard heard the taps itself: nothing listens, a show still summons.
  for (const apps::KeyboardFocus focus : {apps::KeyboardFocus{true, false}, apps::KeyboardFocus{false, true}}) {
    Seen focused;
    focused.keyboard = focus;
    // Capturing has to start before the routing and is ended by the read below, once in each pass
    // of the loop.
    testing::internal::CaptureStderr();
    apps::route_deep_link({"dovrin://listen", "dovrin://show"}, "cold-launch", focused.actions());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(focused.done, (std::vector<std::string>{"summon url - -"}));
    EXPECT_NE(log.find(fmt::format("TAMLIX_DEBUG listen (url): Tamlix has the keyboard (main={} popup={}); its page "
                                   "heard the taps",
                                   focus.main, focus.popup)),
              std::string::npos)
        << log;
  }

  // A listen that did not bring the popup up leaves the show to summon.
  Seen repeated;
  repeated.listen_comes_up = false;
  apps::route_deep_link({"dovrin://listen", "dovrin://show?ask=a1&placeholder=Reply"}, "open-url", repeated.actions());
  EXPECT_EQ(repeated.done, (std::vector<std::string>{"listen", "summon url a1 Reply"}));
}

namespace {

// A popup of the test's own and a clock that moves only when told.
struct Popup {
  popup_voice::PopupFacts facts;
  std::uint64_t now = 1'000'000;
  std::vector<std::string> done;
  // The callbacks read `facts` and `now` when called, so a test can change them at any time. The
  // object must outlive the window it returns.
  popup_voice::SummonWindow window() {
    popup_voice::SummonWindow w;
    w.popup = [this] { return facts; };
    w.show_popup = [this](const core::SummonRequest& r) { done.push_back("popup " + r.source); };
    w.raise_main = [this](const core::SummonRequest& r) { done.push_back("main " + r.source); };
    w.now_ms = [this] { return now; };
    return w;
  }
};

}  // namespace

TEST(DeepLinks, OneGestureArrivingTwoWaysSummonsOnce) {
  // Earlier summons are remembered outside the window object, so they are cleared here and again
  // at the end to keep tests from affecting one another.
  popup_voice::forget_summons_for_tests();
  Popup p;
  // No popup: the main window comes forward for each, and no repeat is judged.
  EXPECT_TRUE(popup_voice::summon_for_listen("control-tap", p.window()));
  EXPECT_TRUE(popup_voice::summon_for_listen("url", p.window()));
  EXPECT_EQ(p.done, (std::vector<std::string>{"main voice", "main voice"}));
  EXPECT_EQ(popup_voice::last_summon_ms(), p.now);

  // A visible popup: the same double tap as a link soon after is ignored, the same way again is not.
  p.facts = {true, true, true};
  // Ten seconds put the summons above out of reach, so the next tap is judged on its own.
  p.now += 10'000;
  p.done.clear();
  EXPECT_TRUE(popup_voice::summon_for_listen("control-tap", p.window()));
  // 799 ms after the tap, the link counts as the same gesture. Another tap at that moment is
  // taken, and a link a full 800 ms after it is taken too, so the limit itself is already outside.
  p.now += 799;
  EXPECT_FALSE(popup_voice::summon_for_listen("url", p.window()));
  EXPECT_TRUE(popup_voice::summon_for_listen("control-tap", p.window()));
  p.now += 800;
  EXPECT_TRUE(popup_voice::summon_for_listen("url", p.window()));
  EXPECT_EQ(p.done, (std::vector<std::string>{"popup voice", "popup voice", "popup voice"}));

  // A key press that arrives as the hot key and as a link within 800 ms, while the popup is up.
  p.done.clear();
  core::SummonRequest key = core::new_url_summon();
  key.source = "hotkey";
  popup_voice::show_for_summon(key, p.window());
  p.now += 100;
  // Just 100 ms after the hot key, this bare link is ignored. The next one carries an ask and gets
  // through at the same moment.
  popup_voice::show_for_summon(core::new_url_summon(), p.window());
  popup_voice::show_for_summon(core::new_summon_request("url", "a1", std::nullopt), p.window());
  p.now += 100;
  // The hot key is only 200 ms back, but the latest summon came as a link, so another link is the
  // same way again and is shown.
  popup_voice::show_for_summon(core::new_url_summon(), p.window());
  EXPECT_EQ(p.done, (std::vector<std::string>{"popup hotkey", "popup url", "popup url"}));
  popup_voice::forget_summons_for_tests();
}
