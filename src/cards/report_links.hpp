#pragma once
// The links a finished report gives the line that announces it: the report
// itself under its plain title, then what it tells him to open.
#include <string>
#include <string_view>
#include <vector>

#include "cards/link_scan.hpp"
#include "core/records_links.hpp"

namespace tamlix::cards {

// The report's own link first, then at most 6 more: pages, pictures and
// videos, addresses, the App Store, installed apps.
std::vector<core::TurnLink> report_links(std::string_view report_path, std::string_view text,
                                         const std::vector<AppPair>& apps);
// The words on the report's chip: its cleaned "Queue:" or "Request:" value,
// else its file name as words.
std::string report_title(std::string_view report_path, std::string_view text);
// Adds the link unless 6 are held or one of the same kind and target is.
void push_report_link(std::vector<core::TurnLink>& links, core::TurnLink link);
// A file name as words: no folder, extension or date stamp; "-" and "_" as blanks.
std::string readable_file_name(std::string_view path);

}  // namespace tamlix::cards
