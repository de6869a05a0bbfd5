#pragma once
// A package file the owner picked: prepared for the install sheet, or, when it
// wasn't shared with this Tamlix but the folder it was made from lies beside
// it, opened as his own local app from that folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apps/prepared.hpp"
#include "core/result.hpp"

namespace tamlix::apps {

// Opens an installed app by id (the launch check, then its page).
using AppOpener = std::function<Result<void>(const std::string& id)>;

// None when the package opened as a local app.
Result<std::optional<StoreListing>> prepare_picked_package(const std::filesystem::path& data_dir,
                                                           const std::filesystem::path& home,
                                                           const std::filesystem::path& path, const AppOpener& open);

}  // namespace tamlix::apps
