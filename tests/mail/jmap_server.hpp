/*
 * Runs the server as a child process and talks to it through files in one directory: the setters
 * write what it should answer, and `requests` reads back what it logged. While a JmapServer lives,
 * two settings of the whole program, the CA file and the JMAP connection address, point to it. The
 * destructor clears both, so two of these objects must not overlap. fastmail_session_resource
 * builds a value to hand to `session`.
 */
#pragma once
// The JMAP stand-in (tests/fixtures/jmap-server) on the loopback address,
// reached under the provider's own host name: its certificate names it, the
// program's curls trust it, and every JMAP request is sent to its port.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fetch.hpp"
#include "mail/jmap.hpp"
#include "support/https_files.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

class JmapServer {
 public:
  // The order matters: the directory and the certificate are handed to the server at its start,
  // and the port is known only after it.
  explicit JmapServer(const std::filesystem::path& work) : dir_(work / "jmap") {
    std::filesystem::create_directories(dir_);
    const auto cert = make_test_certificate(work / "jmap-tls", {std::string(mail::fastmail_api_host)});
    port_ = start_fixture_server("jmap-server", {cert.cert.string(), cert.key.string(), dir_.string()},
                                 work / "jmap-port", pid_);
    core::set_trusted_ca_file(cert.cert);
    mail::set_jmap_connect_to("127.0.0.1:" + port_);
  }
  // The settings are cleared first, so that no new request is directed to a port whose server has
  // gone.
  ~JmapServer() {
    mail::set_jmap_connect_to(std::nullopt);
    core::set_trusted_ca_file(std::nullopt);
    stop();
  }
  // A copy would clear the shared settings and stop the same process while the other object still
  // needs both.
  JmapServer(const JmapServer&) = delete;
  JmapServer& operator=(const JmapServer&) = delete;

  // The setters are const because they change files and not the object. The file names are agreed
  // with the server program, so a new name has to be changed on both sides.
  void session(const nlohmann::ordered_json& value) const { write_all(dir_ / "session.json", value.dump()); }
  void methods(const nlohmann::ordered_json& value) const { write_all(dir_ / "methods.json", value.dump()); }
  void status(int code) const { write_all(dir_ / "status", std::to_string(code)); }
  // Written as it is, without JSON encoding, so a test can also have an answer that isn't valid
  // JSON.
  void raw_answer(const std::string& text) const { write_all(dir_ / "raw-answer", text); }
  void token(const std::string& token) const { write_all(dir_ / "token", token); }
  std::vector<nlohmann::ordered_json> requests() const {
    std::vector<nlohmann::ordered_json> out;
    // No log file means no request has been logged yet, which is an empty list and not an error.
    if (!std::filesystem::exists(dir_ / "requests.jsonl")) return out;
    const std::string text = read_all(dir_ / "requests.jsonl");
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      // A last line without its newline may still be in the middle of being written, so it is left
      // for a later call. For "{}\n{" the result has one entry.
      if (end == std::string::npos) break;
      out.push_back(nlohmann::ordered_json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return out;
  }
  // The method names of every POST so far, one list per request.
  std::vector<std::vector<std::string>> posted_methods() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : requests()) {
      // `method` is the HTTP verb here. Other requests carry no method calls, so they are skipped
      // and get no empty list.
      if (r["method"] != "POST") continue;
      std::vector<std::string> names;
      // A JMAP call is [name, arguments, id], so the first element is the name.
      for (const auto& c : r["body"]["methodCalls"]) names.push_back(c[0].get<std::string>());
      out.push_back(std::move(names));
    }
    return out;
  }
  // Public so that a test can take the server away while the settings still point to it; the
  // destructor calls it again.
  void stop() { stop_fixture_server(pid_); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string port_;
};

// A session resource for the token's account, able to send unless told.
inline nlohmann::ordered_json fastmail_session_resource(bool can_send = true, const std::string& username = "owner@example.com") {
  // object() is written out because an empty {} in this kind of list would become null. The
  // `apiUrl` is one that fastmail_url_ok accepts.
  nlohmann::ordered_json s = {
      {"apiUrl", "https://api.fastmail.com/jmap/api/"},
      {"username", username},
      {"primaryAccounts", {{"urn:ietf:params:jmap:mail", "acc1"}}},
      {"capabilities", {{"urn:ietf:params:jmap:core", nlohmann::ordered_json::object()},
                        {"urn:ietf:params:jmap:mail", nlohmann::ordered_json::object()}}},
      {"accounts", {{"acc1", {{"accountCapabilities", {{"urn:ietf:params:jmap:mail", nlohmann::ordered_json::object()}}}}}}}};
  // JMAP lists sending both for the server and for the account, so the two entries are added or
  // left out together.
  if (can_send) {
    s["capabilities"]["urn:ietf:params:jmap:submission"] = nlohmann::ordered_json::object();
    s["accounts"]["acc1"]["accountCapabilities"]["urn:ietf:params:jmap:submission"] = nlohmann::ordered_json::object();
  }
  return s;
}

}  // namespace tamlix::test
