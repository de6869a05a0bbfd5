#pragma once
// The links of a turn's run: files its tool calls wrote or edited and the
// HQ lists its shell commands changed, taken from the brain's stream line by
// line; plus the small link makers beside them (the disk chip, a page she
// opened in the drawer) and the test for a link read from an unfilled command.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_links.hpp"
#include "core/records_replies.hpp"

namespace tamlix::cards {


// Adds the links of one stream line's tool calls, or takes away those of a
// call that failed; true when the list changed.
bool turn_tool_links(std::vector<core::TurnLink>& links, std::string_view line);
// Every line of a stream (split at "\n", a "\r" before it dropped) through turn_tool_links.
void add_stream_links(std::vector<core::TurnLink>& links, std::string_view stream);
// The links of a whole stream, line by line from an empty list.
std::vector<core::TurnLink> turn_links_of(std::string_view stream);
// A "file" or "html" link for a written or edited path; none for an empty
// path or a brief (a brief shows as its "dispatch" link).
std::optional<core::TurnLink> file_link(std::string_view path, std::string_view verb);
// The team folders a dispatch answer names on its "DISPATCHED" lines, lower-cased.
std::vector<std::string> dispatched_teams(std::string_view text);

// Gives her lines that send him to Settings → Storage the "Free up space" chip, once.
void storage_link(std::vector<core::Turn>& turns);
// The link for a page she opened in the drawer is core::page_link.
// A "project" or "dispatch" link read from a command line whose variables
// or substitutions were never filled in.
bool link_has_shell_text(const core::TurnLink& link);

}  // namespace tamlix::cards
