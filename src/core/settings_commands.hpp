#pragma once
// The pages' two settings commands and what a saved change sets going at once.
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::core {

// What a saved change sets going at once, in this order; each feature fills
// its own member, and an empty one is skipped. They run on the thread of the
// save: one that touches the window posts its work to the main thread.
struct SettingsAppliers {
  std::function<void(const std::string& personality)> personality;
  std::function<void()> allow_hq_root_in_scopes;
  std::function<void()> apply_hq_root;
  // Runs on the thread "brain-switch" with the brain that was saved before.
  std::function<void(const std::filesystem::path& data_dir, const std::filesystem::path& home, Brain previous)> brain_switch;
};
void fill_settings_appliers(const std::function<void(SettingsAppliers&)>& fill);

// Brings the running program up to a newly saved HQ folder (its scopes and
// its record), as a save from the Settings page does.
void apply_saved_hq_root();

// Holding the settings lock, keeps the memory block and setup_done of the file
// on disk in place of the caller's and saves the record.
Result<void> write_memory_setting(const std::filesystem::path& data_dir, Settings record);

// The current settings, as the page reads them.
Result<Settings> get_settings();
// Saves the page's whole record and applies it.
Result<void> set_settings(Settings record);

}  // namespace tamlix::core
