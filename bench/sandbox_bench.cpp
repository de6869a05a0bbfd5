// What the sandbox adds to a brain's start: a program started bare against
// the same program started inside the sandbox as every brain is (this
// program's --sandbox mode, which builds the agent's environment and binds
// back what it is handed, then bwrap with the home folder covered). Timed over
// repeated starts; the goal is under 20 ms more than bare. bwrap alone with
// the same walls is the floor beneath the sandboxed start. The program is
// found beside the benchmark's folder, or in TAMLIX_BINARY.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_home.hpp"
#include "guards/backstop.hpp"

namespace {

namespace fs = std::filesystem;

bool start_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, c_argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Layout {
  fs::path home;
  tamlix::guards::BackstopPlaces places;
};

Layout layout() {
  Layout l;
  l.home = tamlix::bench::bench_home("sandbox");
  const fs::path data = l.home / "xdg" / "com.tamlix.app";
  fs::create_directories(l.home / "Tamlix/.viviro/scripts");
  // The brains' own folders as a user of all three has them: the sandbox
  // shows each as its own, with his entries bound into it and his sign-in
  // copied in.
  for (const char* folder : {".viviro/projects/p", ".viviro/plugins", ".codex/sessions/2026/01", ".codex/log",
                             ".codex/prompts", ".codex/rules", ".codex/skills", ".gemini/tmp/hq/chats",
                             ".gemini/extensions", ".gemini/history"})
    fs::create_directories(l.home / folder);
  for (const char* file : {".viviro/settings.json", ".viviro/.credentials.json", ".codex/config.toml",
                           ".codex/auth.json", ".codex/installation_id", ".codex/AGENTS.md", ".codex/history.jsonl",
                           ".codex/state_5.sqlite", ".gemini/settings.json", ".gemini/oauth_creds.json",
                           ".gemini/google_accounts.json", ".gemini/GEMINI.md", ".gemini/projects.json"})
    std::ofstream(l.home / file) << "{}\n";
  std::ofstream(data / "settings.json") << "{\"hq_root\": \"" << (l.home / "Tamlix").string() << "\"}\n";
  std::ofstream(data / "append-system-prompt-viviro.md") << "Her instructions.\n";
  l.places = tamlix::guards::run_places(l.home, data, std::nullopt);
  return l;
}

void BM_BrainStartBare(benchmark::State& state) {
  for (auto _ : state)
    if (!start_and_wait("/bin/true", {})) state.SkipWithError("/bin/true did not run");
}
BENCHMARK(BM_BrainStartBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BrainStartSandboxed(benchmark::State& state) {
  if (tamlix::guards::backstop_unavailable()) {
    state.SkipWithError("bwrap cannot make its namespaces here");
    return;
  }
  const Layout l = layout();
  tamlix::guards::SandboxStart how;
  how.program = tamlix::bench::tamlix_binary();
  const std::string handed = (l.home / "xdg/com.tamlix.app/append-system-prompt-viviro.md").string();
  for (auto _ : state) {
    const tamlix::guards::Started s =
        tamlix::guards::in_backstop("/bin/true", {"--append-system-prompt-file", handed}, l.places, {}, how);
    if (!start_and_wait(s.program, s.args)) state.SkipWithError("the sandboxed start failed");
  }
}
BENCHMARK(BM_BrainStartSandboxed)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// An agent of a delegated run: the kit starts it through the sandbox mode,
// told what the program found out about bwrap.
void BM_DelegatedStartSandboxed(benchmark::State& state) {
  if (tamlix::guards::backstop_unavailable()) {
    state.SkipWithError("bwrap cannot make its namespaces here");
    return;
  }
  const Layout l = layout();
  ::setenv(std::string(tamlix::guards::PROBED_ENV).c_str(),
           tamlix::guards::home_layer_works(l.home) ? "bwrap-runs home-layer" : "bwrap-runs home-read-only", 1);
  const std::string data = (l.home / "xdg/com.tamlix.app").string();
  for (auto _ : state)
    if (!start_and_wait(tamlix::bench::tamlix_binary(), {"--sandbox", "--data", data, "--", "/bin/true"}))
      state.SkipWithError("the sandboxed start failed");
  ::unsetenv(std::string(tamlix::guards::PROBED_ENV).c_str());
}
BENCHMARK(BM_DelegatedStartSandboxed)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The floor under it: bwrap alone with the same walls, laid out in this process.
void BM_BrainStartBwrapAlone(benchmark::State& state) {
  if (tamlix::guards::backstop_unavailable()) {
    state.SkipWithError("bwrap cannot make its namespaces here");
    return;
  }
  const Layout l = layout();
  std::vector<std::string> args = tamlix::guards::backstop_arguments(l.places);
  args.emplace_back("/bin/true");
  for (auto _ : state)
    if (!start_and_wait(std::string(tamlix::guards::bwrap_program), args)) state.SkipWithError("bwrap failed");
}
BENCHMARK(BM_BrainStartBwrapAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
