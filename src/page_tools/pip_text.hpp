#pragma once
// The owner's Picture in Picture settings as the drawer's tabs read them: the
// record, and its JSON text made safe to paste into a page script.
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace tamlix::page_tools {

// The sites where a video pops out by itself.
struct PipSites {
  bool youtube = true;
  bool twitch = true;
};
TAMLIX_RECORD_NAMED(PipSites, "Sites", (youtube), (twitch));

struct PipSettings {
  bool enabled = true;
  PipSites sites;
  bool triggerOnHidden = true;
  bool triggerOnBlur = false;
  bool requirePlaying = true;
  bool restoreOnReturn = true;
  std::uint32_t delayMs = 0;
};
TAMLIX_RECORD(PipSettings, (enabled), (sites), (triggerOnHidden), (triggerOnBlur), (requirePlaying),
              (restoreOnReturn), (delayMs));

// The settings as a JSON object, keys in the record's order.
core::json::Json pip_settings_value(const PipSettings& settings);
// The compact text with every "<" written "\u003c".
std::string pip_settings_json(const PipSettings& settings);

}  // namespace tamlix::page_tools
