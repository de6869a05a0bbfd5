#pragma once
// Making an HQ: the seed files, the minimal HQ, and the settings the HQ's own
// agent session runs under.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tamlix::hq {

struct SeedEntry {
  std::string_view path;   // relative to HQ
  bool folder;
  std::string_view label;  // what the set-up walkthrough calls it
};
// The full HQ, in order; a file's text is `seed_text(path)`.
extern const std::array<SeedEntry, 17> HQ_SEED_ENTRIES;

// The text of a seed file (its path relative to HQ), or "" for none.
const std::string& seed_text(std::string_view path);
// The HQ session's settings as the program writes them now, and the three
// earlier forms an HQ made by an earlier version may still hold.
const std::string& hq_settings_template();
const std::vector<nlohmann::json>& hq_settings_earlier_templates();

// A copy without permissions.additionalDirectories (only when the value and
// its permissions are objects).
nlohmann::json strip_additional_directories(const nlohmann::json& value);

// Whether the file was written; never touches one that exists.
Result<bool> write_if_absent(const std::filesystem::path& path, std::string_view text);
// Whether the HQ session's settings were created or upgraded.
Result<bool> write_hq_settings_json(const std::filesystem::path& hq);
// Whether the folder was created.
Result<bool> create_hq_folder(std::string_view hq_root);

}  // namespace tamlix::hq
