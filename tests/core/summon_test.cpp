/*
 * Checks the JSON of a summon request, whose optional members are left out when they hold nothing,
 * and the text form of each kind of hotkey binding.
 */
#include "support/json_text.hpp"
#include "core/summon.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace tamlix::core;

TEST(Summon, ALinkSummonHasNoDecisionMembers) {
  // The request takes its time from the clock, so it is held between two readings and then fixed
  // before the JSON is compared.
  auto before = unix_now_secs();
  auto request = new_url_summon();
  EXPECT_GE(request.at, before);
  EXPECT_LE(request.at, unix_now_secs());
  request.at = 1700000000;
  EXPECT_EQ(tamlix::test::compact(request), R"({"source":"url","accelerator":"","at":1700000000})");
}

TEST(Summon, ADecisionSummonCarriesItsAskAndPlaceholderWhenGiven) {
  auto with = new_summon_request("decision", "a-17", "Answer the Decision…");
  with.at = 5;
  EXPECT_EQ(tamlix::test::compact(with),
            R"({"source":"decision","accelerator":"","at":5,"ask_id":"a-17","placeholder":"Answer the Decision…"})");
  // Without a placeholder the member is absent, not null; the ask id shows even with url as the
  // source.
  auto without = new_summon_request("url", "a-18", std::nullopt);
  without.at = 5;
  EXPECT_EQ(tamlix::test::compact(without), R"({"source":"url","accelerator":"","at":5,"ask_id":"a-18"})");
}

TEST(Summon, BindingsReadAsTheyAreSaved) {
  // Off and combo also carry a tap modifier here, which must not show in their text.
  struct Case {
    HotkeyBinding binding;
    const char* text;
  } cases[] = {
      {{HotkeyBinding::Kind::off, "", TapModifier::control}, "off"},
      {{HotkeyBinding::Kind::combo, "Super+K", TapModifier::control}, "Super+K"},
      {{HotkeyBinding::Kind::double_tap, "", TapModifier::alt}, "double:Alt"},
      {{HotkeyBinding::Kind::double_tap, "", TapModifier::super}, "double:Super"},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey_binding_text(c.binding), c.text);
}
