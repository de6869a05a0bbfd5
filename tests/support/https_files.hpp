#pragma once
// The files of a folder served over https on the loopback address by
// tests/fixtures/https-files, with a certificate made here that curl is told
// to trust while the server lives (the program's own curls through
// core::set_trusted_ca_file, others through CURL_CA_BUNDLE).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fetch.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace tamlix::test {

class HttpsFiles {
 public:
  // Serves `site`; the certificate (also good for `names`) and the port file go to `work`.
  HttpsFiles(const std::filesystem::path& site, const std::filesystem::path& work,
             const std::vector<std::string>& names = {})
      : site_(site) {
    const auto cert = make_test_certificate(work / "tls", names);
    std::filesystem::create_directories(site);
    const std::string program = (std::filesystem::path(source_dir()) / "tests/fixtures/https-files").string();
    const std::string port_file = (work / "https-port").string();
    std::vector<std::string> args{program, cert.cert.string(), cert.key.string(), site.string(), port_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("could not start the https server");
    if (!eventually([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(20)))
      throw std::runtime_error("the https server did not say its port");
    port_ = read_all(port_file);
    ca_.emplace("CURL_CA_BUNDLE", cert.cert.string());
    core::set_trusted_ca_file(cert.cert);
  }
  ~HttpsFiles() {
    core::set_trusted_ca_file(std::nullopt);
    stop();
  }
  HttpsFiles(const HttpsFiles&) = delete;
  HttpsFiles& operator=(const HttpsFiles&) = delete;

  // "https://127.0.0.1:<port>/<name>"
  std::string address(const std::string& name) const { return "https://127.0.0.1:" + port_ + "/" + name; }
  void serve(const std::string& name, const std::string& bytes) const { write_file(site_ / name, bytes); }
  // `name` answers 302 to `address`.
  void redirect(const std::string& name, const std::string& address) const {
    write_file(site_ / (name + ".redirect"), address);
  }
  const std::string& port() const { return port_; }
  // Nothing answers after this.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path site_;
  pid_t pid_ = -1;
  std::string port_;
  std::optional<ScopedEnv> ca_;
};

}  // namespace tamlix::test
