/*
 * Turns the pages that page_tools reads into HtmlPage records. project_front_page asks site_root
 * which file fronts the folder and reads it through the same read_preview_page as a named page, so
 * both meet the same rules.
 */
#include "cards/project_pages.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "cards/text_links.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/text.hpp"
#include "page_tools/served_previews.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;

Result<HtmlPage> read_preview_page(std::string_view path, const fs::path& home, const fs::path& hq) {
  page_tools::PreviewPage page = TAMLIX_TRY(page_tools::read_preview_page(path, home, hq));
  return HtmlPage{std::move(page.path), std::move(page.text), std::move(page.url)};
}

Result<HtmlPage> read_html_page(std::string_view path, const fs::path& home, const fs::path& hq) {
  return read_preview_page(path, home, hq);
}

// Trailing slashes are cut first, so "shop/" and "shop" name one folder; a bare "/" keeps its
// single character. A folder without a front page is a success holding none, not an error.
Result<std::optional<HtmlPage>> project_front_page(std::string_view dir, const fs::path& home, const fs::path& hq) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const auto page = site_root(dir, core::lossy_utf8(home.native()), core::lossy_utf8(hq.native()));
  if (!page) return std::optional<HtmlPage>();
  return std::optional<HtmlPage>(TAMLIX_TRY(read_preview_page(*page, home, hq)));
}

}  // namespace tamlix::cards
