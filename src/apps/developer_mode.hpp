#pragma once
// Developer mode (install any .vapp file) and this Tamlix's own developer key.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::apps {

// apps/developer-mode.json, key "on"; off when it does not read.
bool developer_mode_on(const std::filesystem::path& data_dir);
Result<void> write_developer_mode(const std::filesystem::path& data_dir, bool on);

// The key id of this Tamlix's own developer signing key, or none.
std::optional<std::string> own_developer_key_id(const std::filesystem::path& data_dir);

}  // namespace tamlix::apps
