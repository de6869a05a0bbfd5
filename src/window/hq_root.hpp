#pragma once
// The process-wide view of where HQ lives: the HQ folder when it lies outside
// the home folder, and the folders granted to the pages' two path scopes.
#include <filesystem>
#include <optional>
#include <vector>

namespace tamlix::window {

// The HQ folder when the last apply_hq_root found it outside the home folder.
std::optional<std::filesystem::path> hq_root_outside_home();

// Whether `hq` may stand as an outside-home HQ: absolute, ending in a name,
// no "." or ".." part, neither inside the home folder nor containing it.
bool qualifies_outside_home(const std::filesystem::path& hq, const std::filesystem::path& home);

// The folders (with everything below them) granted to the pages' file-access
// and asset-protocol scopes while the program runs; they only grow.
void allow_in_scopes(const std::filesystem::path& folder);
std::vector<std::filesystem::path> scope_folders();
bool scope_allows(const std::filesystem::path& path);

// Brings the record and the scopes up to date with the settings' HQ folder,
// and starts the registry's follow-up of the last HQ move.
void apply_hq_root();

// Grants the settings' HQ folder when it lies in the home folder (after a save).
void allow_hq_root_in_scopes();

// Grants the program's source folder (settings' tamlix_root) when it lies in the home folder.
void allow_source_root_in_scopes();

// Has a saved settings change bring the scopes and the HQ record up to date.
void follow_saved_hq_root();

}  // namespace tamlix::window
