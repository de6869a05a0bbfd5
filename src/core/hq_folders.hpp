#pragma once
// The folders a command works in: the data folder, the owner's home folder and HQ.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::core {

// The owner's home folder as the window run sees it: HOME when set and not
// empty, else the user database's entry; "unknown path" when neither tells.
Result<std::filesystem::path> owner_home_dir();

// The HQ folder a command works on: its own non-blank hqRoot argument exactly
// as given (refused when it has a ".." part), else the saved settings' hq_root.
Result<std::string> hq_root_for(const std::optional<std::string>& hq_root);

struct HqFolders {
  std::string hq_root;
  std::filesystem::path home;
  std::filesystem::path data_dir;
};
Result<HqFolders> resolve_hq_root();
Result<HqFolders> app_settings();

struct DataAndHome {
  std::filesystem::path data_dir;
  std::filesystem::path home;
};
Result<DataAndHome> command_home_dir();
Result<DataAndHome> data_and_home_dirs();

}  // namespace tamlix::core
