#pragma once
// The hub a person types: a folder on this computer (a bare repository in a
// shared or cloud-synced folder) or a git address, checked before anything on
// disk changes; and the hub folder suggested when a cloud folder is here.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace tamlix::collab {

struct HubFolder {
  std::filesystem::path path;
};
struct HubGit {
  std::string address;
};
using HubAddress = std::variant<HubFolder, HubGit>;

// The typed hub as a folder or a git address, or the sentence refusing it.
Result<HubAddress> check_hub_address(std::string_view text, const std::filesystem::path& home);

// "~/…" for a path inside the home folder, else the path as it is.
std::string tilde_path(const std::filesystem::path& path, const std::filesystem::path& home);

// "Tamlix Hubs" in the first cloud-synced folder of the home folder that
// exists, written with "~/"; empty when there is none.
std::string collab_hub_suggestion(const std::filesystem::path& home);

}  // namespace tamlix::collab
