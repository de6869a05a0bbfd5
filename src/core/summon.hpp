#pragma once
// What asks the popup to come up (the payload of "dovrin://summon"), and the
// text form of a keyboard shortcut.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace tamlix::core {

struct SummonRequest {
  std::string source;       // "url", "decision", or the popup's own kinds
  std::string accelerator;  // the shortcut that summoned; empty for requests built here
  std::int64_t at = 0;      // Unix seconds
  std::optional<std::string> ask_id;
  std::optional<std::string> placeholder;
};
TAMLIX_RECORD(SummonRequest,
  (source, req),
  (accelerator, req),
  (at, req),
  (ask_id, opt | omit_empty),
  (placeholder, opt | omit_empty));

// A summon from an opened link of the program's own schemes.
SummonRequest new_url_summon();

// A summon for dictation (a double tap, a listen link).
SummonRequest new_voice_summon();

// A summon about a Decision: `kind` is "url" for a link that names one,
// "decision" for the summon command.
SummonRequest new_summon_request(std::string kind, std::string ask_id, std::optional<std::string> placeholder);

// The modifier key of a double-tap shortcut.
enum class TapModifier { control, alt, shift, super };

// A shortcut: off, a key combination in its canonical text ("Super+K"), or a
// double tap of one modifier key.
struct HotkeyBinding {
  enum class Kind { off, combo, double_tap };
  Kind kind = Kind::off;
  std::string combo;                       // combo only
  TapModifier tap = TapModifier::control;  // double_tap only
};

// "Control", "Alt", "Shift" or "Super".
std::string_view tap_modifier_word(TapModifier tap);

// The form in which bindings are registered, saved and shown: "off", the
// combination's text, or "double:" and the modifier's word.
std::string hotkey_binding_text(const HotkeyBinding& binding);

}  // namespace tamlix::core
