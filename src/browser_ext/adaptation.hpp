#pragma once
// Chrome extensions adapted in place so that a WebKit extension host runs
// them as Chrome would: the one permission name WebKit does not know, and a
// compatibility script that the background code starts with (for Manifest
// V3 through a small wrapper worker). Safe to run any number of times.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::browser_ext {

inline constexpr std::string_view kCompatFile = "tamlix-compat.js";
inline constexpr std::string_view kWrapperFile = "tamlix-background.js";

// The compatibility script as it is written into an extension.
std::string_view compat_script();

// Errors: "the extension's folder is a link", "its manifest.json is not valid
// JSON", "the extension has a link where Tamlix's worker goes", or the
// system's reason for a file that could not be written.
Result<void> prepare_installed(const std::filesystem::path& folder);

}  // namespace tamlix::browser_ext
