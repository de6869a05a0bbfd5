/*
 * Checks the casing of her lines, the lookup of a personality by key, and the way from
 * settings.json to the tone in use. The current personality is cached for the whole process, so
 * the tests touch shared state: one expects the deadpan default before it changes anything, and
 * the last puts that default back.
 */
#include "context/personality.hpp"

#include <gtest/gtest.h>

#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/settings_commands.hpp"
#include "support/test_support.hpp"

using namespace tamlix::context;

TEST(Styled, SentenceCaseOutsideCode) {
  // A capital goes at the start of the text, of a line, and after a full stop followed by a space,
  // so 3.5 and file.txt keep their inner dots. A lone i becomes I, but not the one in wifi. Text
  // in backticks is left alone. The sharp s has no single capital here and grows to SS, so the
  // output can be longer than the input.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"done. i'll check the queue again.\nok", "Done. I'll check the queue again.\nOk"},
      {"`i. am. code` x", "`i. am. code` X"},
      {"it's 3.5 now", "It's 3.5 now"},
      {"see file.txt. then go", "See file.txt. Then go"},
      {"so am i?", "So am i?"},
      {"hi i", "Hi I"},
      {"the wifi", "The wifi"},
      {"- first item\n- second", "- First item\n- Second"},
      {"42 files moved. all good", "42 files moved. All good"},
      {"\xC3\x9F" "e", "SSe"},
      {"**bold** start. \"quoted\" too", "**Bold** start. \"Quoted\" too"},
      {"well, i\xE2\x80\x99m here", "Well, I\xE2\x80\x99m here"},
  };
  for (const auto& c : cases) EXPECT_EQ(styled(Tone::Plain, c.in), c.out) << c.in;
  EXPECT_EQ(styled(Tone::Upbeat, "ok. i, too"), "Ok. I, too");
  // Deadpan returns the text untouched, even the lone i.
  EXPECT_EQ(styled(Tone::Deadpan, "done. i'll check"), "done. i'll check");
}

TEST(Personality, KeysSectionsAndTheCache) {
  // Keys are trimmed but their case counts: " warm " is found, while "Warm" is a label and falls
  // back to deadpan, as an empty key does.
  EXPECT_EQ(personality_entry(" warm ").label, "Warm");
  EXPECT_EQ(personality_entry("Warm").key, "deadpan");
  EXPECT_EQ(personality_entry("").key, "deadpan");
  EXPECT_EQ(tone_of("upbeat"), Tone::Upbeat);
  EXPECT_EQ(tone_of("brief"), Tone::Plain);
  EXPECT_EQ(tone_of("nonsense"), Tone::Deadpan);

  EXPECT_EQ(personality_section(""), "");
  EXPECT_EQ(personality_prompt_line("deadpan"), "");
  const std::string section = personality_section("brief");
  EXPECT_TRUE(section.starts_with("\n# Her personality: Straight\n\n")) << section;
  EXPECT_NE(section.find("You are still Dovrin."), std::string::npos);
  // Index 4 has to be the entry for "brief", so reordering the table breaks this line.
  EXPECT_TRUE(section.ends_with(std::string(PERSONALITIES[4].detail) + "\n"));
  EXPECT_EQ(personality_prompt_line("warm"),
            "\nHer personality (Settings): Warm. Answer in it, whatever tone your earlier lines were in.\n");

  EXPECT_EQ(current_tone(), Tone::Deadpan);
  cache_personality(" professional");
  EXPECT_EQ(current_personality(), "professional");
  EXPECT_EQ(current_tone(), Tone::Plain);
  cache_personality("???");
  EXPECT_EQ(current_personality(), "deadpan");
}

TEST(Personality, ReadFromSettingsAsStored) {
  tamlix::test::TempDir dir;
  EXPECT_EQ(read_personality(dir.path()), "");
  // The value comes back as stored, spaces and capital included; trimming is left to the lookup. A
  // number, text that is not JSON and a missing file all give an empty key, and a leading byte
  // order mark is skipped.
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"personality":" Warm "})", " Warm "},
      {R"({"personality":3})", ""},
      {R"(not json)", ""},
      {"\xEF\xBB\xBF{\"personality\":\"brief\"}", "brief"},
  };
  for (const auto& c : cases) {
    tamlix::test::write_file(dir / "settings.json", c.text);
    EXPECT_EQ(read_personality(dir.path()), c.key) << c.text;
  }
}

// The run takes the saved personality at its start, and one saved later from
// Settings at once: her next line is in it without a restart.
TEST(Personality, TheRunFollowsTheSavedPersonality) {
  tamlix::test::TempDir tmp;
  const std::filesystem::path home = tmp / "home";
  std::filesystem::create_directories(home);
  tamlix::test::ScopedEnv cfg("TAMLIX_CONFIG_DIR", (tmp / "data").string());
  tamlix::test::ScopedEnv h("HOME", home.string());
  const auto data = tamlix::core::app_config_dir();
  ASSERT_TRUE(data);
  tamlix::core::Settings saved = tamlix::core::default_settings(home);
  saved.personality = "upbeat";
  ASSERT_TRUE(tamlix::core::save_settings(*data, saved));

  follow_saved_personality(*data);
  EXPECT_EQ(current_tone(), Tone::Upbeat);
  saved.personality = "brief";
  // follow_saved_personality is not called again, so this save must update the cache as well as
  // the file.
  ASSERT_TRUE(tamlix::core::set_settings(saved));
  EXPECT_EQ(current_personality(), "brief");
  EXPECT_EQ(read_personality(*data), "brief");

  // Both outlive this test: the appliers are cleared so that later saves do not reach them, and an
  // empty key sets the cache back to deadpan.
  tamlix::core::fill_settings_appliers([](tamlix::core::SettingsAppliers& a) { a = {}; });
  cache_personality("");
}
