#pragma once
// Carrying out an act the owner asked for without a brain (open an app, a
// site or one of his projects, or tell the time), and the small word tests
// the context uses (is the message about the page in front of him, is it a
// shopping question).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "reflexes/act_reflex.hpp"

namespace tamlix::turn {

// 1 to 12 words, an opening phrase that may open a project, and a word after it.
bool could_be_act_request(std::string_view message);

// The installed apps as the act reflex matches them, in the list's order.
std::vector<reflexes::InstalledApp> installed_app_names(const std::filesystem::path& data_folder);

// The apps, and the catalog only when the message could name a project.
std::optional<reflexes::ActTarget> find_act(const std::filesystem::path& data_folder,
                                            const std::filesystem::path& hq_root, std::string_view message,
                                            const std::filesystem::path& home);

// How the act step opens things; the program's own by default.
struct ActOpeners {
  std::function<Result<void>(const std::string& target)> page;       // an address or a file to show him
  std::function<Result<void>(const std::string& route)> main_route;  // the main window at a route
  std::function<Result<void>(const std::filesystem::path& folder)> folder;
};
ActOpeners default_act_openers();

// Her answer to an act request, or none. `now` is Unix seconds.
std::optional<std::string> act_reflex_reply(const std::filesystem::path& data_folder, const std::filesystem::path& hq_root,
                                            std::string_view message, std::int64_t now,
                                            const std::filesystem::path& home, const ActOpeners& open = default_act_openers());

// "~/..." for a path inside the home folder, else the path as given.
std::string home_short_path(const std::filesystem::path& path, const std::filesystem::path& home);

bool is_about_page(const std::vector<std::string>& message_words, const std::vector<std::string>& page_words);
bool is_shopping_question(std::string_view message);

}  // namespace tamlix::turn
