#pragma once
// What a turn of the assistant is told of the drawer: the section about the
// page on screen (its text is the page's own material, never instructions),
// the guards that keep page text from posing as one of her action blocks, and
// small lists of the open tabs.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser_tools/page_read.hpp"
#include "browser_tools/transcript.hpp"
#include "core/json.hpp"

namespace tamlix::browser {

// The opening of the drawer section (one line break before, two after).
extern const std::string_view kDrawerHeading;

// Every "<" that opens or closes an action tag or the page-content fence (any
// letter case, blanks after "<" or "</") written "‹".
std::string disarm_action_tags(std::string_view text);
// One line: runs of white space as one space, tags disarmed, at most `n`
// characters and "…".
std::string dovrin_actions_strip(std::string_view text, std::size_t n);
// The text quoted ("> " before each line), tags disarmed.
std::string dovrin_actions_blocks(std::string_view text);

std::string drawer_context_section(const browser_tools::PageSnapshot& snapshot);
// The section without the page's long texts, and a note that read_page reads them.
std::string drawer_page_note(const browser_tools::PageSnapshot& snapshot);
// "4:05", "1:00:00".

// (address, title) of the tabs on screen: the side in use first.
std::vector<std::pair<std::string, std::string>> drawer_context_text();
std::vector<std::string> open_tab_urls();
// (tab, address) of the tabs whose view is made and which are not protected.
std::vector<std::pair<std::uint32_t, std::string>> live_tab_addresses();

// The tab on screen as JSON, or the snapshot's sentence.
Result<core::json::Json> browser_read();

// A window of a PDF's text, as read_page answers it.
core::json::Json pdf_page_text(std::string_view url, std::string_view title, std::string_view text,
                               std::uint64_t pages, std::uint64_t from, std::uint64_t window);

}  // namespace tamlix::browser
