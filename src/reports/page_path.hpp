#pragma once
// Paths that a page hands to a command: only files inside HQ or the app's
// data folder may be read through them.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::reports {

// The canonical form of `given` (links resolved, a missing tail kept as
// written) when it lies inside the canonical HQ folder or data folder;
// otherwise "{given} is not inside HQ or the app's data folder, so it can't
// be read here". A relative path or one with a ".." part is refused too.
Result<std::filesystem::path> confine_page_path(std::string_view given, const std::filesystem::path& hq_root,
                                                const std::filesystem::path& data_dir);

// The same against the saved HQ folder and this run's data folder.
Result<std::filesystem::path> confine_page_path(std::string_view given);

}  // namespace tamlix::reports
