#pragma once
// The owner's browser drawer as the browser tools' surface: page commands
// run in a tab's agent script world on the main thread, with the drawer's
// checks (drawer open, the tab, the sign-in gate, the per-site switch) first.
#include "browser_tools/drawer_ops.hpp"

namespace tamlix::browser {

browser_tools::DrawerOps drawer_ops();

// Sets `her` on that tab alone; emits the state when the mark moved.
void mark_her_tab(std::uint32_t tab);

// Starts the local tool server on the drawer's surface (once a run).
void start_tool_server();

// The one browser tool call of the recording rig and the endpoint brains, on the drawer.
Result<std::string> call_drawer_tool(const std::string& name, const core::json::Json& arguments);

}  // namespace tamlix::browser
