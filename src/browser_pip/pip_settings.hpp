#pragma once
// The owner's Picture in Picture settings for the drawer's tabs: the record
// kept in pip.json in the data folder, its JSON text, and that text made
// safe to paste into a page script.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/records_links.hpp"

namespace tamlix::browser_pip {

// The sites where a video pops out by itself.
using Sites = core::pip::Sites;

struct PipSettings {
  bool enabled = true;
  Sites sites;
  bool triggerOnHidden = true;
  bool triggerOnBlur = false;
  bool requirePlaying = true;
  bool restoreOnReturn = true;
  std::uint32_t delayMs = 0;
};
TAMLIX_RECORD(PipSettings, (enabled), (sites), (triggerOnHidden), (triggerOnBlur), (requirePlaying),
              (restoreOnReturn), (delayMs));

// The settings as compact JSON text, keys in the record's order.
std::string pip_settings_value(const PipSettings& settings);
// The same with every "<" written "\u003c".
std::string pip_settings_json(const PipSettings& settings);

// pip.json of the folder; the defaults when it is missing, unreadable or invalid.
PipSettings read_pip_settings(const std::filesystem::path& config_folder);
// The settings of the data folder now (the defaults without one).
PipSettings current_pip_settings();
// A saved delay: a whole hundred from 0 to 2000, the nearest to the one asked.
std::uint32_t saved_delay(std::uint32_t asked);

}  // namespace tamlix::browser_pip
