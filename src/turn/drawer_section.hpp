#pragma once
// What a turn is told of the browser drawer: the tab on screen (its page as
// quoted material, or only a line when its contents are not hers to see) and
// the list of his open tabs that the tab tools take ids from. Also the
// report's page a report turn opens, unless a tab shows it already.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_state.hpp"
#include "browser_tools/page_read.hpp"

namespace tamlix::turn {

// The host of a tab whose contents are not shared with her (a protected or
// sign-in site), else none.
std::optional<std::string> protected_tab_host(const browser::Tab& tab);

// The page's own words for the page test: from its title, its video's title
// and channel, and its host, without short, numeric or common words.
std::vector<std::string> page_own_words(const browser_tools::PageSnapshot& snapshot);

// "\nhis open tabs, …" with one line per tab, or empty without tabs.
std::string open_tabs_section(const browser::BrowserState& snapshot);

// The drawer's part of a turn's context; empty when the drawer shows nothing.
// `previous` is his previous message, asked about when this one is short.
std::string drawer_turn_section(std::string_view message, const std::optional<std::string>& previous);

// The report's page as a file address to open, or none: not ready, not a
// file address, or already open in a tab.
std::optional<std::string> report_page_to_open(const std::optional<std::filesystem::path>& page);

}  // namespace tamlix::turn
