#pragma once
// Taking an installed app off the computer: its builds, its own data, its
// agent and its record go together; what the owner bought stays.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::apps {

// Under the apps lock: "not an app id", "{} isn't installed", or the
// record's write error.
Result<void> remove_installed_app(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tamlix::apps
