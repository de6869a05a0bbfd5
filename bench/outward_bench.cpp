// The outward check's time on a large command line, as the guard hook pays it
// before an agent's Bash call may start. The goal is a median under 5 ms for a
// 100 KB shell script. None of the texts sends anything, so every command of
// every level is examined.
#include <benchmark/benchmark.h>

#include <string>

#include "guards/outward_classify.hpp"

namespace {

constexpr std::size_t script_size = 100 * 1024;

// A build script of ordinary local steps: lists, pipes, loops, substitutions,
// here-documents, nested shells and inline code that reads but never sends.
std::string local_script() {
  std::string text = "#!/bin/bash\nset -euo pipefail\n";
  for (int n = 0; text.size() < script_size; ++n) {
    const std::string i = std::to_string(n);
    text += "# step " + i + ": build and count\n";
    text += "cd \"$ROOT/dir" + i + "\" && make -j2 2>&1 | tee build" + i + ".log >/dev/null\n";
    text += "for f in $(ls *.txt); do grep -c 'needle' \"$f\" >> counts" + i + "; done\n";
    text += "name=$(cat config.json | jq -r '.name') && echo \"name: ${name}\"\n";
    text += "cat <<EOF > out" + i + ".txt\nline with 'quotes', $(date) and \"double\" ones\nsecond line\nEOF\n";
    text += "bash -c \"echo hello; ls -la | wc -l\" && eval echo done " + i + "\n";
    text += "python3 -c \"import json; print(json.load(open('f" + i + ".json'))['k'])\"\n";
    text += "curl -sSL https://example.com/page" + i + " -o page" + i + ".html || true\n";
    text += "git log --oneline -n 5 | head -n 1; dig +short example.org\n";
  }
  return text;
}

void BM_OutwardLocalScript(benchmark::State& state) {
  const std::string text = local_script();
  for (auto _ : state) benchmark::DoNotOptimize(tamlix::guards::classify_outward_command(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OutwardLocalScript)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

// The same script handed to a shell as a here-document: read again one level down.
void BM_OutwardScriptToShell(benchmark::State& state) {
  const std::string text = "bash -s <<'SCRIPT'\n" + local_script() + "SCRIPT\n";
  for (auto _ : state) benchmark::DoNotOptimize(tamlix::guards::classify_outward_command(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OutwardScriptToShell)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

// 100 KB of Python handed to the interpreter: cleaned and searched for markers.
void BM_OutwardInlinePython(benchmark::State& state) {
  std::string code = "import requests, os\n";
  for (int n = 0; code.size() < script_size; ++n)
    code += "value_" + std::to_string(n) + " = f\"{os.path.join('a', 'b')} #\"  # a comment with open(\n";
  const std::string text = "python3 - <<'PY'\n" + code + "PY\n";
  for (auto _ : state) benchmark::DoNotOptimize(tamlix::guards::classify_outward_command(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OutwardInlinePython)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace
