#pragma once
// Making an installable package from an app folder, or checking that it
// would make one: the assistant's make_app, the agents' check and the
// terminal's --pack-app. Every outcome is one sentence for a chat line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

struct MadeApp {
  std::string message;
  std::string summary;
  std::string title;
  std::string name;
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> package;
  std::optional<std::string> local_app;
};

// Make mode writes "<id>-<version>.vapp" beside the folder; check mode packs
// into a throwaway file and keeps nothing.
Result<MadeApp> make_app_package(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                 const std::optional<std::string>& text, bool make_mode);

// Make mode; a refusal becomes "the app wasn't made: ..." worded for a chat line.
MadeApp run_make_app(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                     const core::json::Json& args);

// run_make_app, then the folder in Apps → Local, running from there.
MadeApp make_and_add_local_app(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                               const core::json::Json& args);

// At most `limit` characters, the last of a cut text being "…".
std::string cut_to_chars(std::string_view text, std::size_t limit);
std::string group_thousands(std::uint64_t n);
std::string path_for_display(const std::filesystem::path& path, const std::filesystem::path& home);

// The note for a game whose "category" is not one of the store's genres.
std::optional<std::string> game_genre_note(const core::json::Json& manifest);

}  // namespace tamlix::app_runtime
