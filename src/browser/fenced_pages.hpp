#pragma once
// Pages the drawer shows that have no file of their own (an HTML block of a
// reply, the formatted view of a local file) are written into the previews
// folder, named by their content, and opened like any local page.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::browser {

// Fixed once at start-up ("previews" in the data folder); never changed after.
void set_previews_folder(const std::filesystem::path& folder);
std::optional<std::filesystem::path> previews_folder();

std::uint32_t preview_file_hash(std::string_view bytes);
// The page's <title> as a file name stem, or "preview".
std::string fence_title_slug(std::string_view source);

// The command: writes the source as a page file and answers its canonical path.
Result<std::string> browser_fence_page(std::string_view source);
Result<std::filesystem::path> write_formatted_view(const std::filesystem::path& file, std::string_view html);
// The path's canonical form when it is a page file directly in the previews folder.
std::optional<std::filesystem::path> previews_path(const std::filesystem::path& path);

}  // namespace tamlix::browser
