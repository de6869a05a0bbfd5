/*
 * Turns a stored shortcut binding into the label, key caps and tap name the pages show.
 * hotkey_view_of runs describe twice, on the current binding and on the one from default_binding,
 * so both labels follow the same rules. The key_cap callback names the parts of a combination,
 * while double-tap names come from a fixed table.
 */
#include "core/records_views.hpp"

namespace tamlix::core {
namespace {

struct Modifier {
  std::string_view binding;  // as stored after "double:"
  std::string_view shown;    // in the label and the key caps
  std::string_view tap;      // as the pages' key events name it
};
constexpr Modifier kModifiers[] = {
    {"Control", "Control", "Control"},
    {"Alt", "Option", "Alt"},
    {"Shift", "Shift", "Shift"},
    {"Super", "Command", "Meta"},
};

constexpr std::string_view kDoublePrefix = "double:";

// Label, keys and tap of a binding.
void describe(std::string_view binding, const KeyCap& key_cap, std::string& label, std::vector<std::string>& keys,
              std::optional<std::string>& tap) {
  keys.clear();
  tap.reset();
  if (binding == "off") {
    label = "off";
    return;
  }
  if (binding.starts_with(kDoublePrefix)) {
    // "double:Alt" gives the label "double-tap Option", the keys "Option" and "twice", and the tap
    // "Alt". A modifier missing from the table is shown as stored.
    std::string_view mod = binding.substr(kDoublePrefix.size());
    std::string_view shown = mod, tap_name = mod;
    for (const auto& m : kModifiers) {
      if (m.binding == mod) {
        shown = m.shown;
        tap_name = m.tap;
      }
    }
    label = "double-tap " + std::string(shown);
    keys = {std::string(shown), "twice"};
    tap = std::string(tap_name);
    return;
  }
  label.clear();
  std::size_t start = 0;
  while (true) {
    std::size_t plus = binding.find('+', start);
    // "Alt+Space" asks for "Alt" and then "Space"; the caps are joined in the label with nothing
    // between them. An empty binding still makes one call, with an empty part.
    std::string cap = key_cap(binding.substr(start, plus == std::string_view::npos ? plus : plus - start));
    label += cap;
    keys.push_back(std::move(cap));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
}

}  // namespace

std::string_view default_binding(Shortcut which) {
  switch (which) {
    case Shortcut::popup: return "Alt+Space";
    case Shortcut::dictation: return "double:Alt";
    case Shortcut::search: return "Super+K";
  }
  return "off";
}

HotkeyView hotkey_view_of(Shortcut which, std::string_view binding, bool held, std::optional<std::string> problem,
                          const KeyCap& key_cap) {
  HotkeyView v;
  v.binding = std::string(binding);
  describe(binding, key_cap, v.label, v.keys, v.tap);
  v.held = held || binding == "off" || binding.starts_with(kDoublePrefix);
  v.problem = std::move(problem);
  v.default_binding = std::string(default_binding(which));
  // Filled because describe needs somewhere to put them, then dropped: the view carries the
  // default's label but not its caps or tap.
  std::vector<std::string> default_keys;
  std::optional<std::string> default_tap;
  describe(v.default_binding, key_cap, v.default_label, default_keys, default_tap);
  return v;
}

}  // namespace tamlix::core
