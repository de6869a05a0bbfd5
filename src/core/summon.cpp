/*
 * Builds the requests that bring the popup up and puts keyboard shortcuts into words. The three
 * request makers go through one helper that sets the source and the current time.
 */
#include "core/summon.hpp"

#include "core/text.hpp"

namespace tamlix::core {

namespace {

// Leaves `accelerator`, `ask_id` and `placeholder` at their defaults, and new_summon_request then
// fills in the last two.
SummonRequest stamped(std::string source) {
  SummonRequest request;
  request.source = std::move(source);
  request.at = unix_now_secs();
  return request;
}

}  // namespace

SummonRequest new_url_summon() { return stamped("url"); }

SummonRequest new_voice_summon() { return stamped("voice"); }

SummonRequest new_summon_request(std::string kind, std::string ask_id, std::optional<std::string> placeholder) {
  SummonRequest request = stamped(std::move(kind));
  request.ask_id = std::move(ask_id);
  request.placeholder = std::move(placeholder);
  return request;
}

std::string_view tap_modifier_word(TapModifier tap) {
  switch (tap) {
    case TapModifier::control: return "Control";
    case TapModifier::alt: return "Alt";
    case TapModifier::shift: return "Shift";
    case TapModifier::super: return "Super";
  }
  return {};
}

// Reads just the field that belongs to the kind: a double tap of shift gives "double:Shift".
std::string hotkey_binding_text(const HotkeyBinding& binding) {
  switch (binding.kind) {
    case HotkeyBinding::Kind::off: return "off";
    case HotkeyBinding::Kind::combo: return binding.combo;
    case HotkeyBinding::Kind::double_tap: return "double:" + std::string(tap_modifier_word(binding.tap));
  }
  return {};
}

}  // namespace tamlix::core
