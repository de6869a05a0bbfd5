#pragma once
// The Viviro models the owner may give each throttle level: Viviro Code's own
// cached model catalog (read only), the owner's picks in viviro-models.json,
// and which model and effort a level runs on.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brains/throttle.hpp"
#include "core/records_views.hpp"

namespace tamlix::brains {

using ViviroCatalog = std::vector<core::ViviroModelRow>;

// 8 to 64 bytes, "viviro-" first, then only a-z, 0-9, "-" and ".".
bool is_viviro_model_id(std::string_view text);

// The family word and the version numbers of an id ("viviro-opus-4-5-20250101"
// gives opus and 4, 5).
struct ViviroIdParts {
  std::string family;
  std::vector<std::uint32_t> version;
};
ViviroIdParts viviro_model_id_parts(std::string_view id);
// "Opus 4.5" for viviro-opus-4-5, "Fable" for viviro-fable.
std::string derived_model_name(std::string_view id);

// Viviro Code's configuration folder: VIVIRO_CONFIG_DIR when set and not
// empty, else .viviro in the home folder; none without a home folder.
std::optional<std::filesystem::path> viviro_config_dir();
// The same for a given home folder.
std::filesystem::path viviro_config_dir_in(const std::filesystem::path& home);

// The catalog in this configuration folder (its cache/model-catalog), sorted
// for the pickers; none when there is no usable catalog file.
std::optional<ViviroCatalog> read_viviro_model_catalog_in(const std::filesystem::path& config_dir);
// The owner's catalog.
std::optional<ViviroCatalog> read_viviro_model_catalog();

// The owner's picks, level to model id, from viviro-models.json; the only
// place they are read.
std::map<std::string, std::string> viviro_level_models(const std::filesystem::path& data_dir);

// The model a level uses: the pick when the catalog lists it (or there is no
// catalog), else the level's default.
std::string viviro_level_model(std::string_view level, std::string_view default_model,
                               const std::map<std::string, std::string>& picks,
                               const std::optional<ViviroCatalog>& catalog);
std::string viviro_model_name(std::string_view id, const std::optional<ViviroCatalog>& catalog);
// The asked effort, lowered to one the model lists.
std::string effort_level_of(std::string_view asked, std::string_view id, const std::optional<ViviroCatalog>& catalog);

// The level's built-in choice with the owner's pick applied.
WorkerChoice apply_viviro_pick(WorkerChoice choice, const std::filesystem::path& data_dir);
// What every worker runs on at a level; with a data folder, with the owner's pick.
std::optional<WorkerChoice> worker_for(std::string_view level, const std::optional<std::filesystem::path>& data_dir);

// Checks and saves (or clears) the owner's pick for a level and answers the
// profile read back.
Result<ModelProfile> check_viviro_model(const std::filesystem::path& hq, const std::filesystem::path& data_dir,
                                        const std::filesystem::path& home, std::string_view level,
                                        const std::optional<std::string>& model);

}  // namespace tamlix::brains
