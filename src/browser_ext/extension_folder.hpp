#pragma once
// The installed extensions, as plain folders in the data folder:
// "extensions/on/<id>" and "extensions/off/<id>", the on/off state being
// nothing but which of the two holds the folder. An install from a folder,
// a .zip or a .crx is unpacked (by our own reader, never following or making
// a link) and adapted in a private staging folder, and only then takes the
// place of an older copy, which is kept until the new one is in place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::browser_ext {

inline constexpr std::uint64_t kExtensionMaxBytes = 314572800;
inline constexpr std::size_t kExtensionMaxFiles = 20000;
inline constexpr std::size_t kExtensionIdMax = 48;

struct ExtensionSupport {
  bool supported = false;
  std::string reason;
};
// WebKitGTK has no extension host: installed extensions are kept and listed, never run.
ExtensionSupport extensions_supported();

// The id for a name: ASCII letters and digits in lower case, one "-" for
// each run of anything else, at most 48 characters, "extension" when empty.
std::string extension_id_from_name(std::string_view name);

struct FoundExtension {
  std::filesystem::path folder;
  bool on = false;
};
// The installed folder of an id; none for an id extension_id_from_name would change.
std::optional<FoundExtension> find_extension_dir(const std::filesystem::path& data_dir, std::string_view id);

// The real sub-folders holding a manifest.json, sorted by path.
std::vector<std::filesystem::path> extension_folders(const std::filesystem::path& folder);

// Where the zip inside a .crx begins: "not a .crx file", "a .crx version
// this can't read ({})", "the .crx has no zip inside".
Result<std::size_t> crx_zip_offset(std::string_view bytes);

// Unpacks a .zip into the folder: "could not unpack it: {}".
Result<void> unzip_extension(const std::filesystem::path& archive, const std::filesystem::path& destination);

// What an install may insist on: the id the extension must end up with
// (a store package must be the extension the owner picked).
struct InstallExpect {
  std::optional<std::string> id;
  std::optional<std::string> name;  // the manifest's name as the list shows it
};
// Installs from a folder, a .zip or a .crx; the extension's id.
Result<std::string> install_extension_dir(const std::filesystem::path& data_dir, const std::filesystem::path& source,
                                          const InstallExpect& expect = {});

Result<void> remove_extension_dir(const std::filesystem::path& data_dir, std::string_view id);

// A fresh name part: 12 lower-case hex digits from the random source.
Result<std::string> extension_suffix();

}  // namespace tamlix::browser_ext
