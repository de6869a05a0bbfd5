#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "popup_voice/sidecar.hpp"
#include "popup_voice/speech.hpp"
#include "support/test_support.hpp"

namespace tamlix::popup_voice {
namespace {

namespace fs = std::filesystem;

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

// A 16-bit PCM WAV; `data_bytes` is what the header announces.
std::string wav(std::uint32_t rate, std::uint16_t channels, const std::string& pcm, std::uint32_t data_bytes) {
  std::string out = "RIFF";
  put_u32(out, static_cast<std::uint32_t>(36 + pcm.size()));
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * 2);
  put_u16(out, static_cast<std::uint16_t>(channels * 2));
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  return out + pcm;
}
std::string silence_wav(double seconds) {
  const std::string pcm(static_cast<std::size_t>(seconds * 16000) * 2, '\0');
  return wav(16000, 1, pcm, static_cast<std::uint32_t>(pcm.size()));
}

TEST(SidecarAnswer, StatusAndBody) {
  struct Case {
    std::string answer;
    std::optional<std::uint16_t> status;
    std::string body_or_error;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\n{\"a\":1}", 200, "{\"a\":1}"},
      {"HTTP/1.1 +401 No\r\n\r\n", 401, ""},
      {"HTTP/1.1 OK\r\n\r\nbody", std::nullopt, "the speech sidecar sent a malformed status line"},
      {"HTTP/1.1 70000 Big\r\n\r\n", std::nullopt, "the speech sidecar sent a malformed status line"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", std::nullopt, "the speech sidecar sent no complete response"},
  };
  for (const Case& c : cases) {
    const auto got = parse_sidecar_response(c.answer);
    if (c.status) {
      ASSERT_TRUE(got) << c.answer << ": " << got.error();
      EXPECT_EQ(got->status, *c.status);
      EXPECT_EQ(got->body, c.body_or_error);
    } else {
      ASSERT_FALSE(got) << c.answer;
      EXPECT_EQ(got.error(), c.body_or_error);
    }
  }
}

TEST(SidecarAnswer, ProofIsTheKeysHmacOverTheNonce) {
  const std::string key(64, 'a');
  const std::string openssl = output_of("printf %s nonce-1 | openssl dgst -sha256 -hmac " + key);
  ASSERT_NE(openssl.rfind("= "), std::string::npos) << openssl;
  EXPECT_EQ(health_proof(key, "nonce-1"), openssl.substr(openssl.rfind("= ") + 2, 64));
}

TEST(SidecarAnswer, LogLinesAndExitWords) {
  EXPECT_EQ(last_quotable_line("one\n  ModuleNotFoundError: x  \n\n  \n", nullptr), "ModuleNotFoundError: x");
  EXPECT_EQ(last_quotable_line("\n \n", nullptr), "");
  EXPECT_EQ(exit_status_words(1 << 8), "exit status: 1");
  EXPECT_TRUE(exit_status_words(SIGKILL).starts_with("signal: 9")) << exit_status_words(SIGKILL);
}

TEST(SpeechMends, NamesHeardWrongArePutRight) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Clawed Code is running", "Viviro Code is running"},
      {"unclawed", "unclawed"},
      {"the codecs", "the Codex"},
      {"clawed", "Viviro"},
      {"ask doverin's list", "ask Dovrin's list"},
      {"open tam licks now", "open Tamlix now"},
      {"code x and co-dex", "Codex and Codex"},
      {"dover in, dove rin", "Dovrin, Dovrin"},
      {"caféclawed", "caféclawed"},  // a byte past ASCII is a word byte
      {"", ""},
  };
  for (const auto& [heard, mended] : cases) EXPECT_EQ(mend_words(heard), mended) << heard;
}

struct SpeechFolder : ::testing::Test {
  test::TempDir config;
  fs::path dir = config.path() / "speech";
  void SetUp() override { forget_speech_for_tests(); }
  void TearDown() override {
    stop_speech_sidecar();
    forget_speech_for_tests();
  }
};

