#pragma once
// Where HQ lives, as the pages' two path scopes see it: the HQ folder (also
// one outside the home folder) and the program's source folder are granted.
#include <filesystem>

namespace tamlix::window {

// Whether `hq` may stand as an outside-home HQ: absolute, ending in a name,
// no "." or ".." part, neither inside the home folder nor containing it.
bool qualifies_outside_home(const std::filesystem::path& hq, const std::filesystem::path& home);

// The folders (with everything below them) granted to the pages' file-access
// and asset-protocol scopes while the program runs; they only grow.
void allow_in_scopes(const std::filesystem::path& folder);

// Brings the scopes up to date with the settings' HQ folder,
// and starts the registry's follow-up of the last HQ move.
void apply_hq_root();

// Grants the settings' HQ folder when it lies in the home folder (after a save).
void allow_hq_root_in_scopes();

// Grants the program's source folder (settings' tamlix_root) when it lies in the home folder.
void allow_source_root_in_scopes();

// Has a saved settings change bring the scopes up to date.
void follow_saved_hq_root();

}  // namespace tamlix::window
