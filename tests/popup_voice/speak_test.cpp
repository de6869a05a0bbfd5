#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.hpp"
#include "popup_voice/speak.hpp"
#include "support/test_support.hpp"

namespace tamlix::popup_voice {
namespace {

namespace fs = std::filesystem;

TEST(SpokenText, MarkdownBecomesWhatIsSaid) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"## Done\n- see [the report](file.md) now", "Done. see the report now."},
      {"Is it ready?\r\nYes", "Is it ready? Yes."},
      {"```\nint x;\n```", ""},
      {"Before\n```sh\nrm -rf /\n```\nAfter:", "Before. After:"},
      {"> **bold** and _soft_ `code` ~gone~", "bold and soft code gone."},
      {"a [link without end", "a link without end."},
      {"[words] then", "words then."},
  };
  for (const auto& [markdown, said] : cases) EXPECT_EQ(spoken_text(markdown), said) << markdown;
  EXPECT_EQ(spoken_text(std::string(5000, 'a')).size(), 4000u);
}

struct VoiceOut : ::testing::Test {
  test::TempDir config;
  test::TempDir home;
  void SetUp() override { forget_voice_out_for_tests(); }
  void TearDown() override {
    stop_voice_out();
    forget_voice_out_for_tests();
  }
  void voice_on(bool on) {
    core::Settings s = core::load_settings(config.path(), home.path());
    s.speak_replies = on;
    ASSERT_TRUE(core::save_settings(config.path(), s));
  }
};

TEST_F(VoiceOut, OffUnlessTheOwnerTurnedItOn) {
  voice_on(false);
  EXPECT_EQ(speak_status(config.path(), home.path())["state"], "off");
  EXPECT_EQ(speak_say(config.path(), home.path(), "hello").error(), "her voice is off (Settings → Voice)");
  EXPECT_EQ(speak_warm(config.path(), home.path()).error(), "her voice is off (Settings → Voice)");
  EXPECT_EQ(voice_out_status().state, VoiceOutState::idle);  // nothing was started
  voice_on(true);
  EXPECT_EQ(speak_say(config.path(), home.path(), "```\ncode only\n```").error(), "nothing to say");
  EXPECT_EQ(speak_status(config.path(), home.path())["state"], "idle");
}

TEST_F(VoiceOut, ARepliesWordsComeBackAsAWav) {
  voice_on(true);
  const auto warm = speak_warm(config.path(), home.path());
  ASSERT_TRUE(warm) << warm.error();
  EXPECT_EQ((*warm)["state"], "starting");
  const auto wav = speak_say(config.path(), home.path(), "## Done\nThe **report** is in.");
  ASSERT_TRUE(wav) << wav.error() << "\n" << test::read_all(voice_out_folder(config.path()) / "voice.log");
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(wav->substr(8, 4), "WAVE");
  EXPECT_GT(wav->size(), 10000u);  // words, not the one silent sample
  EXPECT_EQ(speak_status(config.path(), home.path()).dump(), R"({"state":"ready","reason":null,"firstRun":false})");
  EXPECT_EQ(test::read_all(voice_out_folder(config.path()) / "server.py").rfind("\"\"\"Her voice", 0), 0u);
  // A start of a ready, proving sidecar changes nothing.
  start_voice_out(config.path());
  EXPECT_EQ(voice_out_status().state, VoiceOutState::ready);
}

}  // namespace
}  // namespace tamlix::popup_voice
