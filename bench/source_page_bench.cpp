// A 10,000-line source file made into the drawer's read-only page: tokens,
// line numbers and the whole document.
#include <benchmark/benchmark.h>

#include <string>

#include "core/code_view.hpp"

namespace {

std::string ten_thousand_lines() {
  std::string text;
  for (int i = 0; i < 10'000; ++i)
    text += "    let total_" + std::to_string(i) + " = compute(\"row\", " + std::to_string(i) +
            ") + 0x1F; // keep the sum\n";
  return text;
}

void render_source_page_10k_lines(benchmark::State& state) {
  const std::string text = ten_thousand_lines();
  for (auto _ : state) {
    std::string page = tamlix::core::render_source_page("main.rs", "/home/me/code", text);
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(render_source_page_10k_lines)->Unit(benchmark::kMillisecond);

}  // namespace
