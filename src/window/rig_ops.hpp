#pragma once
// Reading the rig's op files: the member readers (a malformed member takes its
// default and never fails an op), the op table, and the display-free rules of
// single ops (script template, drag steps, screenshot paths).
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace tamlix::window {

using Json = nlohmann::ordered_json;

// Member readers: the member when the op is an object and the member has the
// right JSON type, else the default.
double op_number(const Json& op, std::string_view key, double fallback = 0);
bool op_flag(const Json& op, std::string_view key);
std::vector<std::string> op_text_list(const Json& op, std::string_view key);
std::optional<bool> op_opt_flag(const Json& op, std::string_view key);
// A non-negative JSON integer.
std::optional<std::uint64_t> op_opt_uint(const Json& op, std::string_view key);
// A JSON integer read as a signed 32-bit number: negative ones keep their low
// 32 bits, positive ones past the signed 64-bit range and fractions are 0.
std::int32_t op_i32(const Json& op, std::string_view key);

// The op's name: its "op" member when the value is an object and that member
// is a string, else "".
std::string op_name(const Json& op);

enum class KeyKind { down, up, flags_changed };

struct KeyOp {
  std::string label;
  std::uint16_t keycode = 0;
  std::string chars;
  KeyKind kind = KeyKind::down;
  bool command = false, shift = false, control = false, option = false;
};
struct EvalOp {
  std::string label, js;
};
struct PidsOp {
  std::string label;
};
struct SeenOp {
  std::string label;
};
struct ShotOp {
  std::vector<std::string> labels;
  std::string out;
};
struct SizeOp {
  std::string label;
  double w = 1440, h = 900;
};
struct ShowOp {
  std::string label;
  bool show = true;  // false: "hide"
};
struct MoveOp {
  std::string label;
  double x = 0, y = 0;
};
struct DragOp {
  std::string label;
  double x = 0, y = 0, x2 = 0, y2 = 0;
  unsigned steps = 8;  // 1 to 100
  bool direct = false, to_view = false;
};
struct FocusOp {
  std::string label;
};
struct CloseOp {
  std::string label;
};
struct ClickOp {
  std::string label;
  double x = 0, y = 0;
  int count = 1;  // 1 to 3
  bool to_window = false, to_view = false, direct = false;
};
struct WheelOp {
  std::string label;
  double x = 0, y = 0;
  std::int32_t lines = 0, across = 0;
  bool trackpad = false, shift = false;
};
struct ViewsOp {
  std::string label;
  double x = 0, y = 0;
};
struct SheetOp {
  std::string label;
  std::string press;
};
struct NativeOp {
  std::string label;
  std::optional<bool> fullscreen;
  std::optional<std::uint64_t> set_behavior;
  std::optional<std::int32_t> front_pid;
};
struct WindowsOp {};
struct KeyboardOp {};
struct FileDropOp {
  std::string label;
  std::string path;
  double x = 0, y = 0;
};
struct OpenPanelOp {
  std::string path;
  std::optional<std::vector<std::string>> answer;
  bool prep = false, look = false, dismiss = false;
  // True when the op answers or prepares (not only inspects).
  bool sets() const { return prep || answer.has_value(); }
};
struct BrowserToolOp {
  std::string name;
  Json args;
};

using RigOp =
    std::variant<KeyOp, EvalOp, PidsOp, SeenOp, ShotOp, SizeOp, ShowOp, MoveOp, DragOp, FocusOp, CloseOp, ClickOp,
                 WheelOp, ViewsOp, SheetOp, NativeOp, WindowsOp, KeyboardOp, FileDropOp, OpenPanelOp, BrowserToolOp>;

// The op with its members read; "unknown op '{}'" for a name not in the table.
Result<RigOp> read_op(const Json& op);

// The page script of "eval": js is an expression, awaited, turned into JSON text.
std::string eval_script(std::string_view js);
// The answer of "eval" from the page's result text.
Result<Json> eval_answer(std::string_view result_text);

// The points of a drag after the press: `steps` of them, the last at (x2, y2).
std::vector<std::pair<double, double>> drag_points(const DragOp& op);

// Where "shot" writes a web view's picture: "{out}-{label}.png", a relative
// out taken inside the rig folder. Only paths inside the rig folder are
// allowed (the op's out comes from a file anyone able to write rig/in wrote).
Result<std::filesystem::path> shot_file(const std::filesystem::path& rig_root, std::string_view out,
                                        std::string_view label);

// "filedrop" needs something at the path; "openpanel" with prep and no answer
// needs a folder.
Result<void> check_drop_path(const std::string& path);
Result<void> check_open_panel(const OpenPanelOp& op);

}  // namespace tamlix::window
