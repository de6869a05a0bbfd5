#pragma once
// The first share: a project folder becomes a shared project. The folder is
// made a repository when it isn't one, ignore and attributes files are
// written, the hub is made (a bare repository in a folder) or named (a git
// address), the plan is committed and sent with the claims; whatever the
// share changed in the folder is put back when a later step fails.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collab/git_runner.hpp"
#include "collab/hub_records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

// The files git knows or would add in the repository at `folder`.
std::vector<std::string> list_repo_files(const std::filesystem::path& folder);
// Whether the named top folder of a project on this computer is a packaged app.
bool is_app_folder_on_disk(const std::filesystem::path& folder, std::string_view name);
// The sections suggested for a folder on this computer, as its files and its
// own sections file give them.
std::vector<Section> suggest_sections(const std::filesystem::path& folder);

// collab_split: the plan's sections replaced by those main's files suggest,
// leads kept for the ids that stay.
Result<nlohmann::ordered_json> collab_split(const std::filesystem::path& data, const std::filesystem::path& folder);

Result<nlohmann::ordered_json> first_share(const std::filesystem::path& folder, const std::string& hub,
                                           const std::optional<std::vector<Section>>& sections,
                                           const std::optional<Me>& me, const std::filesystem::path& home,
                                           const std::filesystem::path& hq, std::int64_t now);

}  // namespace tamlix::collab
