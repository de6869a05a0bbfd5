#pragma once
// Folder apps run with no install step: each open compares the folder with
// what was installed from it last, and packs and installs it again only when
// it changed. An app open on screen is never rebuilt under the owner; app
// folders that Dovrin finished in HQ run by themselves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "packages/agent_app.hpp"

namespace tamlix::app_runtime {

// An agent app's knowledge documents are read by the assistant's own document reader.
packages::DocumentReader assistant_document_reader();

// A text member of a manifest, empty when it is missing or not a text.
std::string manifest_text(const core::json::Json& manifest, std::string_view key);

struct FolderRun {
  apps::Installed app;
  bool rebuilt = false;
};

// The one entry point for running a folder: an app that is open and runs from
// this very folder is answered as installed, anything else is refreshed.
Result<FolderRun> run_folder_app(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                 const std::filesystem::path& folder, bool replace);

// Packs and installs the folder when it changed since its last run, and
// records the outcome on its entry in apps/local.json.
Result<FolderRun> refresh_local_app(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                    const std::filesystem::path& folder, bool replace);

// Whether the app has a view or a window open now.
bool held(std::string_view id);

// Where an installed copy came from, for one not run from a folder.
std::optional<std::string> other_copy_origin(const std::filesystem::path& data_dir, const apps::Installed& app);

// What resolve_app_copy did.
enum class CopyResolution : int { current = 0, rebuilt = 1, not_local = 2 };

// Brings a folder copy up to date before it opens.
Result<CopyResolution> resolve_app_copy(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                        std::string_view id);

// How recent the newest file of a found folder must be for it to run by itself.
inline constexpr std::int64_t kDiscoveryOldestSecs = 604'800;
inline constexpr std::int64_t kDiscoveryQuietSecs = 4;
inline constexpr std::size_t kDiscoveryEntryLimit = 20'000;

// Registers new app folders found in HQ and runs those finished in the last
// week; the ids it built and installed now.
std::vector<std::string> discover_hq_apps(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                          const std::filesystem::path& hq, std::int64_t now);

}  // namespace tamlix::app_runtime
