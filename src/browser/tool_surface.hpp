#pragma once
// The owner's browser drawer as the browser tools' surface: page commands
// run in a tab's agent script world on the main thread, with the drawer's
// checks (drawer open, the tab, the sign-in gate, the per-site switch) first.
#include "browser_tools/drawer_ops.hpp"

namespace tamlix::browser {

browser_tools::DrawerOps drawer_ops();

struct Tab;
// A drawer tab as the tools see it; a tab on a protected site counts as protected.
browser_tools::ToolTab tool_tab(const Tab& t);

// Sets `her` on that tab alone; emits the state when the mark moved.
void mark_her_tab(std::uint32_t tab);

// The tools of areas above the drawer that its surface offers, handed over
// when the run starts. A tool left empty answers that it is not available.
struct DrawerTools {
  // `installed_app`: the owner's installed apps, on the surface it is given.
  std::function<Result<std::string>(const browser_tools::DrawerOps& drawer, const core::json::Json& arguments)>
      installed_app;
  // `store_agent_action`: the sentence for an action of a store agent's card.
  std::function<std::string(std::string_view agent, std::string_view action)> store_agent_action;
};

// Starts the local tool server on the drawer's surface (once a run), which
// from then on offers `tools`.
void start_tool_server(DrawerTools tools);

// The one browser tool call of the recording rig and the endpoint brains, on the drawer.
Result<std::string> call_drawer_tool(const std::string& name, const core::json::Json& arguments);

// The password keeper's driver behind the tool server's `/tessmoor` route.
void set_keeper_route(std::function<core::json::Json(const core::json::Json& request, std::uint64_t owner)> route);

// The note that keeps the assistant's keeper off a protected or sign-in page
// of the tab, unless the owner let her in; none when she may act there.
std::optional<std::string> keeper_page_note(std::uint32_t tab, std::string_view address);

// Loads the address in the keeper's tab while it is in the drawer ("that tab
// is closed" without a view), else opens a new tab for it; answers the tab
// once it has loaded with its view (or, when it went, the newest tab on the
// address's host), or "the page did not load" after 20 s.
Result<std::uint32_t> keeper_open_tab(std::optional<std::uint32_t> tab, const std::string& address);

}  // namespace tamlix::browser
