#pragma once
// Where this copy is installed and whether an update may replace it: the
// versions live side by side in ~/.local/share/tamlix/<version>/, each with
// bin/tamlix and its signed file list, `current` links to the one in use and
// ~/.local/bin/tamlix goes through that link.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/update_state.hpp"
#include "core/result.hpp"
#include "store/envelope.hpp"

namespace tamlix::account {

// An update's tree holds this signed list of its files beside bin/.
inline constexpr std::string_view kSignedFiles = "SIGNED-FILES";

struct InstallPlace {
  std::filesystem::path root;     // ~/.local/share/tamlix
  std::filesystem::path version;  // root/<version>, the tree that runs
};
// The install this executable runs from, or why it isn't one.
Result<InstallPlace> installed_app_path(const std::filesystem::path& exe);
// Why this copy can't replace itself, or none.
std::optional<std::string> install_location_check(const Result<InstallPlace>& place);

// A feed version may name a folder: [0-9A-Za-z.+-] only, and not "." or "..".
bool version_names_folder(std::string_view version);

// What the unpacking tar said.
struct UnpackRun {
  bool ok = false;
  std::string errors;
};
// The unpacked tree checked before it may be staged: its file list signed by
// the update key, for the release's version and this channel, every file
// present with its digest and mode and nothing else, and an executable that
// carries this build's channel marker.
Result<void> verify_update_app(const UnpackRun& unpack, const std::filesystem::path& tree, const Release& release,
                               const std::vector<store::TrustedKey>& keys);

}  // namespace tamlix::account