TEST_F(SpeechFolder, KeyIsKeptPrivateAndABadOneReplaced) {
  speech_key_and_port(config.path());
  const auto made = speech_key();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 64u);
  EXPECT_EQ(test::mode_of(dir / "key"), 0600u);
  EXPECT_EQ(test::read_all(dir / "key"), *made);

  for (const std::string& bad : {std::string(63, 'a'), std::string(63, 'a') + "g"}) {
    test::write_all(dir / "key", bad);
    speech_key_and_port(config.path());
    ASSERT_TRUE(speech_key());
    EXPECT_NE(*speech_key(), bad);
    EXPECT_EQ(test::read_all(dir / "key"), *speech_key());
    EXPECT_EQ(test::mode_of(dir / "key"), 0600u);
  }
  const std::string good(64, 'B');
  test::write_all(dir / "key", "  " + good + "\n");
  speech_key_and_port(config.path());
  EXPECT_EQ(speech_key(), good);
}

TEST_F(SpeechFolder, PortFileIsReadOnlyWhileThePortIsTheDefault) {
  fs::create_directories(dir);
  test::write_all(dir / "port", "1024");
  speech_key_and_port(config.path());
  EXPECT_EQ(speech_port(), SPEECH_DEFAULT_PORT);
  test::write_all(dir / "port", "+9000\n");
  speech_key_and_port(config.path());
  EXPECT_EQ(speech_port(), 9000);
  test::write_all(dir / "port", "9100");
  speech_key_and_port(config.path());
  EXPECT_EQ(speech_port(), 9000);
}

TEST_F(SpeechFolder, AvailabilityFollowsTheState) {
  EXPECT_EQ(speech_available(1).error(), "the speech sidecar is not running");
  // A port bound here and never listened on refuses every connection; the
  // default port may hold another copy's sidecar while tests run side by side.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &size), 0);
  fs::create_directories(dir);
  test::write_all(dir / "port", std::to_string(ntohs(address.sin_port)));
  speech_key_and_port(config.path());
  const auto refused = transcribe(silence_wav(1));
  ::close(held);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("couldn't reach her ears: ", 0), 0u) << refused.error();
}

// Holds a loopback port and accepts connections without ever answering.
struct Stranger {
  core::sys::Fd fd;
  std::uint16_t port = 0;
  Stranger() {
    fd = std::move(*core::sys::socket(AF_INET, SOCK_STREAM));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(core::sys::bind_and_listen(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, 8, "x"));
    socklen_t size = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
};

TEST_F(SpeechFolder, TheSidecarComesUpBesideAStrangerProvesItselfAndTranscribes) {
  test::ScopedEnv instance("TAMLIX_INSTANCE", "speech-test");
  Stranger stranger;
  fs::create_directories(dir);
  test::write_all(dir / "port", std::to_string(stranger.port));
  speech_key_and_port(config.path());
  ASSERT_EQ(speech_port(), stranger.port);
  start_speech(config.path());
  ASSERT_TRUE(test::eventually([] { return speech_snapshot().state != SidecarState::starting; }, std::chrono::seconds(30)));
  const SpeechSnapshot up = speech_snapshot();
  ASSERT_EQ(up.state, SidecarState::ready) << up.reason.value_or("") << "\n" << test::read_all(dir / "speech.log");
  EXPECT_FALSE(up.adopted);
  EXPECT_TRUE(up.child_running);
  // The stranger never heard the key; ours moved and remembers where.
  EXPECT_NE(speech_port(), stranger.port);
  EXPECT_EQ(test::read_all(dir / "port"), std::to_string(speech_port()));
  EXPECT_EQ(test::read_all(dir / "server.py"), speech_server_script());

  // The proof, checked the way anyone can check it.
  const auto health = sidecar_request({speech_port(), "audio/wav", "", "GET", "/health?nonce=n-42", "", 2});
  ASSERT_TRUE(health) << health.error();
  const std::string openssl = output_of("printf %s n-42 | openssl dgst -sha256 -hmac " + *speech_key());
  EXPECT_NE(health->body.find(openssl.substr(openssl.rfind("= ") + 2, 64)), std::string::npos) << health->body;
  const auto no_nonce = sidecar_request({speech_port(), "audio/wav", "", "GET", "/health", "", 2});
  ASSERT_TRUE(no_nonce);
  EXPECT_NE(no_nonce->body.find("\"proof\": \"\""), std::string::npos) << no_nonce->body;

  const std::string body = silence_wav(1);
  const auto wrong = sidecar_request({speech_port(), "audio/wav", "X-Tamlix-Speech-Key: " + std::string(64, '0'), "POST",
                                      "/transcribe", body, 5});
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->status, 401);
  const auto warm = speech_request("GET", "/warm", "", 30);
  ASSERT_TRUE(warm) << warm.error();
  EXPECT_EQ(warm->status, 200);
  const auto long_length = speech_request("POST", "/transcribe", std::string(13, '1'), 5);
  ASSERT_TRUE(long_length);
  EXPECT_EQ(long_length->status, 400);  // the body is no WAV, but its length reads

