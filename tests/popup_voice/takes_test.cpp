#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "popup_voice/focus_loss.hpp"
#include "popup_voice/live.hpp"
#include "popup_voice/speech.hpp"
#include "popup_voice/takes.hpp"
#include "support/test_support.hpp"

namespace tamlix::popup_voice {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}
std::int16_t i16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

TEST(TakeAudio, ResampledTo16kMono) {
  EXPECT_EQ(to_16k_mono({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 48000), (std::vector<float>{0.2f, 0.5f}));
  EXPECT_EQ(to_16k_mono({0.1f, -0.2f}, 16000), (std::vector<float>{0.1f, -0.2f}));
  EXPECT_EQ(to_16k_mono({0.1f, -0.2f}, 8000), (std::vector<float>{0.1f, 0.1f, -0.2f, -0.2f}));
  EXPECT_TRUE(to_16k_mono({}, 48000).empty());
  EXPECT_EQ(to_16k_mono(std::vector<float>(48000, 0.5f), 48000).size(), 16000u);
}

TEST(TakeAudio, WavOfSixteenThousandSamples) {
  std::vector<float> samples(16000, 0.0f);
  samples[0] = -1.0f;
  samples[1] = 2.0f;
  samples[2] = 0.5f;
  const std::string wav = wav_bytes(samples);
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), 32036u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 40), 32000u);
  EXPECT_EQ(i16_at(wav, 44), -32767);
  EXPECT_EQ(i16_at(wav, 46), 32767);
  EXPECT_EQ(i16_at(wav, 48), 16384);  // 16383.5 rounds away from zero
}

TEST(TakeAudio, PiecesJoined) {
  EXPECT_EQ(join_pieces({" open ", "", "  ", "the door"}), "open the door");
  EXPECT_EQ(join_pieces({}), "");
}

// A PulseAudio server of the test's own: a null sink whose monitor is the default source.
struct SoundServer {
  test::TempDir dir;
  std::string address = "unix:" + (dir.path() / "native").string();
  std::unique_ptr<test::WaitingChild> daemon;
  bool up = false;
  SoundServer() {
    const std::string d = dir.path().string();
    daemon = std::make_unique<test::WaitingChild>(
        "/usr/bin/pulseaudio",
        std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--log-target=stderr", "-L",
                                 "module-native-protocol-unix socket=" + d + "/native auth-anonymous=1", "-L",
                                 "module-null-sink sink_name=speaker"},
        std::vector<std::string>{"HOME=" + d, "XDG_RUNTIME_DIR=" + d, "XDG_CONFIG_HOME=" + d, "PATH=/usr/bin:/bin"});
    up = test::eventually([&] { return run("pactl set-default-source speaker.monitor") == 0; }, std::chrono::seconds(10));
  }
  int run(const std::string& command) const {
    return std::system(("PULSE_SERVER=" + address + " " + command + " >/dev/null 2>&1").c_str());
  }
};

struct TakeFixture : ::testing::Test {
  test::TempDir config;
  void SetUp() override { forget_speech_for_tests(); }
  void TearDown() override {
    discard_take();
    disarm_mic();
    stop_speech_sidecar();
    forget_speech_for_tests();
  }
};

TEST_F(TakeFixture, WithoutASoundServerThereIsNoMicrophone) {
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (config.path() / "none").string());
  EXPECT_EQ(start_take(config.path()).error(), "no microphone found");
  EXPECT_FALSE(take_running());
  EXPECT_EQ(arm_mic(config.path()).error(), "no microphone found");
  EXPECT_FALSE(armed_mic_ready());
  EXPECT_EQ(stop_take().error(), "the microphone wasn't listening");
}

TEST_F(TakeFixture, ATakeFromTheDefaultMicrophoneIsHeard) {
  SoundServer sound;
  ASSERT_TRUE(sound.up);
  test::ScopedEnv server("PULSE_SERVER", sound.address);
  test::ScopedEnv instance("TAMLIX_INSTANCE", "takes-test");
  fs::create_directories(config.path() / "speech");
  test::write_all(config.path() / "speech" / "port", std::to_string(*free_loopback_port()));

  // Nothing plays: the take hears only silence.
  auto quiet = start_take(config.path());
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ((*quiet)["listening"], true);
  EXPECT_EQ(stop_take().error(),
            "the microphone gave only silence — check the sound settings: the right input chosen, not muted, its level up");
  EXPECT_FALSE(take_running());

  // Armed ahead, then adopted by the take; a second start joins the same take.
  auto armed = arm_mic(config.path());
  ASSERT_TRUE(armed) << armed.error();
  EXPECT_TRUE(armed_mic_ready());
  ASSERT_TRUE(start_take(config.path()));
  EXPECT_FALSE(armed_mic_ready());
  const auto joined = start_take(config.path());
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)["listening"], true);

  const fs::path spoken = config.path() / "spoken.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -s 140 -g 5 -w " + spoken.string() + " 'open the door please'").c_str()), 0);
  ASSERT_EQ(sound.run("paplay --device=speaker " + spoken.string()), 0);
  // A second of quiet after the words carries their end through the server's buffers before the stop.
  const fs::path after = config.path() / "after.wav";
  test::write_all(after, wav_bytes(std::vector<float>(16000, 0.0f)));
  ASSERT_EQ(sound.run("paplay --device=speaker " + after.string()), 0);
  // He touched the message: a final pass finishes what he said, heard once, never again at the stop.
  begin_live("main");
  const auto take = live_take_id();
  ASSERT_TRUE(take);
  const auto pass = live(*take, true);
  ASSERT_TRUE(pass);
  ASSERT_EQ(pass->pieces.size(), 1u);
  const auto heard = stop_take();
  ASSERT_TRUE(heard) << heard.error() << "\n" << test::read_all(config.path() / "speech" / "speech.log");
  // The small recognizer hears the server's resampled copy of the voice less well than the file itself,
  // so the words are not pinned; what the take heard reached her ears and came back as words.
  EXPECT_FALSE(heard->text.empty());
  EXPECT_GT(heard->seconds, 2.0f);
  EXPECT_EQ(heard->pieces, (std::vector<std::string>{pass->pieces[0], ""}));
  EXPECT_EQ(heard->text, pass->pieces[0]);
  EXPECT_EQ(live_take_id(), std::nullopt);
  EXPECT_EQ(heard_json(*heard)["text"], heard->text);
  EXPECT_EQ(stop_take().error(), "the microphone wasn't listening");

  ASSERT_TRUE(start_take(config.path()));
  // While he talks he is busy with the popup, as when he types.
  EXPECT_TRUE(typing_or_talking().talking);
  EXPECT_TRUE(typing_or_talking().engaged);
  cancel_take();
  EXPECT_FALSE(take_running());
  EXPECT_FALSE(typing_or_talking().talking);
  EXPECT_EQ(voice_status_now()["listening"], false);
}

}  // namespace
}  // namespace tamlix::popup_voice
