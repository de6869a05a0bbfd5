/*
 * Turns the JSON steps of a recording script into typed operations and holds the checks and sums
 * they need before they run. read_op picks the record by the step's name and fills it through the
 * op_ readers, which answer a missing or mistyped field with a fallback instead of an error. The
 * remaining functions serve single operations: the script and answer of an eval, the points of a
 * drag, the file of a shot, and the paths of a drop or an open panel. Nothing here keeps state
 * between calls.
 */
#include "window/rig_ops.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/json.hpp"
#include "core/sys.hpp"

namespace tamlix::window {
namespace fs = std::filesystem;

namespace {

// The pointer refers into `op` and is valid only while that value lives unchanged; null stands for
// both a missing key and a step that is not an object.
const Json* member(const Json& op, std::string_view key) {
  if (!op.is_object()) return nullptr;
  auto it = op.find(key);
  return it == op.end() ? nullptr : &*it;
}

// A JSON integer as a signed 64-bit number, when it fits.
std::optional<std::int64_t> as_i64(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // The JSON library also counts unsigned numbers as integers, so they are handled first;
  // otherwise a value above the signed maximum would turn negative.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

KeyOp read_key(const Json& op) {
  KeyOp k;
  k.label = core::json::text_of(op, "label");
  // Only the low 16 bits are kept, so 65537 becomes 1. A missing or negative code reads as 0.
  k.keycode = static_cast<std::uint16_t>(op_opt_uint(op, "keycode").value_or(0) & 0xFFFF);
  k.chars = core::json::text_of(op, "chars");
  // "flags" goes before "up" when both are set; with neither, the key goes down.
  k.kind = op_flag(op, "flags") ? KeyKind::flags_changed : op_flag(op, "up") ? KeyKind::up : KeyKind::down;
  k.command = op_flag(op, "command");
  k.shift = op_flag(op, "shift");
  k.control = op_flag(op, "control");
  k.option = op_flag(op, "option");
  return k;
}

DragOp read_drag(const Json& op) {
  DragOp d;
  d.label = core::json::text_of(op, "label");
  d.x = op_number(op, "x");
  d.y = op_number(op, "y");
  d.x2 = op_number(op, "x2");
  d.y2 = op_number(op, "y2");
  // Missing steps mean 8. The lower bound of 1 makes sure drag_points yields at least the end
  // point, and the upper bound limits how many points a script can ask for.
  d.steps = static_cast<unsigned>(std::clamp<std::uint64_t>(op_opt_uint(op, "steps").value_or(8), 1, 100));
  d.direct = op_flag(op, "direct");
  d.to_view = op_flag(op, "to_view");
  return d;
}

ClickOp read_click(const Json& op) {
  ClickOp c;
  c.label = core::json::text_of(op, "label");
  c.x = op_number(op, "x");
  c.y = op_number(op, "y");
  // Read as a signed number so that a negative count is raised to 1 instead of being taken as
  // missing; 7 is lowered to 3.
  c.count = static_cast<int>(std::clamp<std::int64_t>(as_i64(member(op, "count")).value_or(1), 1, 3));
  c.to_window = op_flag(op, "to_window");
  c.to_view = op_flag(op, "to_view");
  c.direct = op_flag(op, "direct");
  return c;
}

OpenPanelOp read_open_panel(const Json& op) {
  OpenPanelOp p;
  p.path = core::json::text_of(op, "path");
  // The answer stays unset unless the step holds a list. An empty list is still an answer, and
  // check_open_panel tells the two apart.
  if (const Json* answer = member(op, "answer"); answer != nullptr && answer->is_array())
    p.answer = op_text_list(op, "answer");
  p.prep = op_flag(op, "prep");
  p.look = op_flag(op, "look");
  p.dismiss = op_flag(op, "dismiss");
  return p;
}

// The ancestors of a path, component by component, start with the base's.
bool strictly_inside(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  // At least one named component must be left over, so the base folder itself is not inside.
  for (; p != path.end(); ++p)
    if (!p->empty()) return true;
  return false;
}

}  // namespace

double op_number(const Json& op, std::string_view key, double fallback) {
  const Json* v = member(op, key);
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

// Only a JSON true counts; 1 and "true" read as false.
bool op_flag(const Json& op, std::string_view key) {
  const Json* v = member(op, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::vector<std::string> op_text_list(const Json& op, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = member(op, key);
  if (v == nullptr || !v->is_array()) return out;
  // Items that are not text are skipped, so the list can come out shorter than the script's and
  // positions may shift.
  for (const Json& item : *v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Keeps "not given" apart from false, which op_flag does not.
std::optional<bool> op_opt_flag(const Json& op, std::string_view key) {
  const Json* v = member(op, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::uint64_t> op_opt_uint(const Json& op, std::string_view key) {
  const Json* v = member(op, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A non-negative number can also be stored as signed, for example when built in code rather than
  // parsed; it is accepted, while a negative one gives none.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1. A missing value, a
// fraction or a number beyond 64 signed bits gives 0.
std::int32_t op_i32(const Json& op, std::string_view key) {
  auto v = as_i64(member(op, key));
  return v ? static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v))) : 0;
}

std::string op_name(const Json& op) { return core::json::text_of(op, "op"); }

// The one failure is an unknown name. A known step with missing fields still gives an operation,
// so whoever runs it must cope with the fallback values.
Result<RigOp> read_op(const Json& op) {
  std::string name = op_name(op);
  if (name == "key") return read_key(op);
  if (name == "eval") return EvalOp{core::json::text_of(op, "label"), core::json::text_of(op, "js")};
  if (name == "pids") return PidsOp{core::json::text_of(op, "label")};
  if (name == "seen") return SeenOp{core::json::text_of(op, "label")};
  if (name == "shot") return ShotOp{op_text_list(op, "labels"), core::json::text_of(op, "out")};
  if (name == "size") return SizeOp{core::json::text_of(op, "label"), op_number(op, "w", 1440), op_number(op, "h", 900)};
  // Both names share one record, whose flag tells them apart.
  if (name == "show" || name == "hide") return ShowOp{core::json::text_of(op, "label"), name == "show"};
  if (name == "move") return MoveOp{core::json::text_of(op, "label"), op_number(op, "x"), op_number(op, "y")};
  if (name == "drag") return read_drag(op);
  if (name == "focus") return FocusOp{core::json::text_of(op, "label")};
  if (name == "close") return CloseOp{core::json::text_of(op, "label")};
  if (name == "click") return read_click(op);
  if (name == "wheel")
    return WheelOp{core::json::text_of(op, "label"), op_number(op, "x"),      op_number(op, "y"),  op_i32(op, "lines"),
                   op_i32(op, "across"), op_flag(op, "trackpad"), op_flag(op, "shift")};
  if (name == "views") return ViewsOp{core::json::text_of(op, "label"), op_number(op, "x"), op_number(op, "y")};
  if (name == "sheet") return SheetOp{core::json::text_of(op, "label"), core::json::text_of(op, "press")};
  if (name == "native") {
    NativeOp n{core::json::text_of(op, "label"), op_opt_flag(op, "fullscreen"), op_opt_uint(op, "set_behavior"), std::nullopt};
    // The process id goes through an unsigned 32-bit number, which drops higher bits; without the
    // field front_pid stays unset.
    if (auto pid = op_opt_uint(op, "front_pid"))
      n.front_pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(*pid));
    return n;
  }
  if (name == "windows") return WindowsOp{};
  if (name == "keyboard") return KeyboardOp{};
  if (name == "filedrop")
    return FileDropOp{core::json::text_of(op, "label"), core::json::text_of(op, "path"), op_number(op, "x"), op_number(op, "y")};
  if (name == "openpanel") return read_open_panel(op);
  if (name == "browser_tool") {
    // The arguments are copied as they stand, whatever their JSON type; a step without them gets
    // an empty object.
    const Json* args = member(op, "args");
    return BrowserToolOp{core::json::text_of(op, "name"), args != nullptr ? *args : Json::object()};
  }
  return fail(fmt::format("unknown op '{}'", name));
}

// `js` must be an expression, as it lands between parentheses: "1 + 1" becomes the body of an
// async arrow function whose awaited result is turned into JSON text. JSON.stringify gives
// undefined for undefined, and the 'null' at the end keeps the answer parsable by eval_answer.
std::string eval_script(std::string_view js) {
  return fmt::format("return JSON.stringify(await (async () => ({}))()) ?? 'null';", js);
}

// Wraps the JSON text an eval script returned; text that does not parse is passed on as the
// failure.
Result<Json> eval_answer(std::string_view result_text) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["value"] = TAMLIX_TRY(core::json::parse_text(result_text));
  return answer;
}

// The start point is left out and the last point is the end: from x = 0 to x2 = 10 in 4 steps
// gives 2.5, 5, 7.5 and 10. The caller has to place the pointer at the start itself.
std::vector<std::pair<double, double>> drag_points(const DragOp& op) {
  std::vector<std::pair<double, double>> points;
  double n = op.steps;
  for (unsigned i = 1; i <= op.steps; ++i)
    points.emplace_back(op.x + (op.x2 - op.x) * i / n, op.y + (op.y2 - op.y) * i / n);
  return points;
}

// Builds the file name from both parts, so out "a/b" with label "main" means a/b-main.png below
// the rig folder. An absolute `out` is taken as it is but must pass the same test.
Result<fs::path> shot_file(const fs::path& rig_root, std::string_view out, std::string_view label) {
  fs::path file(fmt::format("{}-{}.png", out, label));
  if (file.is_relative()) file = rig_root / file;
  std::error_code ec;
  // Both paths are resolved before they are compared, so links and ".." parts cannot make an
  // outside file look like an inside one. The weak form is needed because the picture need not
  // exist yet.
  fs::path root = fs::weakly_canonical(rig_root, ec);
  if (ec) return fail(fmt::format("could not resolve the rig folder {}: {}", rig_root.string(), ec.message()));
  fs::path resolved = fs::weakly_canonical(file, ec);
  if (ec || !strictly_inside(resolved, root))
    return fail(
        fmt::format("shot writes only inside the rig folder {}; {} is outside it", root.string(), file.string()));
  // Hands back the resolved path, the one that was tested, rather than the path as written.
  return resolved;
}

Result<void> check_drop_path(const std::string& path) {
  if (!core::sys::stat(path, true)) return fail(fmt::format("no file or folder at {}", path));
  return {};
}

Result<void> check_open_panel(const OpenPanelOp& op) {
  // The folder matters only when a panel is prepared without a ready answer; in the other cases
  // the path is not looked at.
  if (op.prep && !op.answer) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no folder instead of throwing.
    if (!fs::is_directory(op.path, ec)) return fail(fmt::format("no folder at {}", op.path));
  }
  return {};
}

}  // namespace tamlix::window