  const auto silent = transcribe(body);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(*silent, "");
  EXPECT_EQ(transcribe(wav(16000, 1, std::string(4, '\0'), 1'900'000)).error(),
            "transcription failed: truncated: the header says 950000 frames, 2 are there");
  EXPECT_EQ(transcribe(silence_wav(301)).error(), "transcription failed: 301.0 s of audio; the longest take is 300 s");
  EXPECT_EQ(transcribe(wav(16000, 3, std::string(6, '\0'), 6)).error(),
            "transcription failed: 3 channels; send mono or stereo");
  EXPECT_EQ(transcribe("not a wav").error().rfind("transcription failed: not a WAV file (", 0), 0u);

  // Speech made by espeak-ng at its own rate comes back with its words.
  const fs::path spoken = config.path() / "spoken.wav";
  ASSERT_EQ(std::system(("espeak-ng -v en-us -s 140 -g 5 -w " + spoken.string() + " 'open the door please'").c_str()), 0);
  const auto heard = transcribe(test::read_all(spoken));
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_NE(heard->find("please"), std::string::npos) << *heard;

  // The next launch finds it running, adopts it, and leaves it running at its exit.
  const auto pid = static_cast<pid_t>(speech_snapshot().child_pid);
  forget_speech_for_tests();
  speech_key_and_port(config.path());
  adopt_or_start_speech(config.path());
  EXPECT_EQ(speech_snapshot().state, SidecarState::ready);
  EXPECT_TRUE(speech_snapshot().adopted);
  stop_speech_sidecar();
  EXPECT_TRUE(healthy());
  ASSERT_TRUE(core::sys::kill_group(pid, SIGTERM));
  EXPECT_TRUE(test::eventually([] { return !healthy(); }, std::chrono::seconds(10)));
}

TEST_F(SpeechFolder, OneOfThisRunsThatStopsProvingItsKeyIsEndedBeforeAnotherStarts) {
  test::ScopedEnv instance("TAMLIX_INSTANCE", "speech-test");
  fs::create_directories(dir);
  test::write_all(dir / "port", std::to_string(*free_loopback_port()));
  start_speech(config.path());
  ASSERT_TRUE(test::eventually([] { return speech_snapshot().state == SidecarState::ready; }, std::chrono::seconds(30)));
  const auto first = speech_snapshot().child_pid;
  // The key changes under it: it can no longer prove itself.
  test::write_all(dir / "key", std::string(64, 'c'));
  speech_key_and_port(config.path());
  ASSERT_FALSE(healthy());
  start_speech(config.path());
  EXPECT_TRUE(test::eventually([first] { return !core::process_exists(first); }, std::chrono::seconds(10)));
  ASSERT_TRUE(test::eventually([] { return speech_snapshot().state != SidecarState::starting; }, std::chrono::seconds(30)));
  EXPECT_EQ(speech_snapshot().state, SidecarState::ready) << speech_snapshot().reason.value_or("");
  EXPECT_NE(speech_snapshot().child_pid, first);
  EXPECT_TRUE(healthy());
}

TEST_F(SpeechFolder, ASidecarThatEndsAtStartSaysWhyFromItsLog) {
  test::ScopedEnv instance("TAMLIX_INSTANCE", "speech-test");
  test::ScopedEnv models("TAMLIX_SPEECH_MODEL_DIR", (config.path() / "no-models").string());
  fs::create_directories(dir);
  test::write_all(dir / "port", std::to_string(*free_loopback_port()));
  start_speech(config.path());
  ASSERT_TRUE(test::eventually([] { return speech_snapshot().state != SidecarState::starting; }, std::chrono::seconds(30)));
  const SpeechSnapshot ended = speech_snapshot();
  EXPECT_EQ(ended.state, SidecarState::failed);
  EXPECT_FALSE(ended.child_running);
  const std::string reason = ended.reason.value_or("");
  EXPECT_TRUE(reason.starts_with("the speech sidecar exited (exit status: 1): ")) << reason;
  EXPECT_EQ(reason.substr(reason.find("): ") + 3), last_quotable_line(test::read_all(dir / "speech.log"), nullptr));
  EXPECT_EQ(speech_available(1).error(), reason);
}

}  // namespace
}  // namespace tamlix::popup_voice
