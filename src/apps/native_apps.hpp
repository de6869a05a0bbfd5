#pragma once
// The native programs a package may carry beside its web app: a Mac bundle
// under native/macos/ and a Windows program under native/windows/. This
// program runs on Linux, where neither has an entry: both ride along in the
// package unused, no code signature is checked and nothing is launched, and
// every call that would run one says why it can't.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::apps {

// The platform word native entries use for the computer this program runs on.
inline constexpr std::string_view kThisPlatform = "linux";

struct NativeEntry {
  std::string platform;
  std::string path;
  std::string executable;
};

// The manifest's native entry for the platform given; none when it has none.
std::optional<NativeEntry> native_entry_for(const core::json::Json& manifest, std::string_view platform);
// The one for this computer: never one on Linux.
std::optional<NativeEntry> read_native_manifest(const core::json::Json& manifest);

// "Mac", "Windows" or "this computer".
std::string platform_name(std::string_view platform);

// apps/data/<id>/native in the data folder.
std::filesystem::path native_data_folder(const std::filesystem::path& data_dir, std::string_view id);
// apps/data/<id>/native/open-with-tamlix: its presence asks for the app to open at start.
std::filesystem::path native_autostart_marker(const std::filesystem::path& data_dir, std::string_view id);
bool native_opens_with_tamlix(const std::filesystem::path& data_dir, std::string_view id);

// Whether it was running already; a refusal for every app here, naming why.
Result<bool> launch_native_app(const std::filesystem::path& data_dir, const Installed& app);

// Writes or removes the autostart marker; "{} isn't a native app" for a web app.
Result<void> set_native_autostart(const std::filesystem::path& data_dir, std::string_view id, bool on);

// Stops the app's own program; an app without one, or whose program is not running, is left as it is.
Result<void> quit_native_app(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tamlix::apps
