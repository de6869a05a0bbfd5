#pragma once
// Her voice: replies read aloud by a second local sidecar (espeak-ng behind
// the same loopback protocol as her ears), off unless the owner turns it on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "popup_voice/sidecar.hpp"

namespace tamlix::popup_voice {

inline constexpr std::string_view kVoiceKeyHeader = "X-Tamlix-Voice-Key";

enum class VoiceOutState : std::uint8_t { off, idle, starting, ready, failed, unsupported };

struct VoiceOutStatus {
  VoiceOutState state = VoiceOutState::idle;
  std::optional<std::string> reason;
  bool first_run = false;
};
// {"state", "reason", "firstRun"}.
core::json::Json speak_status_reply(const VoiceOutStatus& status);
VoiceOutStatus voice_out_status();

// "voice-out" in the config folder.
std::filesystem::path voice_out_folder(const std::filesystem::path& config_dir);
// The config folder when spoken replies are on, else "her voice is off (Settings → Voice)".
Result<std::filesystem::path> require_voice_on(const std::filesystem::path& config_dir,
                                               const std::filesystem::path& home);

// Returns at once; starts the sidecar on a thread of its own unless it is
// starting, or ready and proving its key.
void start_voice_out(const std::filesystem::path& config_dir);
void run_voice_out_sidecar(const std::filesystem::path& dir);
bool voice_out_healthy(std::uint16_t port, std::string_view key);
// The WAV of the text, once the sidecar is up (it is started when it is not).
Result<std::string> say_aloud(const std::filesystem::path& config_dir, std::string_view text);
void stop_voice_out();

// A Markdown reply as speakable text: no code blocks, no marks, links by their words.
std::string spoken_text(std::string_view markdown);

// The speak commands' bodies.
Result<std::string> speak_say(const std::filesystem::path& config_dir, const std::filesystem::path& home,
                              std::string_view text);
Result<core::json::Json> speak_warm(const std::filesystem::path& config_dir, const std::filesystem::path& home);
core::json::Json speak_status(const std::filesystem::path& config_dir, const std::filesystem::path& home);

// Back to the launch state (tests).
void forget_voice_out_for_tests();

}  // namespace tamlix::popup_voice
