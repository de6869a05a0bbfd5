#pragma once
// A loopback service of tests/fixtures run for one test: started with its
// arguments, ready once it has written the port it listens on to its port
// file, killed and reaped at the end.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace tamlix::test {

class PortService {
 public:
  // `args` follow the program; the first of them is its port file.
  PortService(const std::string& fixture, std::vector<std::string> args) : port_file_(args.at(0)) {
    const std::string program = (std::filesystem::path(source_dir()) / "tests/fixtures" / fixture).string();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    using namespace std::chrono_literals;
    started_ = ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 &&
               eventually([&] { return std::filesystem::exists(port_file_); }, 20s);
  }
  ~PortService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PortService(const PortService&) = delete;
  PortService& operator=(const PortService&) = delete;
  bool started() const { return started_; }
  std::string origin() const { return "http://127.0.0.1:" + read_all(port_file_); }

 private:
  std::filesystem::path port_file_;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace tamlix::test
