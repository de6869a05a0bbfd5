#pragma once
// A loopback store (tests/fixtures/store-server, in Python) serving a folder
// of this test, with the requests it got.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/stores_file.hpp"
#include "store_fixtures.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace tamlix::test {

class StoreServer {
 public:
  explicit StoreServer(const std::filesystem::path& dir) : dir_(dir), site_(dir / "site") {
    std::filesystem::create_directories(site_);
    const std::string program = (std::filesystem::path(source_dir()) / "tests/fixtures/store-server").string();
    const std::string port_file = (dir / "port").string();
    std::vector<std::string> args{program, site_.string(), port_file, (dir / "requests.log").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    started_ = pid_ > 0 && eventually([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(20));
    if (started_) port_ = read_all(port_file);
  }
  ~StoreServer() { stop(); }
  // Nothing answers at its address after this.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  StoreServer(const StoreServer&) = delete;
  StoreServer& operator=(const StoreServer&) = delete;

  bool started() const { return started_; }
  // The store's address, ending in "/" ("path" is a folder of the site).
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + port_ + "/" + path; }
  // A file of the site, and what it answers.
  void put(const std::string& path, const std::string& body) { write_file(site_ / path, body); }
  void status(const std::string& path, int status) { write_file(site_ / (path + ".status"), std::to_string(status)); }
  void headers(const std::string& path, const std::string& lines) { write_file(site_ / (path + ".headers"), lines); }
  void cut_short(const std::string& path) { write_file(site_ / (path + ".short"), ""); }
  void hold(const std::string& path) { write_file(site_ / (path + ".hold"), ""); }
  void release(const std::string& path) { write_file(site_ / (path + ".release"), ""); }
  void clear(const std::string& path) {
    for (const char* end : {".status", ".headers", ".short", ".hold", ".release"}) std::filesystem::remove(site_ / (path + end));
  }
  // Every request so far, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    const auto log = dir_ / "requests.log";
    if (!std::filesystem::exists(log)) return out;
    for (const std::string& line : split(read_all(log)))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::size_t asked(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : requests())
      if (r["path"] == path) ++n;
    return n;
  }

 private:
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  std::filesystem::path dir_, site_;
  pid_t pid_ = -1;
  bool started_ = false;
  std::string port_;
};

// A work build signed in to one company's store: its session address
// c/<org>/t/s/ on a loopback store, kept in the stores file.
struct JoinedCompany {
  WorkBuildHome home;
  TempDir dir;
  std::filesystem::path data = dir / "data";
  StoreServer server{dir / "server"};
  std::string session;
  JoinedCompany(const std::string& org, const std::string& name)
      : home{org}, session(server.url("c/" + org + "/t/s/")) {
    store::Stores s;
    s.companies.push_back({org, name, session, {}, false, {}});
    EXPECT_TRUE(server.started());
    EXPECT_TRUE(store::write_stores(data, s));
  }
};

}  // namespace tamlix::test
