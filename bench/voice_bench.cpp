// Dictation's figures, each a median over repetitions:
//   live_pass_60s_rest  one live pass's own work over 60 s of unheard audio
//                       at 16 kHz: the copy to 16 kHz mono, the frame energies
//                       and the search for a cut, and the WAV of the piece;
//                       the transcription, the sidecar's, is left out
//   resample_48k_60s    60 s of a 48 kHz device's samples brought to 16 kHz
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "popup_voice/live.hpp"
#include "popup_voice/takes.hpp"

namespace {

// Speech-like bursts with pauses between them.
std::vector<float> talk(std::size_t rate, std::size_t seconds) {
  std::vector<float> out(rate * seconds);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool word = (i / (rate / 2)) % 3 != 2;
    out[i] = word ? 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05)) : 0.0005f;
  }
  return out;
}

void live_pass_60s_rest(benchmark::State& state) {
  const std::vector<float> rest = talk(16000, 60);
  for (auto _ : state) {
    const auto at16k = tamlix::popup_voice::to_16k_mono(rest, 16000);
    const auto cut = tamlix::popup_voice::ordinary_cut(at16k);
    const std::size_t d = cut.value_or(at16k.size());
    auto wav = tamlix::popup_voice::wav_bytes(std::vector<float>(at16k.begin(), at16k.begin() + static_cast<std::ptrdiff_t>(d)));
    benchmark::DoNotOptimize(wav);
  }
}
BENCHMARK(live_pass_60s_rest)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void resample_48k_60s(benchmark::State& state) {
  const std::vector<float> device = talk(48000, 60);
  for (auto _ : state) {
    auto at16k = tamlix::popup_voice::to_16k_mono(device, 48000);
    benchmark::DoNotOptimize(at16k);
  }
}
BENCHMARK(resample_48k_60s)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
