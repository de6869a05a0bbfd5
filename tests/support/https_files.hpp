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

// Starts one of tests/fixtures' loopback servers with these arguments and the
// port file last; its pid goes to `pid`, the port it says is the answer.
inline std::string start_fixture_server(const std::string& name, std::vector<std::string> args,
                                        const std::filesystem::path& port_file, pid_t& pid) {
  const std::string program = (std::filesystem::path(source_dir()) / "tests/fixtures" / name).string();
  args.insert(args.begin(), program);
  args.push_back(port_file.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("could not start " + name);
  if (!eventually([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(20)))
    throw std::runtime_error(name + " did not say its port");
  return read_all(port_file);
}

// Ends the server at once; a second call does nothing.
inline void stop_fixture_server(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

class HttpsFiles {
 public:
  // Serves `site`; the certificate (also good for `names`) and the port file go to `work`.
  HttpsFiles(const std::filesystem::path& site, const std::filesystem::path& work,
             const std::vector<std::string>& names = {})
      : site_(site) {
    const auto cert = make_test_certificate(work / "tls", names);
    std::filesystem::create_directories(site);
    port_ = start_fixture_server("https-files", {cert.cert.string(), cert.key.string(), site.string()}, work / "https-port", pid_);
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
  void stop() { stop_fixture_server(pid_); }

 private:
  std::filesystem::path site_;
  pid_t pid_ = -1;
  std::string port_;
  std::optional<ScopedEnv> ca_;
};

// The files of a folder served over plain http on the loopback address, by
// the same fixture: a feed whose host has no https.
class HttpFiles {
 public:
  HttpFiles(const std::filesystem::path& site, const std::filesystem::path& work) : site_(site) {
    std::filesystem::create_directories(site);
    port_ = start_fixture_server("https-files", {"-", "-", site.string()}, work / "http-port", pid_);
  }
  ~HttpFiles() { stop(); }
  HttpFiles(const HttpFiles&) = delete;
  HttpFiles& operator=(const HttpFiles&) = delete;

  const std::string& port() const { return port_; }
  void serve(const std::string& name, const std::string& bytes) const { write_file(site_ / name, bytes); }
  // Nothing answers after this.
  void stop() { stop_fixture_server(pid_); }

 private:
  std::filesystem::path site_;
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace tamlix::test
