#pragma once
// The loopback intake of tests/fixtures/intake-service, run for one test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace tamlix::submission::test_intake {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Intake {
 public:
  Intake(const fs::path& dir, const std::string& fails, int forget) : dir_(dir) {
    fs::create_directories(dir / "out");
    const std::string program = (fs::path(test::source_dir()) / "tests/fixtures/intake-service").string();
    std::vector<std::string> args{program, (dir / "port").string(), (dir / "log").string(), (dir / "out").string(),
                                  fails, std::to_string(forget)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 &&
               test::eventually([&] { return fs::exists(dir / "port"); }, 20s);
  }
  ~Intake() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return started_; }
  std::string address() const { return "http://127.0.0.1:" + test::read_all(dir_ / "port") + "/intake/v1/"; }
  std::string log() const { return fs::exists(dir_ / "log") ? test::read_all(dir_ / "log") : ""; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace tamlix::submission::test_intake
