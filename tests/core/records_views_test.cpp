/*
 * Compares the JSON text of model tables, hotkey views and a team's report switch with expected
 * strings, so a renamed key, a new key order or a field written where it should be absent fails a
 * test. Each record is built in memory and turned into compact text; no files are involved. The
 * hotkey cases also pass in the key-cap function defined here, so their labels depend on it as
 * well as on the binding.
 */
#include "support/json_text.hpp"
#include "core/records_views.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;
using namespace tamlix::core::json;

namespace {

LevelModelPick pick(const std::string& model) { return {model, model + " name", "high", model, model + " name", false}; }

// Enough of the pages' key caps for these tests.
std::string cap(std::string_view part) {
  if (part == "Alt") return "⌥";
  if (part == "Super") return "⌘";
  return std::string(part);
}

}  // namespace

TEST(RecordsViews, ModelTablesWriteLevelsInByteOrderAndTheirOwnRows) {
  CodexModelTable codex;
  // Inserted as max, balanced, eco, so a table that kept insertion order would fail the
  // eco-before-max check.
  codex.levels.emplace("max", pick("m"));
  codex.levels.emplace("balanced", pick("b"));
  codex.levels.emplace("eco", pick("e"));
  codex.models = {{"gpt", "GPT", {"max"}}};
  std::string text = tamlix::test::compact(codex);
  EXPECT_LT(text.find("\"balanced\""), text.find("\"eco\""));
  EXPECT_LT(text.find("\"eco\""), text.find("\"max\""));
  EXPECT_NE(text.find(R"("models":[{"id":"gpt","name":"GPT","levels":["max"]}],"catalog":false})"), std::string::npos);

  ViviroModelTable viviro;
  viviro.models = {{"opus", "", "opus", "big", {"max"}, true, {"high"}}};
  EXPECT_EQ(tamlix::test::compact(viviro),
            R"({"levels":{},"models":[{"id":"opus","name":"","family":"opus","description":"big","levels":["max"],)"
            R"("main":true,"efforts":["high"]}],"catalog":false})");
  EXPECT_EQ(tamlix::test::compact(ViviroModelTable{}), R"({"levels":{},"models":[],"catalog":false})");
}

TEST(RecordsViews, HotkeyViewOfBindings) {
  struct Case {
    Shortcut which;
    const char* binding;
    bool held;
    std::optional<std::string> problem;
    const char* json;
  };
  // A held of false still comes out as true for a double-tap and for "off"; only the ordinary
  // chord Alt+Space reports it. An absent problem leaves its key out, while an empty one is
  // written as "". Double-tap names do not come from cap, which would give ⌥ and not Option.
  const Case cases[] = {
      {Shortcut::dictation, "double:Alt", false, std::nullopt,
       R"({"binding":"double:Alt","label":"double-tap Option","keys":["Option","twice"],"held":true,)"
       R"("default":"double:Alt","default_label":"double-tap Option","tap":"Alt"})"},
      {Shortcut::dictation, "double:Super", true, std::nullopt,
       R"({"binding":"double:Super","label":"double-tap Command","keys":["Command","twice"],"held":true,)"
       R"("default":"double:Alt","default_label":"double-tap Option","tap":"Meta"})"},
      {Shortcut::popup, "off", false, std::nullopt,
       R"({"binding":"off","label":"off","keys":[],"held":true,"default":"Alt+Space","default_label":"⌥Space"})"},
      {Shortcut::popup, "Alt+Space", false, std::string("taken by another app"),
       R"({"binding":"Alt+Space","label":"⌥Space","keys":["⌥","Space"],"held":false,)"
       R"("problem":"taken by another app","default":"Alt+Space","default_label":"⌥Space"})"},
      {Shortcut::search, "Super+K", true, std::string(),
       R"({"binding":"Super+K","label":"⌘K","keys":["⌘","K"],"held":true,"problem":"",)"
       R"("default":"Super+K","default_label":"⌘K"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tamlix::test::compact(hotkey_view_of(c.which, c.binding, c.held, c.problem, cap)), c.json) << c.binding;
}

TEST(RecordsViews, ReportBodiesTeamKeys) {
  // Unlike default_label above, this record's key is in camel case.
  EXPECT_EQ(tamlix::test::compact(ReportBodiesTeam{"ops", true, false}), R"({"key":"ops","on":true,"inRegistry":false})");
}
