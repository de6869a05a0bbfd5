/*
 * Turns the active tab's page into a new file in Downloads. Both commands run the probe script in
 * the tab and parse its answer; drawer_export_info then only describes the page, while
 * drawer_export passes it to save_page_export, which finds a free name and writes there. Formats
 * other than html are laid out from the probed contents; html copies the page's own file, so it
 * needs a page that local_page_file can trace to this computer.
 */
#include "browser/drawer_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser/fenced_pages.hpp"
#include "browser_tools/page_read.hpp"
#include "browser_tools/page_scripts.hpp"
#include "core/google_connectors_file.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/text.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/web_url.hpp"
#include "page_tools/preview_path.hpp"
#include "site_server/site_server.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;
using page_tools::ExportFormat;
using page_tools::PageExport;

namespace {

constexpr std::chrono::seconds kProbeWait{6};

// Lets export_file_name ask which file stands behind a site server address; an address that does
// not parse has none.
page_tools::SiteFileOf site_file_of() {
  return [](std::string_view address) -> std::optional<fs::path> {
    auto url = core::parse_web_url(address);
    if (!url) return std::nullopt;
    return site_server::site_url_path(*url);
  };
}

// Creates the file exclusively and writes it whole; a file left half-written is removed.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail if the name was taken after free_download_path looked, so an
  // existing file is not overwritten; O_NOFOLLOW refuses a link as the last part of the path.
  auto fd = core::sys::open(path, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666});
  if (!fd) return core::fail(fmt::format("could not save it: {}", core::sys::system_reason(fd.error())));
  auto written = core::sys::write_all(*fd, bytes, path);
  // The close counts as part of the write, since some file systems report a failed write only
  // then.
  if (written) written = fd->close(path);
  if (!written) {
    std::error_code ec;
    fs::remove(path, ec);
    return core::fail(fmt::format("could not save it: {}", core::sys::system_reason(written.error())));
  }
  return {};
}

Result<PageExport> probe_active_tab() {
  const auto tab = browser_state_lookup();
  if (!tab) return core::fail("nothing is open in the browser");
  const auto answer = TAMLIX_TRY(browser_tools::page_json(*tab, browser_tools::page_script("export"), kProbeWait));
  return read_page_contents(answer);
}

}  // namespace

Result<PageExport> read_page_contents(const core::json::Json& answer) {
  auto page = core::json::read_value<PageExport>(answer);
  if (!page) return core::fail(fmt::format("the page's answer is not readable: {}", page.error()));
  page->title = std::string(core::trim_text(page->title));
  return page;
}

std::optional<fs::path> local_page_file(std::string_view address, const fs::path& home) {
  const std::string shown = site_server::address_for_display(address);
  auto url = core::parse_web_url(shown);
  if (!url || url->scheme != "file") return std::nullopt;
  const auto path = core::file_url_path(*url);
  if (!path) return std::nullopt;
  // The previews folder is tried before home is needed, so a page the drawer wrote itself is
  // recognised even when the home folder is unknown.
  if (auto preview = previews_path(*path)) return preview;
  if (home.empty()) return std::nullopt;
  const fs::path hq = core::hq_root_for(std::nullopt).value_or(std::string());
  auto checked = page_tools::check_preview_path(core::path_text(*path), home, hq);
  if (!checked) return std::nullopt;
  return *checked;
}

// With report.pdf and report 2.pdf present, base report and ext pdf give report 3.pdf; numbers
// start at 2 because the plain name counts as the first.
fs::path free_download_path(const fs::path& folder, std::string_view base, std::string_view ext) {
  const fs::path plain = folder / fmt::format("{}.{}", base, ext);
  if (!core::exists_no_follow(plain)) return plain;
  for (int n = 2; n <= 9999; ++n) {
    const fs::path numbered = folder / fmt::format("{} {}.{}", base, n, ext);
    if (!core::exists_no_follow(numbered)) return numbered;
  }
  // With all 9999 names taken the plain one comes back although it exists; write_new_file then
  // fails on O_EXCL instead of replacing it.
  return plain;
}

ExportInfo page_export_info(const PageExport& page, const fs::path& home) {
  ExportInfo info;
  info.title = page_tools::export_file_name(page.title, page.url, site_file_of());
  info.url = page.url;
  info.sheet = page_tools::page_has_table(page);
  info.local = local_page_file(page.url, home).has_value();
  if (info.sheet) {
    // front() needs at least one row, so both counts hang on page_has_table. The width is the
    // first row's: 5 rows, the first with 3 cells, give rows 5 and cols 3.
    info.rows = page.table->size();
    info.cols = page.table->front().size();
  }
  return info;
}

Result<SavedDownload> save_page_export(ExportFormat format, const PageExport& page, const fs::path& home) {
  if (home.empty()) return core::fail("no Downloads folder: the home folder is not known");
  const fs::path downloads = core::downloads_dir(home);
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return core::fail(ec.message());
  const std::string base = page_tools::export_file_name(page.title, page.url, site_file_of());
  const fs::path path = free_download_path(downloads, base, page_tools::export_extension(format));
  if (format == ExportFormat::html) {
    const auto own = local_page_file(page.url, home);
    // Refused before write_new_file runs, so no empty file is left in Downloads.
    if (!own) return core::fail("only a page from this computer can be saved as its .html");
    // The page checked is the page saved: read from its root with no link on
    // the way (a drawer page of the program's own is in its previews folder).
    const fs::path hq = core::hq_root_for(std::nullopt).value_or(std::string());
    const auto bytes = previews_path(*own) ? core::read_regular_file(core::below(own->parent_path()) / own->filename())
                                           : core::read_regular_file(page_tools::preview_place(*own, home, hq));
    // Two failures meet here: a read error carries its own reason, while a read that succeeds
    // without a value means the file is gone.
    if (!bytes || !*bytes) return core::fail(fmt::format("could not save it: {}", bytes ? "the page's file is gone" : bytes.error()));
    TAMLIX_TRY(write_new_file(path, **bytes));
  } else {
    // WebKitGTK prints only pages it loads itself, so a tab's PDF is laid out here.
    const std::string bytes = TAMLIX_TRY(page_tools::export_document(format, page, std::nullopt));
    TAMLIX_TRY(write_new_file(path, bytes));
  }
  core::debug_linef("export: {} -> {}", page.url, core::path_text(path));
  return SavedDownload{core::lossy_utf8(path.native()), core::lossy_utf8(path.filename().native())};
}

Result<ExportInfo> drawer_export_info() {
  const PageExport page = TAMLIX_TRY(probe_active_tab());
  return page_export_info(page, core::home_dir());
}

Result<SavedDownload> drawer_export(std::string_view format) {
  // The format name is checked before the probe, so an unknown one fails at once without waiting
  // for the page.
  const auto chosen = page_tools::export_format_named(format);
  if (!chosen) return core::fail(fmt::format("no such download: {}", format));
  const PageExport page = TAMLIX_TRY(probe_active_tab());
  return save_page_export(*chosen, page, core::home_dir());
}

// A missing config folder or an unreadable connectors file counts as not ready; the caller gets no
// reason.
bool google_drive_ready() {
  const auto data = core::app_config_dir();
  if (!data) return false;
  const auto services = core::connectors::read_google_connectors(*data);
  return services && core::connectors::connector_connected(*services, "drive");
}

}  // namespace tamlix::browser
