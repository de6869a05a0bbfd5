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

namespace {

struct PathArgs {
  std::string path;
};
TAMLIX_ARGS(PathArgs, (path, req));

struct DirArgs {
  std::string dir;
};
TAMLIX_ARGS(DirArgs, (dir, req));

// The HQ folder widens where a page may be read from; without one the home folder alone counts.
fs::path saved_hq() { return core::hq_root_for(std::nullopt).value_or(std::string()); }

}  // namespace

Result<HtmlPage> read_preview_page(std::string_view path, const fs::path& home, const fs::path& hq) {
  page_tools::PreviewPage page = TAMLIX_TRY(page_tools::read_preview_page(path, home, hq));
  return HtmlPage{std::move(page.path), std::move(page.text), std::move(page.url)};
}

Result<HtmlPage> read_html_page(std::string_view path, const fs::path& home, const fs::path& hq) {
  return read_preview_page(path, home, hq);
}

Result<std::optional<HtmlPage>> project_front_page(std::string_view dir, const fs::path& home, const fs::path& hq) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const auto page = site_root(dir, core::lossy_utf8(home.native()), core::lossy_utf8(hq.native()));
  if (!page) return std::optional<HtmlPage>();
  return std::optional<HtmlPage>(TAMLIX_TRY(read_preview_page(*page, home, hq)));
}

void register_project_page_commands(core::CommandTable& table) {
  table.add<PathArgs>(
      "read_html_page",
      [](const PathArgs& a) -> Result<HtmlPage> {
        const fs::path home = TAMLIX_TRY(core::owner_home_dir());
        return read_html_page(a.path, home, saved_hq());
      },
      core::Runs::pool);
  table.add<DirArgs>(
      "project_front_page",
      [](const DirArgs& a) -> Result<std::optional<HtmlPage>> {
        const fs::path home = TAMLIX_TRY(core::owner_home_dir());
        return project_front_page(a.dir, home, saved_hq());
      },
      core::Runs::pool);
}

}  // namespace tamlix::cards
