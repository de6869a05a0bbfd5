#pragma once
// New folders under HQ's projects folder become registered projects by
// themselves: once a folder has settled (ten minutes to seven days old, not
// empty) it gets a registry row and a knowledge file, through the kit's
// add-project.sh when that script can run, else written here the same way.
// registered-projects.json in the data folder remembers every folder that
// was registered, so none is registered twice.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "core/result.hpp"

namespace tamlix::projects {

// A folder that may be registered on this pass.
struct ProjectCandidate {
  std::int64_t created = 0;  // Unix seconds
  std::filesystem::path path;
};

// The folder's name lower-cased, ASCII letters and digits kept, every other
// run of characters one hyphen, no hyphen at either end. May be empty.
std::string folder_slug(std::string_view name);

// When the folder was made: its birth time where the file system records
// one, else (tmpfs, overlay and others) its last modification time.
std::optional<std::int64_t> created_secs(const struct statx& st);

// created_secs of the path itself, not following a link.
std::optional<std::int64_t> folder_created(const std::filesystem::path& path);

// The folders that are neither in the registry (`known` path keys, as
// listed or resolved) nor recorded, made 10 minutes to 7 days before `now`,
// and holding something that is not hidden; oldest first, then by path.
std::vector<ProjectCandidate> new_project_folders(const std::vector<std::filesystem::path>& folders,
                                                  const std::set<std::string>& known,
                                                  const std::map<std::string, std::uint64_t>& recorded,
                                                  std::int64_t now);

// The kit's add-project.sh, put back first when HQ is the program's own,
// when it is a file with an execute bit; none otherwise.
std::optional<std::filesystem::path> add_project_script(const std::filesystem::path& hq);

// The registry row and knowledge file written by the program itself. An
// error is the reason the folder is not registered on this pass.
Result<void> register_in_app(const std::filesystem::path& hq, const std::filesystem::path& folder);

// "registered-projects.json" in the data folder.
std::filesystem::path registered_projects_file(const std::filesystem::path& data_dir);

// One pass: registers every new folder and answers their slugs in order.
// Never fails; a folder that could not be registered is logged and tried
// again on a later pass.
std::vector<std::string> register_project(const std::filesystem::path& hq, const std::filesystem::path& data_dir,
                                          std::int64_t now);

// The `project-register` thread's body: after two minutes, one pass every
// ten minutes, none while a turn runs, in the demo copy, or while the saved
// HQ folder is missing.
void project_register_loop();

}  // namespace tamlix::projects
