#pragma once
// How the drawer's tabs are named to the assistant: sign-in and protected
// pages only by their host and a placeholder until the owner lets her in on
// that tab, the list_tabs answer, and the line that says what a page is now.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser_tools/drawer_ops.hpp"

namespace tamlix::browser_tools {

// A tab hidden from the tools: one on a protected site (its `protected_tab`,
// which the drawer sets for the owner's and the built-in banking hosts) or on
// a sign-in page.
bool is_hidden_page(const ToolTab& tab);
// The host of a hidden page the owner has not allowed on this tab.
std::optional<std::string> hidden_page_host(const ToolTab& tab);
TabLabel tab_label_text(const ToolTab& tab);

// The list_tabs answer.
std::string list_tabs_text(const TabsNow& now);

// None (go on), or the refusal when the owner did not let her in on a hidden page.
std::optional<std::string> sign_in_page_note(const DrawerOps& ops, std::uint32_t tab, std::string_view address,
                                             const std::function<void(std::uint32_t tab, const std::string& host)>& allow);

// "{lead} The page is now: {} — {}\nread_page to see what changed." after a pause for the page.
std::string page_now_text(const DrawerOps& ops, std::optional<std::uint32_t> tab, std::string_view lead,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(900));

}  // namespace tamlix::browser_tools
