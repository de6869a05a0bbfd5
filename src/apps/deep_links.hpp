#pragma once
// The program's own links, tamlix: and dovrin:, from the launch arguments, a
// second launch and the drawer: each opens the App Store or one app's install
// sheet, or calls the popup up to listen or about a Decision.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/summon.hpp"

namespace tamlix::apps {

struct DeepLink {
  enum class Kind { store_install, store, listen, show, ignored };
  Kind kind = Kind::ignored;
  std::string id;  // store_install
  std::optional<std::string> ask;
  std::optional<std::string> placeholder;
  std::string reason;  // ignored
};

// The route of one link, or why it is ignored.
DeepLink parse_deep_link(std::string_view link);

// Control characters become spaces; at most 120 characters.
inline constexpr std::size_t kMaxPlaceholderChars = 120;
std::string clip_placeholder(std::string_view text);

// The ask control of a Decision row: the popup comes up about that Decision.
// "not an ask id: {}" with the text as it came when it is no Decision id.
Result<void> dovrin_summon(const std::string& ask_id, const std::optional<std::string>& placeholder);

// Which of our windows has the keyboard (a window that is not open has not).
struct KeyboardFocus {
  bool main = false;
  bool popup = false;
};

// What the routes do, handed in by the window run (or a test).
struct DeepLinkActions {
  std::function<void(const std::string& id)> app_get;
  std::function<Result<void>(const std::string& route)> raise_main_at;
  std::function<KeyboardFocus()> keyboard_focus;
  // Calls the popup up to listen; whether it came up.
  std::function<bool()> summon_for_listen;
  std::function<void(const core::SummonRequest& request)> show_for_summon;
};

// Store links act at once in link order; the popup comes up at most once, after the last link.
void route_deep_link(const std::vector<std::string>& links, std::string_view origin, const DeepLinkActions& actions);

// Whether the address is one of the program's own links (tamlix: or dovrin:).
bool is_deep_link(std::string_view address);

// The window run's own actions, with its reading of the keyboard focus.
DeepLinkActions window_deep_link_actions(std::function<KeyboardFocus()> keyboard_focus);

// Remembers the app as the one the App Store page shows next, raises the page at it and tells the pages.
void emit_app_get(const std::string& id);

// The App Store page goes to the app: with `navigate_only` the main window's
// page moves without the window being raised. It then tells the pages.
void show_listing(const std::string& id, bool navigate_only);

}  // namespace tamlix::apps
