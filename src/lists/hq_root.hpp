#pragma once
// The HQ folder a page's command works on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/page_paths.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

// The HQ folder a page names, held to the one saved in Settings (kept in
// core, where every area that takes an hqRoot finds it).

// The list file `name` at the top of HQ; a missing file is empty, another
// failure "could not read {}: {}" (a link, a pipe, a file that is not text).
// Read without following a link out of HQ.
Result<std::string> read_hq_list(const std::filesystem::path& hq, std::string_view name);
// The same as the bytes on disk, for writers: a rewrite keeps every line it
// does not change byte for byte, invalid UTF-8 included.
Result<std::string> read_hq_list_bytes(const std::filesystem::path& hq, std::string_view name);
// The same, with any failure read as an empty file.
std::string read_hq_list_or_empty(const std::filesystem::path& hq, std::string_view name);

// Appends the text to the end of the file in one write, creating it when
// missing (never through a link); "could not open {} for append: {}" or
// "could not append to {}: {}".
Result<void> append_list_text(const std::filesystem::path& file, std::string_view addition);

// "HQ root is not a directory: {}" unless it is one.
Result<void> require_hq_dir(const std::filesystem::path& hq);

}  // namespace tamlix::lists
