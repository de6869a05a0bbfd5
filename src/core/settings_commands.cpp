#include "core/settings_commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/threads.hpp"

namespace tamlix::core {
namespace {

std::mutex appliers_mutex;
SettingsAppliers& appliers() {
  static SettingsAppliers a;
  return a;
}

// The two members of settings.json that other features own.
struct Only {
  MemorySettings memory;
  std::optional<std::string> setup_done;
};
TAMLIX_RECORD(Only, (memory), (setup_done, opt_def));

}  // namespace

void fill_settings_appliers(const std::function<void(SettingsAppliers&)>& fill) {
  std::lock_guard lock(appliers_mutex);
  fill(appliers());
}

void apply_saved_hq_root() {
  SettingsAppliers a;
  {
    std::lock_guard lock(appliers_mutex);
    a = appliers();
  }
  if (a.allow_hq_root_in_scopes) a.allow_hq_root_in_scopes();
  if (a.apply_hq_root) a.apply_hq_root();
}

Result<void> write_memory_setting(const std::filesystem::path& data_dir, Settings record) {
  std::lock_guard lock(settings_write_lock());
  // The members other features own come from the file as it is. A file that
  // does not read gives them their defaults: the save keeps it aside and
  // writes, so an unreadable file never stops the owner from saving.
  Only kept;
  if (auto text = read_settings_file(data_dir)) {
    if (auto only = json::read_text<Only>(*text)) kept = std::move(*only);
  }
  record.memory = std::move(kept.memory);
  record.setup_done = std::move(kept.setup_done);
  return save_settings(data_dir, record);
}

Result<Settings> get_settings() {
  auto home = TAMLIX_TRY(owner_home_dir());
  auto data = TAMLIX_TRY(app_config_dir());
  return load_settings(data, home);
}

Result<void> set_settings(Settings record) {
  const std::filesystem::path data = TAMLIX_TRY(app_config_dir());
  std::string personality = record.personality;
  const std::filesystem::path home = TAMLIX_TRY(owner_home_dir());
  Brain previous = parse_brain_kind(load_settings(data, home).brain).value_or(Brain::viviro);
  TAMLIX_TRY(write_memory_setting(data, std::move(record)));

  SettingsAppliers a;
  {
    std::lock_guard lock(appliers_mutex);
    a = appliers();
  }
  if (a.personality) a.personality(personality);
  if (a.allow_hq_root_in_scopes) a.allow_hq_root_in_scopes();
  if (a.apply_hq_root) a.apply_hq_root();
  if (a.brain_switch) {
    auto started = start_detached("brain-switch", [fn = a.brain_switch, data, home, previous] {
      fn(data, home, previous);
    });
    if (!started) debug_line(fmt::format("settings: {}", started.error()));
  }
  return {};
}

}  // namespace tamlix::core
