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
  field("model", &R::model, req),
  field("name", &R::name, req),
  field("effort", &R::effort, req),
  field("default_model", &R::default_model, req),
  field("default_name", &R::default_name, req),
  field("picked", &R::picked, req));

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
  field("id", &R::id, req),
  field("name", &R::name, req),
  field("family", &R::family, req),
  field("description", &R::description, req),
  field("levels", &R::levels, req),
  field("main", &R::main, req),
  field("efforts", &R::efforts, req));

// One model of the Codex table.
struct CodexModelRow {
  std::string id;
  std::string name;
  std::vector<std::string> levels;
};
TAMLIX_RECORD(CodexModelRow,
  field("id", &R::id, req),
  field("name", &R::name, req),
  field("levels", &R::levels, req));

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
  using json::field;
  using namespace json::flags;
  return json::record<R>("BrainModelTable",
    field("levels", &R::levels, req),
    field("models", &R::models, req),
    field("catalog", &R::catalog, req));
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
  field("binding", &R::binding, req),
  field("label", &R::label, req),
  field("keys", &R::keys, req),
  field("held", &R::held, req),
  field("problem", &R::problem, opt | omit_empty),
  field("default", &R::default_binding, req),
  field("default_label", &R::default_label, req),
  field("tap", &R::tap, opt | omit_empty));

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
  field("key", &R::key, req),
  field("on", &R::on, req),
  field("inRegistry", &R::in_registry, req));

}  // namespace tamlix::core
