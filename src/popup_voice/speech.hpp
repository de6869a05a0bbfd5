#pragma once
// Her ears: the local speech-to-text sidecar. Its folder and files, its key
// and port, bringing it up or adopting one that already runs and proves the
// key, the requests it serves, and the mending of names it mishears.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "popup_voice/sidecar.hpp"

namespace tamlix::popup_voice {

inline constexpr std::uint16_t SPEECH_DEFAULT_PORT = 8475;
inline constexpr std::string_view kSpeechKeyHeader = "X-Tamlix-Speech-Key";

enum class SidecarState : std::uint8_t { idle, starting, ready, failed, unsupported };
std::string_view sidecar_state_word(SidecarState state);

// The speech state as one copy.
struct SpeechSnapshot {
  SidecarState state = SidecarState::idle;
  bool adopted = false;
  bool first_run = false;
  std::optional<std::string> reason;
  bool child_running = false;
  std::uint32_t child_pid = 0;
};
SpeechSnapshot speech_snapshot();

// "speech" in the config folder.
std::filesystem::path speech_folder(const std::filesystem::path& config_dir);
// The script the sidecar runs, as the program carries it.
const std::string& speech_server_script();
// What of her ears is missing on this computer and how it is installed (one
// sentence), or none when the sidecar's Python imports its recognizer and the
// English model is there.
std::optional<std::string> ears_missing();

// Loads or makes the key (0600) and reads the port file while the port is
// still the default. A failure leaves no key held.
void speech_key_and_port(const std::filesystem::path& config_dir);
std::optional<std::string> speech_key();
std::uint16_t speech_port();

// The launch step: adopts a sidecar that proves the key, else starts one
// when the ears are installed (a launch never pays for an installation).
void adopt_or_start_speech(const std::filesystem::path& config_dir);
// Returns at once; brings the sidecar up on a thread of its own unless it is
// starting or proven ready.
void start_speech(const std::filesystem::path& config_dir);
// The body of that thread; its outcome goes into the speech state.
void run_speech_sidecar(const std::filesystem::path& speech_dir);
// Waits while the sidecar is starting, at most `seconds`.
Result<void> speech_available(int seconds);
// One request to the sidecar; the key goes on every path but "/health…".
Result<SidecarResponse> speech_request(std::string_view method, std::string_view path, std::string_view body,
                                       int limit_secs);
bool healthy();
// One WAV transcribed, the mishearings mended.
Result<std::string> transcribe(std::string_view wav);
// Asks the sidecar to run its recognizer once, the answer dropped.
void warm_speech();
// The sidecar this run started gets SIGTERM to its group; an adopted one is left running.
void stop_speech_sidecar();

// Her name, the tools' and the program's, as the recognizer tends to mishear them, put right.
std::string mend_words(std::string_view text);

// Back to the launch state: no key, the default port, idle (tests).
void forget_speech_for_tests();

}  // namespace tamlix::popup_voice
