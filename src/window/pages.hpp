#pragma once
// The window's pages and what the shell decides about them without touching a
// window: the private scheme that serves our own pages, the stand-in pages,
// the page flags, the second launch's arguments and small text rules.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::window {

// Our own pages are served at tamlix-ui://localhost/<path>.
inline constexpr std::string_view page_scheme = "tamlix-ui";
inline constexpr std::string_view page_origin_text = "tamlix-ui://localhost";

// The scheme the pages call the core through.
inline constexpr std::string_view command_scheme = "tamlix-ipc";

// Whether a view that shows outside pages may go to the address: never to one
// of our schemes, whatever the letter case.
bool outside_view_may_load(std::string_view url);

// "tamlix-ui://localhost/" followed by the page's path.
std::string page_url(std::string_view path);

struct BuiltinPage {
  std::string mime;
  std::string body;
  std::string policy;  // the Content-Security-Policy of an HTML page, else ""
};

// Style sheets by path, as this machine is served them.
using ServedSheets = std::map<std::string, std::string, std::less<>>;

// Every style sheet the program carries, each naming only the faces that
// `installed` finds or that one of the sheets brings itself
// (frontend::without_missing_faces).
ServedSheets served_sheets(const std::function<bool(std::string_view)>& installed);

// The file of the program's own front end that answers a request path (an
// unknown path gets the main page), with its type and, for a page, its
// completed policy. A style sheet comes from `sheets` when they have it.
std::optional<BuiltinPage> builtin_page(std::string_view request_path, const ServedSheets* sheets = nullptr);

// Scheme, host and, when present, port of an address; the address itself when
// it has no host.
std::string page_origin(std::string_view url);

// The request path a folder-preview request hands on: the path before any
// query, "/" when empty.
std::string preview_request_path(std::string_view uri);

// What the main window shows; written by the page's main_page_shown.
std::atomic<bool>& her_page_shown();
std::atomic<bool>& browser_page_shown();
// Set-up is on view: its brain step shows her replies.
std::atomic<bool>& setup_page_shown();

// portrait_trace's line: control characters (C0, DEL, C1) dropped, at most 300 characters.
std::string clean_portrait_line(std::string_view line);

// A second launch's arguments.
struct SecondLaunch {
  std::vector<std::string> deep_links;  // arguments beginning "dovrin:" or "tamlix:", in order
  std::optional<std::string> route;     // the usable route after the first "--route"
};
SecondLaunch read_second_launch(const std::vector<std::string>& args);

// 2 to 200 bytes, beginning "#/", no white space or control character.
bool usable_route(std::string_view route);

// Whether the argument is a deep link of ours (longer than "dovrin:"/"tamlix:",
// the prefix's letters in any case).
bool is_deep_link(std::string_view arg);

// The program's own items of the app menu, in order: their labels, ids, and
// the route the main window goes to when one is chosen. The owner's copy
// offers the demo where it may start it; the demo copy offers its way out.
struct MenuItem {
  std::string label;
  std::string id;
  std::string route;
};
std::vector<MenuItem> app_menu_items(bool demo_available, bool demo_copy);

// The route of a menu item's id; none for an id the menu does not have.
std::optional<std::string> menu_route(std::string_view id);

}  // namespace tamlix::window
