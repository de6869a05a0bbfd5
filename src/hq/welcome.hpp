#pragma once
// The welcome package of an employee copy: the folder that carries it, its
// page, the page's setup section turned into a safe card deck, and when the
// first-day tour was done (welcome.json in the data folder).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

using WelcomeState = core::WelcomeReply;

struct WelcomeDeck {
  std::string css;
  std::string html;
  std::size_t steps = 0;
};
TAMLIX_RECORD(WelcomeDeck, (css), (html), (steps));

inline constexpr std::uintmax_t kWelcomePageLimit = 4 * 1024 * 1024;

// Where a welcome folder may come from.
struct WelcomeSources {
  std::optional<std::string> env;                 // TAMLIX_WELCOME_DIR
  bool internal_build = false;                    // the build's update channel is "internal"
  std::optional<std::filesystem::path> resources; // the program's resources folder
};
// The folder by those sources: a set variable is final; otherwise only an
// internal build looks in resources/welcome. Writes the start-up line.
std::optional<std::filesystem::path> resolve_welcome_dir(const WelcomeSources& sources);
// The folder made canonical, when it holds a welcome page.
std::optional<std::filesystem::path> welcome_dir_candidate(const std::filesystem::path& dir);

// Resolves the welcome folder of this process from its environment and
// build, once; later calls keep the first answer.
void resolve_welcome_folder_at_start();
std::optional<std::filesystem::path> welcome_folder();

// teammate-welcome.html, welcome.html or index.html, else the folder's only
// .html file; links are never taken. Looked up afresh on every call.
std::optional<std::filesystem::path> welcome_page_file(const std::filesystem::path& dir);
Result<std::string> read_welcome_page(const std::filesystem::path& file);
// The deck, or none when the page has no setup section with a step in it.
std::optional<WelcomeDeck> render_welcome_page(std::string_view page);

std::filesystem::path welcome_record_path(const std::filesystem::path& data_dir);
WelcomeState read_welcome_state(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& folder);
Result<WelcomeDeck> welcome_deck(const std::optional<std::filesystem::path>& folder);
Result<WelcomeState> welcome_done(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& folder);

// Whether this build's compiled-in update channel is "internal".
bool update_channel_name_internal();

}  // namespace tamlix::hq
