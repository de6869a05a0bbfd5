#pragma once
// The web extensions installed for the browser drawer, as every page shows
// them: read from the extension store in the data folder ("extensions/on" and
// "extensions/off", one unpacked extension folder each) whenever asked, with
// what the extension host made of each. WebKitGTK has no extension host, so
// on this system the list says extensions are not supported and nothing is
// ever loaded; what is installed is still listed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::browser_ext {

struct ExtensionInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  bool enabled = false;
  bool hasAction = false;
  bool hasOptions = false;
  std::vector<std::string> permissions;
  std::vector<std::string> withheld;
  std::string icon;  // a "data:" address, or ""
  bool loaded = false;
  std::vector<std::string> errors;
};
TAMLIX_RECORD(ExtensionInfo, (id), (name), (version), (description), (enabled), (hasAction), (hasOptions),
              (permissions), (withheld), (icon), (loaded), (errors));

struct ExtensionList {
  bool supported = false;
  std::string reason;
  std::vector<ExtensionInfo> extensions;
  bool popups = true;
};
TAMLIX_RECORD(ExtensionList, (supported), (reason), (extensions), (popups));

inline constexpr std::string_view kNoExtensionHost =
    "Extensions need WebKit's extension host, which WebKitGTK on Linux does not have.";

// A manifest text that names a message ("__MSG_name__") as the extension's
// default locale says it; any other text, or a missing message, unchanged.
std::string localized_manifest_text(const std::filesystem::path& folder, const core::json::Json& manifest,
                                    const std::string& text);

// One entry of the list from an extension folder; none when its manifest is not JSON.
std::optional<ExtensionInfo> read_extension_manifest(const std::filesystem::path& folder, bool enabled);

// The icon's path inside the extension from a manifest's icon entry (a path,
// or sizes to paths: the size nearest 32, smaller ones last); none otherwise.
std::optional<std::string> pick_extension_icon(const core::json::Json* entry);

// Whether a match pattern names one site: scheme "*", "ws", "wss", "http" or
// "https", a host without "*" (after a leading "*.") with a ".", and no
// account sign-in host or a name inside one.
bool pattern_names_one_site(std::string_view pattern);

// What the extension host made of an extension, for the list.
void record_extension_load(const std::string& id, bool loaded, std::vector<std::string> errors);

// The list of the data folder's store.
ExtensionList read_extension_list_in(const std::filesystem::path& data_dir);
// The same for the program's data folder, or the reason it cannot be found.
Result<ExtensionList> read_extension_list();
std::string browser_extensions_json(const ExtensionList& list);
// "dovrin://browser-extensions" to every page with the list; nothing when it cannot be read.
void emit_browser_extensions();

// A drawer tab for an extension that asked for one, on a thread of its own;
// only http and https addresses open.
void open_extension_tab(const std::string& address);

// Set-up's step for extensions: there is no extension host to load them into.
void start_extensions(const std::filesystem::path& data_dir);

}  // namespace tamlix::browser_ext
