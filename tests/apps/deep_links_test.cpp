#include "apps/deep_links.hpp"

#include <gtest/gtest.h>

using namespace tamlix;

namespace {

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
  bool keyboard = false;
  bool listen_comes_up = true;
  apps::DeepLinkActions actions() {
    apps::DeepLinkActions a;
    a.app_get = [this](const std::string& id) { done.push_back("get " + id); };
    a.raise_main_at = [this](const std::string& route) -> Result<void> {
      done.push_back("raise " + route);
      return {};
    };
    a.keyboard_here = [this] { return keyboard; };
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
  EXPECT_EQ(apps::clip_placeholder(std::string(200, 'x')).size(), apps::kMaxPlaceholderChars);
}

TEST(DeepLinks, StoreLinksActInOrderAndThePopupComesUpOnce) {
  Seen s;
  apps::route_deep_link({"dovrin://show?ask=a1", "tamlix://install/notes", "https://x/", "dovrin://show?ask=a2",
                         "tamlix://store"},
                        "open-url", s.actions());
  EXPECT_EQ(s.done, (std::vector<std::string>{"get notes", "raise #/appstore", "summon url a2 -"}));

  Seen listening;
  apps::route_deep_link({"dovrin://listen", "dovrin://show"}, "drawer", listening.actions());
  EXPECT_EQ(listening.done, (std::vector<std::string>{"listen"}));

  Seen focused;
  focused.keyboard = true;
  apps::route_deep_link({"dovrin://listen", "dovrin://show"}, "cold-launch", focused.actions());
  EXPECT_EQ(focused.done, (std::vector<std::string>{"summon url - -"}));
}
