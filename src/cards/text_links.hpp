#pragma once
// The link pass over her lines: what the reply's words and the report it
// announces point to (pages, the report, apps, projects) become chips, chips
// whose files are gone are dropped, and the full paths it names in inline
// code whose files are missing are listed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/link_scan.hpp"
#include "core/records_replies.hpp"

namespace tamlix::cards {

// A project of HQ's registry as a reply may name it.
struct RegistryProject {
  std::vector<std::string> match_names;  // lower-cased slug and name, 4 characters or more
  std::string display_name;
  std::string folder;  // absolute, "/" separators, no trailing "/"
};

// The registry's usable projects, in row order; cached by the registry
// file's path, modification time and size.
std::vector<RegistryProject> registry_projects(const std::filesystem::path& data_folder);
// What the turn engine matches replies against: the registry's projects.
inline std::vector<RegistryProject> turn_project_links(const std::filesystem::path& data_folder) {
  return registry_projects(data_folder);
}

// The page that shows the project folder as a site ("~/" form inside the
// home folder): index.html in the folder or its usual build folders, else a
// page named after the folder. The folder must lie in HQ (when `hq_root` is
// given) or in the home folder, with no hidden or ".." part.
std::optional<std::string> site_root(std::string_view folder, std::string_view home, std::string_view hq_root = {});

// Adds to each of her lines the links its words name and sets its `missing`;
// other lines are left alone. `known_paths`: every page path the transcript
// named, the most recent last.
void turn_text_links(std::vector<core::Turn>& turns, const std::vector<std::string>& known_paths,
                     const std::vector<RegistryProject>& projects, const std::vector<AppPair>& apps);

}  // namespace tamlix::cards
