#pragma once
// Folders and files that a page names. A page can call every command, so a
// path it supplies is held to the places the feature may touch, compared as
// canonical paths: the HQ folder saved in Settings and the data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// A page names the HQ folder it works on; only the folder saved in Settings
// may be named (compared as canonical paths). Gives the folder to use.
Result<std::filesystem::path> confine_hq_root(std::string_view given, const std::filesystem::path& saved);
// The same against the saved settings.
Result<std::filesystem::path> page_hq_root(std::string_view given);
// An optional hqRoot: blank or missing is the saved folder, anything else
// must be that folder.
Result<std::filesystem::path> command_hq_root(const std::optional<std::string>& given);

// A file a page names, when its canonical path (links resolved; a missing
// file's existing folders resolved) lies within the canonical HQ folder or
// data folder: that folder and the rest below it, which can then be opened
// with no link followed. Refused: a relative path, one with a ".." part, and
// anything elsewhere ("{} is outside HQ and the data folder, and only files
// there can be read here").
Result<FileBelow> confine_page_file(std::string_view given, const std::filesystem::path& hq,
                                    const std::filesystem::path& data_dir);
// The same against the saved HQ folder and this run's data folder.
Result<FileBelow> page_file(std::string_view given);

}  // namespace tamlix::core
