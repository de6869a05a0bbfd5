#pragma once
// Dictation: the one take the whole application has at a time, recorded from
// the default microphone and heard by her ears. Beside it the microphone can
// be held armed ahead of a take, keeping only its last second, so that a take
// started by a key press begins with what was said just before it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::popup_voice {

inline constexpr std::uint32_t kMicRate = 16000;

// What a stopped take said: its pieces as one text, its length, the pieces.
struct Heard {
  std::string text;
  float seconds = 0;
  std::vector<std::string> pieces;
};
core::json::Json heard_json(const Heard& heard);

// {available, sidecar, reason, listening, adopted, firstRun, ready}.
core::json::Json voice_status_now();

// Opens the microphone (or adopts the armed one), starts her ears and
// hushes other players; a take already running is joined.
Result<core::json::Json> start_take(const std::filesystem::path& config_dir);
// voice_start: the take started or joined, its live text sent to the calling window.
Result<core::json::Json> voice_start(const std::filesystem::path& config_dir, std::string_view window_label);
Result<Heard> stop_take();
void cancel_take();
Result<core::json::Json> arm_mic(const std::filesystem::path& config_dir);
void disarm_mic();
bool take_running();
bool armed_mic_ready();
// The running take thrown away, for the application's quit.
void discard_take();

// The running take's samples from `from` on (fewer when it holds fewer), its
// whole length and its rate; none when no take runs.
struct TakeRest {
  std::vector<float> samples;
  std::size_t length = 0;
  std::uint32_t rate = kMicRate;
};
std::optional<TakeRest> take_rest(std::size_t from);

// Mono samples at `rate` as 16 kHz: box means above it, repeats below.
std::vector<float> to_16k_mono(const std::vector<float>& samples, std::uint32_t rate);
// A 16 kHz mono 16-bit PCM WAV.
std::string wav_bytes(const std::vector<float>& samples);
// Each piece trimmed, the empty ones left out, joined by one space.
std::string join_pieces(const std::vector<std::string>& pieces);

}  // namespace tamlix::popup_voice
