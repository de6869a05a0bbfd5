#pragma once
// Records inside the settings pages' views: the model dial's tables, one
// shortcut as the shortcuts view shows it, and a team's report-bodies switch.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::core {

// One throttle level's model in a brain's model table.
struct LevelModelPick {
  std::string model;
  std::string name;
  std::string effort;
  std::string default_model;
  std::string default_name;
  bool picked = false;  // the owner picked it rather than taking the level's default
};
TAMLIX_RECORD(LevelModelPick,
  (model, req),
  (name, req),
  (effort, req),
  (default_model, req),
  (default_name, req),
  (picked, req));

// One model of the Viviro table.
struct ViviroModelRow {
  std::string id;
  std::string name;  // the pickers show the id when it is empty
  std::string family;
  std::string description;
  std::vector<std::string> levels;
  bool main = false;
  std::vector<std::string> efforts;
};
TAMLIX_RECORD(ViviroModelRow,
  (id, req),
  (name, req),
  (family, req),
  (description, req),
  (levels, req),
  (main, req),
  (efforts, req));

// One model of the Codex table.
struct CodexModelRow {
  std::string id;
  std::string name;
  std::vector<std::string> levels;
};
TAMLIX_RECORD(CodexModelRow,
  (id, req),
  (name, req),
  (levels, req));

// A brain's models for the model dial: each level's pick (written in byte
// order of the level names), the models offered, and whether that list came
// from the brain's own catalogue on this computer.
template <class Row>
struct BrainModelTable {
  std::map<std::string, LevelModelPick> levels;
  std::vector<Row> models;
  bool catalog = false;
};
template <class Row>
constexpr auto tamlix_record(const BrainModelTable<Row>*) {
  using R = BrainModelTable<Row>;
  return TAMLIX_RECORD_FIELDS("BrainModelTable", (levels, req), (models, req), (catalog, req));
}
using ViviroModelTable = BrainModelTable<ViviroModelRow>;
using CodexModelTable = BrainModelTable<CodexModelRow>;

// One shortcut as the shortcuts view shows it.
struct HotkeyView {
  std::string binding;  // "off", "double:<modifier>" or a combination such as "Alt+Space"
  std::string label;
  std::vector<std::string> keys;  // the key caps the page draws
  bool held = false;              // the application holds the keys
  std::optional<std::string> problem;
  std::string default_binding;
  std::string default_label;
  std::optional<std::string> tap;  // the double-tap's modifier as the pages name it
};
TAMLIX_RECORD(HotkeyView,
  (binding, req),
  (label, req),
  (keys, req),
  (held, req),
  (problem, opt | omit_empty),
  (default_binding, "default", req),
  (default_label, req),
  (tap, opt | omit_empty));

// The three global shortcuts.
enum class Shortcut { popup, dictation, search };

// "Alt+Space" for the popup, "double:Alt" for dictation, "Super+K" for the search.
std::string_view default_binding(Shortcut which);

// The cap or name the page draws for one part of a key combination.
using KeyCap = std::function<std::string(std::string_view part)>;

// The view of one shortcut: its label and key caps worked out from the
// binding, the same for its default; an off or double-tap binding is always
// held; `problem` is kept as given, present or not.
HotkeyView hotkey_view_of(Shortcut which, std::string_view binding, bool held, std::optional<std::string> problem,
                          const KeyCap& key_cap);

// One team's row of the report-bodies view.
struct ReportBodiesTeam {
  std::string key;
  bool on = false;           // its reports keep their whole body in the memory ledger
  bool in_registry = false;  // false for a team only the report-bodies file names
};
TAMLIX_RECORD(ReportBodiesTeam,
  (key, req),
  (on, req),
  (in_registry, "inRegistry", req));

}  // namespace tamlix::core
