/*
 * Checks how the tessmoor preferences fall back to their defaults, and the exact JSON of the save
 * bar, the passkey bar and the hotkeys view. The comparisons are on whole strings, so a change in
 * key order or in a default value fails them.
 */
#include "support/json_text.hpp"
#include "core/records_keeper.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::core;
using namespace tamlix::core::json;
using tamlix::test::TempDir;
using tamlix::test::write_all;

TEST(RecordsKeeper, PrefsReadAsAllOnUnlessTurnedOff) {
  TempDir dir;
  struct Case {
    const char* file;  // nullptr: no file
    const char* json;
  };
  const Case cases[] = {
      {nullptr, R"({"auto":true,"offer":true,"never":[],"generate":true})"},
      {"{}", R"({"auto":true,"offer":true,"never":[],"generate":true})"},
      {R"({"never":["bank.example"]})", R"({"auto":true,"offer":true,"never":["bank.example"],"generate":true})"},
      {R"({"auto":false,"generate":false})", R"({"auto":false,"offer":true,"never":[],"generate":false})"},
      {R"({"auto":"no")", R"({"auto":true,"offer":true,"never":[],"generate":true})"},
      {"", R"({"auto":true,"offer":true,"never":[],"generate":true})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each case keeps a file written earlier from standing in for one that should
    // be absent.
    auto file = dir / ("extension-" + std::to_string(n++) + ".json");
    // A nullptr leaves the file absent, while "" creates an empty one. Both give the defaults, and
    // so does the text that lacks its closing brace.
    if (c.file) write_all(file, c.file);
    EXPECT_EQ(tamlix::test::compact(tessmoor::read_prefs(file)), c.json) << (c.file ? c.file : "(none)");
  }
}

TEST(RecordsKeeper, BarsAreWrittenWholeEvenWithoutABar) {
  // Default-made bars still write their empty strings, zeros and false values, so a reader finds
  // the same keys whether or not a bar is shown.
  EXPECT_EQ(tessmoor_save_json(TessmoorSaveOffer{}),
            R"({"tab":0,"host":"","username":"","kind":"","label":"","stage":"","note":"","made":false})");
  EXPECT_EQ(tamlix::test::compact(PasskeyBar{}),
            R"({"tab":0,"host":"","url":"","op":"","stage":"","note":"","platform":"","tessmoor":"","setup":""})");
}

TEST(RecordsKeeper, HotkeysViewWithoutAccessibility) {
  // Hands each key name back unchanged, so labels are the parts joined without a separator:
  // "Alt+Space" becomes "AltSpace".
  auto cap = [](std::string_view part) { return std::string(part); };
  // The "off" binding has no keys and is written as held although false is passed for it. Its
  // default stays "double:Alt", because the default belongs to the shortcut and not to the current
  // binding.
  HotkeysView v{hotkey_view_of(Shortcut::popup, "Alt+Space", true, std::nullopt, cap),
                hotkey_view_of(Shortcut::dictation, "off", false, std::nullopt, cap),
                hotkey_view_of(Shortcut::search, "Super+K", true, std::nullopt, cap),
                "SuperK",
                false,
                true};
  EXPECT_EQ(hotkeys_json(v),
            R"({"popup":{"binding":"Alt+Space","label":"AltSpace","keys":["Alt","Space"],"held":true,)"
            R"("default":"Alt+Space","default_label":"AltSpace"},)"
            R"("dictation":{"binding":"off","label":"off","keys":[],"held":true,"default":"double:Alt",)"
            R"("default_label":"double-tap Option"},)"
            R"("search":{"binding":"Super+K","label":"SuperK","keys":["Super","K"],"held":true,)"
            R"("default":"Super+K","default_label":"SuperK"},)"
            R"("search_inside":"SuperK","tap_anywhere":false,"tap_native":true})");
}
