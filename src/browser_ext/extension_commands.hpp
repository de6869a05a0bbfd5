#pragma once
// What the pages ask of the installed extensions: install from a folder, a
// .zip or a .crx, turn on or off, remove, and the store and release installs,
// which stop at the support check on this system. Each answers the list.
#include <filesystem>
#include <string>
#include <string_view>

#include "browser_ext/extension_list.hpp"
#include "core/result.hpp"

namespace tamlix::browser_ext {

// Loads the extension again when it is on. With no extension host here it
// only adapts the folder again, so that what is listed is what would run.
void reload_extension(const std::filesystem::path& data_dir, const std::string& id);

Result<ExtensionList> extension_install(const std::filesystem::path& data_dir, std::string_view path);
Result<ExtensionList> extension_enable(const std::filesystem::path& data_dir, std::string_view id, bool enabled);
Result<ExtensionList> extension_remove(const std::filesystem::path& data_dir, std::string_view id);
// The store and the release installs: refused with the support reason when no extension can run.
Result<void> extension_host_needed();

}  // namespace tamlix::browser_ext
