#pragma once
// The push services' loopback stand-in (tests/fixtures/push-service, Node's
// http2 over TLS), reached under the services' own host names: its
// certificate names them, curl trusts it, and TAMLIX_PUSH_CONNECT_TO sends
// the program's push requests to its port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fetch.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace tamlix::test {

class PushService {
 public:
  PushService(const std::filesystem::path& work, const std::vector<std::string>& hosts) : dir_(work / "push-service") {
    std::filesystem::create_directories(dir_);
    const auto cert = make_test_certificate(work / "push-tls", hosts);
    const std::string program = (std::filesystem::path(source_dir()) / "tests/fixtures/push-service").string();
    std::vector<std::string> args{"/usr/bin/node", program, cert.cert.string(), cert.key.string(), dir_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its output goes to a file of its own, so nothing of the test's own
    // output is held open by it.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = (dir_ / "service.log").string();
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const int spawned = ::posix_spawn(&pid_, "/usr/bin/node", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) throw std::runtime_error("could not start the push service");
    if (!eventually([&] { return std::filesystem::exists(dir_ / "port"); }, std::chrono::seconds(20)))
      throw std::runtime_error("the push service did not say its port");
    port_ = read_all(dir_ / "port");
    connect_.emplace("TAMLIX_PUSH_CONNECT_TO", "127.0.0.1:" + port_);
    core::set_trusted_ca_file(cert.cert);
  }
  ~PushService() {
    core::set_trusted_ca_file(std::nullopt);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  // The answers: a list of {path, status, body}, first matching prefix wins.
  void answer(const nlohmann::json& answers) const { write_all(dir_ / "answers.json", answers.dump()); }
  // The requests seen so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    if (!std::filesystem::exists(dir_ / "requests.jsonl")) return out;
    std::string text = read_all(dir_ / "requests.jsonl");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      out.push_back(nlohmann::json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string port_;
  std::optional<ScopedEnv> connect_;
};

}  // namespace tamlix::test
