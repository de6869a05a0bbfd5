/*
 * Carries out install, enable and remove on the extension folders under the data folder. An
 * extension's state is the folder it lies in, extensions/on or extensions/off, so turning it on or
 * off is a move. After a change succeeds, each operation announces it and reads the list afresh
 * from disk; install and enable first adapt the folder through reload_extension.
 */
#include "browser_ext/extension_commands.hpp"

#include <system_error>

#include "browser_ext/adaptation.hpp"
#include "browser_ext/extension_folder.hpp"
#include "core/app_log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::browser_ext {

namespace fs = std::filesystem;

void reload_extension(const fs::path& data_dir, const std::string& id) {
  const auto found = find_extension_dir(data_dir, id);
  // An extension that is off is left as it is; extension_enable calls this again once it is turned
  // on.
  if (!found || !found->on) return;
  // A failed adaptation is logged and not passed on, so the install or move before it still counts
  // as done.
  if (auto prepared = prepare_installed(found->folder); !prepared)
    core::debug_linef("browser extension {}: not prepared: {}", core::path_text(found->folder), prepared.error());
}

Result<ExtensionList> extension_install(const fs::path& data_dir, std::string_view path) {
  const std::string_view trimmed = core::trim_text(path);
  // Relative paths are refused, since they would depend on the program's working directory.
  if (trimmed.empty() || !trimmed.starts_with('/')) return core::fail("give the full path to the extension");
  const std::string id = TAMLIX_TRY(install_extension_dir(data_dir, fs::path(std::string(trimmed))));
  core::debug_linef("browser extension installed: {}", id);
  reload_extension(data_dir, id);
  emit_browser_extensions();
  return read_extension_list_in(data_dir);
}

Result<ExtensionList> extension_enable(const fs::path& data_dir, std::string_view id, bool enabled) {
  const auto found = find_extension_dir(data_dir, id);
  if (!found) return core::fail("that extension isn't installed");
  // When the state already matches, nothing is moved, but the folder is still adapted again and
  // the list announced.
  if (found->on != enabled) {
    const fs::path target = data_dir / "extensions" / (enabled ? "on" : "off") / std::string(id);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return core::fail(ec.message());
    // For id "abc" turned on, extensions/off/abc becomes extensions/on/abc. The parent was created
    // above because rename does not make missing folders.
    fs::rename(found->folder, target, ec);
    if (ec) return core::fail(ec.message());
  }
  // Must follow the move: it looks the extension up again by id, and found->folder still holds the
  // old place.
  reload_extension(data_dir, std::string(id));
  emit_browser_extensions();
  return read_extension_list_in(data_dir);
}

Result<ExtensionList> extension_remove(const fs::path& data_dir, std::string_view id) {
  TAMLIX_TRY(remove_extension_dir(data_dir, id));
  emit_browser_extensions();
  return read_extension_list_in(data_dir);
}

Result<void> extension_host_needed() {
  const ExtensionSupport support = extensions_supported();
  if (!support.supported) return core::fail(support.reason);
  return {};
}

}  // namespace tamlix::browser_ext
