#pragma once
// A hosted hub on the loopback address: tests/fixtures/git-https-hub serves
// bare repositories through git's own http-backend over TLS, and only to the
// user and password it was given. The owner's side is set up as a person
// signs in to such a hub once: his ~/.gitconfig (in the test's HOME) trusts
// the test's certificate and keeps passwords with git's own `store` helper,
// which holds this hub's.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/https_files.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

class GitHttpsHub {
 public:
  GitHttpsHub(const std::filesystem::path& work, const std::string& user, const std::string& password)
      : root_(work / "hub-root"), user_(user), password_(password) {
    const auto cert = make_test_certificate(work / "hub-tls");
    cert_ = cert.cert;
    std::filesystem::create_directories(root_);
    port_file_ = work / "hub-port";
    port_ = start_fixture_server("git-https-hub", {cert.cert.string(), cert.key.string(), root_.string(),
                                                   user + ":" + password},
                                 port_file_, pid_);
  }
  ~GitHttpsHub() { stop_fixture_server(pid_); }
  GitHttpsHub(const GitHttpsHub&) = delete;
  GitHttpsHub& operator=(const GitHttpsHub&) = delete;

  // "https://127.0.0.1:<port>/<name>"
  std::string address(const std::string& name) const { return "https://127.0.0.1:" + port_ + "/" + name; }
  // The repository's folder on the server, as the hub's owner made it empty.
  std::filesystem::path repository(const std::string& name) const { return root_ / name; }
  // "<status> <path>" for each request so far, one a line.
  std::string requests() const {
    std::error_code ec;
    return std::filesystem::exists(log_file(), ec) ? read_all(log_file()) : std::string();
  }

  // The owner's git settings under `home`: `settings` (his identity, say),
  // then the certificate trusted and the `store` helper, which holds this
  // hub's password: for every address, or `only_here` for this hub's.
  void sign_in_once(const std::filesystem::path& home, const std::string& settings, bool only_here = false) const {
    const std::string section = only_here ? "[credential \"https://127.0.0.1:" + port_ + "\"]" : "[credential]";
    write_file(home / ".gitconfig", settings + "[http]\n\tsslCAInfo = " + cert_.string() + "\n" + section +
                                        "\n\thelper = store\n");
    write_file(home / ".git-credentials", "https://" + user_ + ":" + password_ + "@127.0.0.1:" + port_ + "\n");
    ::chmod((home / ".git-credentials").c_str(), 0600);
  }

 private:
  std::filesystem::path log_file() const { return port_file_.string() + ".log"; }

  std::filesystem::path root_, cert_, port_file_;
  std::string user_, password_, port_;
  pid_t pid_ = -1;
};

}  // namespace tamlix::test
