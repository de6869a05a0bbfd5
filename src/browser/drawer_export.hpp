#pragma once
// The drawer's Download: the page of the tab on screen, read at that moment
// by a read-only probe in the page, written as one new file in Downloads in
// the format the owner picked, never over an existing file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "page_tools/page_export.hpp"

namespace tamlix::browser {

struct ExportInfo {
  std::string title;
  std::string url;
  bool sheet = false;
  bool local = false;
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};
TAMLIX_RECORD(ExportInfo, (title), (url), (sheet), (local), (rows), (cols));

struct SavedDownload {
  std::string path;
  std::string name;
};
TAMLIX_RECORD(SavedDownload, (path), (name));

// The probe's answer as the page's contents: "the page's answer is not readable: {}".
Result<page_tools::PageExport> read_page_contents(const core::json::Json& answer);

// The file on this computer a page shows, when it may be saved as its .html.
std::optional<std::filesystem::path> local_page_file(std::string_view address, const std::filesystem::path& home);

// A free name in the folder: "{base}.{ext}", then "{base} 2.{ext}" up to 9999.
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view base,
                                         std::string_view ext);

// Writes the page in the format into the owner's Downloads folder.
Result<SavedDownload> save_page_export(page_tools::ExportFormat format, const page_tools::PageExport& page,
                                       const std::filesystem::path& home);

ExportInfo page_export_info(const page_tools::PageExport& page, const std::filesystem::path& home);

// The commands' work: the active tab read through the probe.
Result<ExportInfo> drawer_export_info();
Result<SavedDownload> drawer_export(std::string_view format);
bool google_drive_ready();

}  // namespace tamlix::browser
