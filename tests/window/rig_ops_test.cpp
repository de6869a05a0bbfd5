/*
 * Checks the rig's operations from JSON text to typed values, and the helpers that work on them.
 * read_op picks a type by the "op" name and fills its members, with defaults for those absent or
 * of the wrong type. The remaining tests cover evaluated scripts, drag points, file checks, key
 * symbols and the one-value channel. Only an unknown name makes the reading fail in these cases; a
 * bad member does not.
 */
#include "window/rig_ops.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "window/rig_channel.hpp"
#include "window/rig_keys.hpp"
#include "support/test_support.hpp"

using namespace tamlix::window;
using tamlix::test::TempDir;
namespace fs = std::filesystem;

namespace {

Json op_of(const char* text) { return Json::parse(text); }

// Reads an op and hands back the expected alternative. The function returns a value, so gtest's
// ASSERT macros cannot be used in it; if another type was read, std::get throws and ends the test.
template <class T>
T read_as(const char* text) {
  auto op = read_op(op_of(text));
  EXPECT_TRUE(op) << text;
  EXPECT_TRUE(std::holds_alternative<T>(*op)) << text;
  return std::get<T>(*op);
}

}  // namespace

TEST(RigOps, MemberReadersTakeDefaultsForOtherTypes) {
  struct Case {
    const char* x;
    double expected;
  } cases[] = {{"12", 12}, {"-3", -3}, {"2.5", 2.5}, {"\"7\"", 0}, {"true", 0}, {"null", 0}};
  for (const auto& c : cases) {
    Json op = Json::parse(std::string(R"({"x":)") + c.x + "}");
    EXPECT_EQ(op_number(op, "x"), c.expected) << c.x;
  }
  EXPECT_EQ(tamlix::core::json::text_of(op_of(R"({"label":5})"), "label"), "");
  EXPECT_EQ(tamlix::core::json::text_of(Json::array({"label"}), "label"), "");
  EXPECT_FALSE(op_flag(op_of(R"({"up":1})"), "up"));
  // Members that are not strings are left out of the list, and the others keep their order.
  EXPECT_EQ(op_text_list(op_of(R"({"labels":["a",1,"b",null]})"), "labels"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(op_opt_flag(op_of(R"({"f":"yes"})"), "f"), std::nullopt);
  EXPECT_EQ(op_opt_uint(op_of(R"({"n":-1})"), "n"), std::nullopt);
  // 2.0 is a floating-point number in JSON terms, so it is no unsigned integer even though its
  // value is whole.
  EXPECT_EQ(op_opt_uint(op_of(R"({"n":2.0})"), "n"), std::nullopt);
  EXPECT_EQ(op_opt_uint(op_of(R"({"n":7})"), "n"), 7u);
}

TEST(RigOps, UnknownNames) {
  // Names must match exactly, case included. An op that is no object or whose name is no string
  // fails in the same way as a misspelt one, and the error quotes what op_name returns.
  for (const char* text : {R"({"op":"Key"})", R"({"op":"keys"})", R"({"op":""})", "[]", R"({"op":null})"}) {
    auto op = read_op(op_of(text));
    ASSERT_FALSE(op) << text;
    std::string name = op_name(op_of(text));
    EXPECT_EQ(op.error(), "unknown op '" + name + "'");
  }
}

TEST(RigOps, EveryNameOfTheTableIsKnown) {
  for (const char* name : {"key",    "eval",    "pids",     "seen",     "shot",      "size",        "show",  "hide",
                           "move",   "drag",    "focus",    "close",    "click",     "wheel",       "views", "sheet",
                           "native", "windows", "keyboard", "filedrop", "openpanel", "browser_tool"}) {
    // Each op holds nothing but its name, so this also shows that no other member is required for
    // reading.
    Json op = Json::object();
    op["op"] = name;
    EXPECT_TRUE(read_op(op)) << name;
  }
  // "show" and "hide" share one type, and the name sets the flag.
  EXPECT_FALSE(read_as<ShowOp>(R"({"op":"hide","label":"main"})").show);
}

TEST(RigOps, KeyKindsAndCode) {
  // 65572 is 65536 + 36, so 36 is left. "flags" wins over "up" when both are set.
  auto key = read_as<KeyOp>(R"({"op":"key","keycode":65572,"flags":true,"up":true,"command":true,"chars":"x"})");
  EXPECT_EQ(key.keycode, 36);  // low 16 bits
  EXPECT_EQ(key.kind, KeyKind::flags_changed);
  EXPECT_TRUE(key.command);
  EXPECT_EQ(read_as<KeyOp>(R"({"op":"key","up":true})").kind, KeyKind::up);
  EXPECT_EQ(read_as<KeyOp>(R"({"op":"key","keycode":-5})").keycode, 0);
}

TEST(RigOps, ClickCountDragStepsAndWheelLines) {
  struct Count {
    const char* count;
    int expected;
  } counts[] = {{"7", 3}, {"0", 1}, {"-2", 1}, {"2.5", 1}, {"2", 2}, {"\"3\"", 1}};
  for (const auto& c : counts)
    EXPECT_EQ(read_as<ClickOp>((std::string(R"({"op":"click","count":)") + c.count + "}").c_str()).count, c.expected)
        << c.count;
  struct Steps {
    const char* steps;
    unsigned expected;
  } steps[] = {{"0", 1}, {"500", 100}, {"-1", 8}, {"2.5", 8}, {"4", 4}};
  for (const auto& s : steps)
    EXPECT_EQ(read_as<DragOp>((std::string(R"({"op":"drag","steps":)") + s.steps + "}").c_str()).steps, s.expected)
        << s.steps;
  EXPECT_EQ(read_as<DragOp>(R"({"op":"drag"})").steps, 8u);
  struct Lines {
    const char* lines;
    std::int32_t expected;
  } lines[] = {{"3", 3},    {"-3", -3}, {"2.5", 0}, {"4294967297", 1}, {"-4294967297", -1}, {"18446744073709551615", 0},
               {"\"3\"", 0}};
  for (const auto& l : lines)
    EXPECT_EQ(read_as<WheelOp>((std::string(R"({"op":"wheel","lines":)") + l.lines + "}").c_str()).lines, l.expected)
        << l.lines;
  EXPECT_EQ(read_as<WheelOp>(R"({"op":"wheel","lines":3})").across, 0);
}

TEST(RigOps, SizeDefaultsAndOptionalMembers) {
  auto size = read_as<SizeOp>(R"({"op":"size","label":"main"})");
  EXPECT_EQ(size.w, 1440);
  EXPECT_EQ(size.h, 900);
  auto native = read_as<NativeOp>(R"({"op":"native","fullscreen":false,"set_behavior":-1,"front_pid":4294967297})");
  // The member is optional, so an explicit false stays distinct from one that was left out.
  EXPECT_EQ(native.fullscreen, false);
  EXPECT_EQ(native.set_behavior, std::nullopt);
  EXPECT_EQ(native.front_pid, 1);
  auto panel = read_as<OpenPanelOp>(R"({"op":"openpanel","answer":"/x","prep":true})");
  // A bare string is no list, so the answer stays unset; "prep" alone is enough to make the op set
  // something.
  EXPECT_EQ(panel.answer, std::nullopt);
  EXPECT_TRUE(panel.sets());
  auto answered = read_as<OpenPanelOp>(R"({"op":"openpanel","answer":["/a",2,"/b"]})");
  EXPECT_EQ(answered.answer, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_FALSE(read_as<OpenPanelOp>(R"({"op":"openpanel","look":true})").sets());
  // Missing arguments become an empty object, while given ones are passed on as they are, even an
  // array.
  EXPECT_EQ(read_as<BrowserToolOp>(R"({"op":"browser_tool","name":"tabs"})").args, Json::object());
  EXPECT_EQ(read_as<BrowserToolOp>(R"({"op":"browser_tool","args":[1]})").args, Json::array({1}));
}

TEST(RigOps, EvalScriptAndAnswer) {
  EXPECT_EQ(eval_script("1+1"), "return JSON.stringify(await (async () => (1+1))()) ?? 'null';");
  auto two = eval_answer("2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->dump(), R"({"ok":true,"value":2})");
  EXPECT_EQ(eval_answer("null")->dump(), R"({"ok":true,"value":null})");
  EXPECT_FALSE(eval_answer("{"));
}

TEST(RigOps, DragPointsEndOnTheTarget) {
  DragOp drag;
  drag.x2 = 100;
  drag.y2 = 50;
  drag.steps = 4;
  // The start is not among the points: with 4 steps, point i lies at i/4 of the way, so the first
  // is (25, 12.5) and the last is the target itself.
  std::vector<std::pair<double, double>> expected{{25, 12.5}, {50, 25}, {75, 37.5}, {100, 50}};
  EXPECT_EQ(drag_points(drag), expected);
}

TEST(RigOps, ShotWritesOnlyInsideTheRigFolder) {
  TempDir tmp;
  fs::path rig = tmp / "rig";
  fs::create_directories(rig);
  // This link lies in the rig folder but leads to its parent, so a path through it looks inside by
  // its text alone.
  fs::create_symlink(tmp.path(), rig / "escape");
  auto inside = shot_file(rig, (rig / "shots/frame").string(), "main");
  ASSERT_TRUE(inside) << inside.error();
  // The label and ".png" are appended to the given name. The shots folder need not exist for the
  // path to be accepted, and the answer starts from the resolved rig folder.
  EXPECT_EQ(*inside, fs::canonical(rig) / "shots/frame-main.png");
  auto relative = shot_file(rig, "frame", "popup");
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(*relative, fs::canonical(rig) / "frame-popup.png");
  for (auto [out, label] : {std::pair<std::string, std::string>{(tmp / "frame").string(), "main"},
                            {(rig / "../frame").string(), "main"},
                            {"frame", "../../../x"},
                            {"/etc/frame", "main"},
                            {(rig / "escape/frame").string(), "main"}}) {
    auto outside = shot_file(rig, out, label);
    ASSERT_FALSE(outside) << out << " " << label;
    EXPECT_NE(outside.error().find("shot writes only inside the rig folder"), std::string::npos);
  }
}

TEST(RigOps, PathChecks) {
  TempDir tmp;
  tamlix::test::write_all(tmp / "file.txt", "x");
  EXPECT_TRUE(check_drop_path((tmp / "file.txt").string()));
  EXPECT_TRUE(check_drop_path(tmp.path().string()));
  EXPECT_EQ(check_drop_path((tmp / "none").string()).error(), "no file or folder at " + (tmp / "none").string());
  OpenPanelOp prep;
  prep.prep = true;
  prep.path = (tmp / "file.txt").string();
  EXPECT_EQ(check_open_panel(prep).error(), "no folder at " + prep.path);
  // With an answer set, even an empty one, the path is no longer checked: it still names a file
  // here and passes.
  prep.answer = std::vector<std::string>{};
  EXPECT_TRUE(check_open_panel(prep));
  prep.answer.reset();
  prep.path = tmp.path().string();
  EXPECT_TRUE(check_open_panel(prep));
}

TEST(RigKeys, CodesCharactersAndShift) {
  struct Case {
    std::uint16_t code;
    const char* chars;
    bool shift;
    std::uint32_t keysym;
  } cases[] = {
      {0, "", false, 'a'},
      {0, "", true, 'A'},
      {0, "x", false, 'x'},
      {36, "\r", false, 0xff0d},
      {36, "", false, 0xff0d},
      {53, "", false, 0xff1b},
      {51, "", false, 0xff08},
      {117, "", false, 0xffff},
      {123, "", false, 0xff51},
      {126, "", false, 0xff52},
      {122, "", false, 0xffbe},
      {90, "", false, 0xffd1},
      {55, "", false, 0xffe3},
      {56, "", false, 0xffe1},
      {58, "", false, 0xffe9},
      {18, "!", true, '!'},
      {18, "", true, '1'},
      {0, "\xc3\xa9", false, 0xe9},
      {0, "\xe2\x82\xac", false, 0x010020ac},
      {49, "", false, ' '},
      {0x3F, "", false, keysym_void},
      {0x3F, "\t", false, 0xff09},
  };
  for (const auto& c : cases) EXPECT_EQ(key_symbol_for(c.code, c.chars, c.shift), c.keysym) << c.code << " " << c.chars;
  EXPECT_TRUE(is_modifier_symbol(*keysym_of_code(55)));
  EXPECT_FALSE(is_modifier_symbol(*keysym_of_code(36)));
}

TEST(RigChannel, ValueTimeoutAndClosed) {
  OneShot<int> sent;
  // The temporary sender is gone after this statement, yet the value is still received.
  sent.sender().send(7);
  EXPECT_EQ(sent.receive(std::chrono::milliseconds(10)), 7);

  OneShot<int> waiting;
  // The sender has to stay alive in a variable; otherwise the wait would end as closed instead of
  // timed out.
  auto keep = waiting.sender();
  EXPECT_EQ(waiting.receive(std::chrono::milliseconds(10)).error(), channel_timed_out);

  OneShot<int> dropped;
  { auto gone = dropped.sender(); }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(dropped.receive(std::chrono::seconds(5)).error(), channel_closed);
  // Dropping the last sender without a value ends the wait at once, not after the full 5 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}
