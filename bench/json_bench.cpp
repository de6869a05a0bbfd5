// Reading transcript lines through the typed record layer.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_replies.hpp"

using namespace tamlix::core;

namespace {

// About 20 MB of lines like the ones the turn engine appends to transcript.jsonl.
const std::vector<std::string>& transcript_lines() {
  // Built on the first call and kept for the life of the process, so later calls return the same
  // vector by reference.
  static const std::vector<std::string> lines = [] {
    // The fixed seed gives the same lines on each run, which keeps the figures comparable.
    std::mt19937 rng(7);
    // Quotes, tabs and line breaks must be escaped in JSON, so the reader meets escapes and
    // multi-byte characters as well as plain words.
    const char* words[] = {"the", "report", "landed", "queue", "café", "\"quoted\"", "tab\there",
                           "line\nbreak", "Dovrin", "build", "✓", "finished", "HQ", "decision"};
    std::vector<std::string> out;
    std::size_t total = 0;
    for (std::uint64_t n = 0; total < 20u << 20; ++n) {
      Turn t;
      t.id = "t" + std::to_string(n);
      t.role = n % 2 ? "assistant" : "owner";
      // Between 20 and 419 words: a remainder of 0 gives 20, one of 399 gives 419.
      int len = 20 + static_cast<int>(rng() % 400);
      for (int w = 0; w < len; ++w) {
        if (w) t.text += ' ';
        t.text += words[rng() % std::size(words)];
      }
      t.ts = 1765000000 + static_cast<std::int64_t>(n);
      t.turn_id = n;
      if (n % 5 == 0) t.action_items = {"check the build", "answer the ask"};
      if (n % 7 == 0) t.report_path = "Log/Reports/2026-12-16-build.md";
      out.push_back(json::write_compact(t).value());
      total += out.back().size() + 1;
    }
    return out;
  }();
  return lines;
}

void ReadTranscriptLines(benchmark::State& state) {
  const auto& lines = transcript_lines();
  std::size_t bytes = 0;
  // The extra byte stands for the newline after each line, counted the same way as in the total
  // that sized the sample.
  for (const auto& l : lines) bytes += l.size() + 1;
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto t = json::read_text<Turn>(l);
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(ReadTranscriptLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
