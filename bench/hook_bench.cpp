// The whole-process cost of one pre-tool hook answer, as an agent pays it for
// every tool call: start `tamlix --guard-hook`, hand it a typical tool call on
// standard input, read its answer, reap it. The goal is a median under 10 ms.
// The program is found beside the benchmark's folder, or in TAMLIX_BINARY.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_home.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the program once with the input; false when it could not run or failed.
bool run_once(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& input, std::string& out) {
  int in[2], outp[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(outp, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv, c_env;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(outp[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(outp[0]);
    return false;
  }
  // The tool call is far smaller than a pipe's buffer.
  [[maybe_unused]] auto w = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  out.clear();
  char buf[4096];
  ssize_t n;
  while ((n = ::read(outp[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(outp[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void guard_hook_answer(benchmark::State& state, const std::string& tool_call) {
  std::string home = (fs::temp_directory_path() / "tamlix-bench-XXXXXX").string();
  if (!::mkdtemp(home.data())) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  const std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
  const std::string program = tamlix::bench::tamlix_binary();
  std::string out;
  for (auto _ : state) {
    if (!run_once(program, {"--guard-hook"}, env, tool_call, out)) {
      state.SkipWithError(("could not run " + program).c_str());
      break;
    }
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

void guard_hook_shell_command(benchmark::State& state) {
  guard_hook_answer(state,
                    R"({"session_id":"3f2a","transcript_path":"/tmp/t.jsonl","cwd":"/home/owner/Tamlix",)"
                    R"("hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":)"
                    R"("git status --short && npm test -- --reporter=dot 2>&1 | tail -20",)"
                    R"("description":"Check the tree and run the tests"}})");
}

void guard_hook_file_edit(benchmark::State& state) {
  guard_hook_answer(state,
                    R"({"session_id":"3f2a","cwd":"/home/owner/Tamlix","hook_event_name":"PreToolUse",)"
                    R"("tool_name":"Edit","tool_input":{"file_path":"/home/owner/Tamlix/src/app.ts",)"
                    R"("old_string":"let x = 1;","new_string":"let x = 2;"}})");
}

}  // namespace

BENCHMARK(guard_hook_shell_command)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(guard_hook_file_edit)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
