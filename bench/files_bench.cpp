// The cost of one change to a shared file when nobody else holds it: take the
// lock, write 64 KB through a temporary sibling, let the lock go.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.hpp"

namespace {

void locked_atomic_write_64k(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  const std::filesystem::path file = std::filesystem::path(tmpl) / "QUEUE.md";
  const std::string content(64 * 1024, 'q');
  for (auto _ : state) {
    auto lock = tamlix::core::with_file_lock(file);
    if (!lock) {
      state.SkipWithError(lock.error().c_str());
      break;
    }
    auto written = tamlix::core::write_file_atomic(file, content);
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

BENCHMARK(locked_atomic_write_64k)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
