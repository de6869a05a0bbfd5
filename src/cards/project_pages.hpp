#pragma once
// A page file from the owner's disk handed to a page with the address under
// which the preview scheme serves its folder: one named page, or the front
// page of a project folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::cards {

struct HtmlPage {
  std::string path;  // the page file as resolved
  std::string text;
  std::optional<std::string> url;
};
TAMLIX_RECORD(HtmlPage, (path), (text), (url, opt));

// One .html or .htm page within the preview rules (a full path in the home
// folder or HQ, reached through no link, at most 2 MB of text) with the
// preview address that serves its folder, or the sentence that refuses it.
Result<HtmlPage> read_preview_page(std::string_view path, const std::filesystem::path& home,
                                   const std::filesystem::path& hq);

// The named page.
Result<HtmlPage> read_html_page(std::string_view path, const std::filesystem::path& home,
                                const std::filesystem::path& hq);

// The folder's front page (index.html or the like), none when it has none.
Result<std::optional<HtmlPage>> project_front_page(std::string_view dir, const std::filesystem::path& home,
                                                   const std::filesystem::path& hq);

}  // namespace tamlix::cards
