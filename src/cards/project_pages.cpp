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
#include "page_tools/preview_path.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kPageBytes = 2097152;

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

std::string preview_url(const fs::path& page) {
  std::string url = "zorvpreview://localhost";
  for (const fs::path& part : page.relative_path()) {
    if (part.empty()) continue;
    url += '/';
    url += core::percent_encode(part.native());
  }
  return url;
}

Result<HtmlPage> read_preview_page(std::string_view path, const fs::path& home, const fs::path& hq) {
  const fs::path real = TAMLIX_TRY(page_tools::check_preview_path(path, home, hq));
  const std::string ext = core::lower_text(real.extension().native());
  if (ext != ".html" && ext != ".htm") return core::fail("only an .html file can be previewed");
  if (!real.has_parent_path() || real.parent_path() == real.root_path() || real.filename().empty())
    return core::fail("that page has no folder");
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(real, ec);
  if (ec) return core::fail(ec.message());
  if (size > kPageBytes) return core::fail("that page is over 2 MB");
  std::ifstream in(real, std::ios::binary);
  if (!in) return core::fail(fmt::format("{} isn't there", core::lossy_utf8(real.native())));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > kPageBytes) return core::fail("that page is over 2 MB");
  if (text.find('\0') != std::string::npos || !core::is_valid_utf8(text)) return core::fail("that file is not text");
  return HtmlPage{core::lossy_utf8(real.native()), std::move(text), preview_url(real)};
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
