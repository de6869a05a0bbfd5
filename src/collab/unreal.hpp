#pragma once
// An Unreal project with C++ code is shared as source, and each computer
// builds its editor modules itself. This says whether this computer can
// (the project's engine in the engines folder of the settings), whether the
// build is current, and runs Unreal's own build tool for the editor target.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab/hub_sync.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

inline constexpr std::uint64_t UNREAL_BUILD_SECS = 3600;
// Asking the engine's clang its version.
inline constexpr std::uint64_t CLANG_CHECK_SECS = 20;

struct ToolchainCheck {
  bool ok = false;
  std::string missing;
};

std::optional<std::filesystem::path> find_uproject(const std::filesystem::path& folder);
std::optional<std::string> editor_target(const std::filesystem::path& folder);
// The project's EngineAssociation: a version (digits and dots) or a braced
// engine id; anything else counts as none.
std::string engine_association(const std::filesystem::path& uproject);
bool is_engine_folder(const std::filesystem::path& folder);
// The engines folder: the setting, else ~/UnrealEngine.
std::filesystem::path engines_folder(const std::filesystem::path& home, const std::string& setting);
// The engines folder of this program's settings.
std::filesystem::path engines_from_settings();
// "UE_<version>" in the engines folder; none for an empty or braced version.
std::optional<std::filesystem::path> find_engine(const std::filesystem::path& engines, std::string_view version);
// Whether the engine can build here: its Linux build script and the clang
// it brings for Linux are there and run; else what is missing, for "It needs …".
ToolchainCheck check_toolchain(const std::filesystem::path& engine);

struct FileTime {
  std::int64_t secs = 0;
  std::int64_t nanos = 0;
  auto operator<=>(const FileTime&) const = default;
};
std::optional<FileTime> newest_file_time(const std::filesystem::path& folder, unsigned depth,
                                         const std::function<bool(const std::filesystem::path&)>& accept);
bool is_editor_module(const std::filesystem::path& path);
std::string last_lines(std::string_view text, std::size_t n);
// The lines of a build log that hold "error" or "Error" (case as written), trimmed, at most `count`.
std::vector<std::string> error_lines(std::string_view log, std::size_t count);

// The state's C++ status; none for a folder without a C++ editor target.
std::optional<CppStatus> cpp_status(const std::filesystem::path& folder, const std::filesystem::path& engines);

// collab_build: the build's result line, or why it failed.
Result<std::string> unreal_build(const std::filesystem::path& folder, const std::filesystem::path& engines);

}  // namespace tamlix::collab
