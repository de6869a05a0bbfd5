/*
 * Binds the brains' functions to command names in a command table. Commands with arguments get a
 * small struct and a lambda that unpacks it into the function's parameters; those without are
 * registered directly. The four model profile functions share one path: resolve three folders,
 * then hand them to code that answers with the profile. A folder that can't be resolved ends the
 * command with that error before the profile code is called.
 */
#include "brains/commands.hpp"

#include <string>

#include "brains/codex_catalog.hpp"
#include "brains/codex_levels.hpp"
#include "brains/endpoints.hpp"
#include "brains/model_profile.hpp"
#include "brains/throttle.hpp"
#include "brains/viviro_models.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"

namespace tamlix::brains {
namespace {

using core::NoArgs;
using core::Runs;

struct BaseArgs {
  std::string base;
};
TAMLIX_ARGS(BaseArgs, (base, req));

struct KeyArgs {
  std::string base;
  std::string key;
};
TAMLIX_ARGS(KeyArgs, (base, req), (key, req));

struct ProfileArgs {
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(ProfileArgs, (hq_root, opt));

struct LevelArgs {
  std::string level;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(LevelArgs, (level, req), (hq_root, opt));

struct LevelModelArgs {
  std::string level;
  std::optional<std::string> model;
  std::optional<std::string> hq_root;
};
// Shared by both level-and-model commands, so a field changed here changes what each of them
// accepts.
TAMLIX_ARGS(LevelModelArgs, (level, req), (model, opt), (hq_root, opt));

// The three folders every model profile command works in.
struct ProfileFolders {
  std::filesystem::path hq;
  std::filesystem::path data;
  std::filesystem::path home;
};
// Looks the folders up in order and returns the first failure, so the later lookups don't run. An
// absent hq_root is passed on as none for hq_root_for to settle.
Result<ProfileFolders> profile_folders(const std::optional<std::string>& hq_root) {
  std::string hq = TAMLIX_TRY(core::hq_root_for(hq_root));
  auto data = TAMLIX_TRY(core::app_config_dir());
  auto home = TAMLIX_TRY(core::owner_home_dir());
  // The values are matched by position, and all three fields are paths: two swapped here would
  // still compile.
  return ProfileFolders{hq, data, home};
}

}  // namespace

Result<ModelProfile> read_model_profile(const std::optional<std::string>& hq_root) {
  auto f = TAMLIX_TRY(profile_folders(hq_root));
  return model_profile_view(worker_levels(f.hq, f.data), f.data, f.home);
}

Result<ModelProfile> set_model_profile(const std::string& level, const std::optional<std::string>& hq_root) {
  auto f = TAMLIX_TRY(profile_folders(hq_root));
  return set_throttle_level(level, f.hq, f.data, f.home);
}

Result<ModelProfile> set_viviro_model(const std::string& level, const std::optional<std::string>& model,
                                     const std::optional<std::string>& hq_root) {
  auto f = TAMLIX_TRY(profile_folders(hq_root));
  // Here the folders come before the level, while set_throttle_level takes the level first. Paths
  // and strings convert to each other implicitly, so the compiler may not catch a mix-up.
  return check_viviro_model(f.hq, f.data, f.home, level, model);
}

Result<ModelProfile> set_codex_level_model(const std::string& level, const std::optional<std::string>& model,
                                          const std::optional<std::string>& hq_root) {
  auto f = TAMLIX_TRY(profile_folders(hq_root));
  return check_codex_model(f.hq, f.data, f.home, level, model);
}

// The model lists and the profile commands, which work on disk, are given Runs::pool; the offered
// list, the presets and the key commands are given Runs::main.
void register_brains_commands(core::CommandTable& table) {
  table.add<NoArgs>("brains_offered", brains_offered, Runs::main);
  table.add<KeyArgs>("brain_key_set", [](const KeyArgs& a) { return brain_key_set(a.base, a.key); }, Runs::main);
  table.add<BaseArgs>("brain_key_state", [](const BaseArgs& a) { return brain_key_state(a.base); }, Runs::main);
  table.add<NoArgs>("brain_presets", brain_presets, Runs::main);
  table.add<BaseArgs>("brain_models", [](const BaseArgs& a) { return brain_models(a.base); }, Runs::pool);
  table.add<NoArgs>("codex_models", codex_models, Runs::pool);
  table.add<ProfileArgs>("read_model_profile", [](const ProfileArgs& a) { return read_model_profile(a.hq_root); },
                         Runs::pool);
  table.add<LevelArgs>("set_model_profile", [](const LevelArgs& a) { return set_model_profile(a.level, a.hq_root); },
                       Runs::pool);
  table.add<LevelModelArgs>(
      "set_viviro_model", [](const LevelModelArgs& a) { return set_viviro_model(a.level, a.model, a.hq_root); },
      Runs::pool);
  table.add<LevelModelArgs>(
      "set_codex_level_model",
      [](const LevelModelArgs& a) { return set_codex_level_model(a.level, a.model, a.hq_root); }, Runs::pool);
}

}  // namespace tamlix::brains
