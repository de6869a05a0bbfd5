/*
 * Runs the service as a child process around each test and gives tests its address and a fresh
 * data folder. SetUp fills base once the service has reported its port, and sign_in saves an
 * account that points there, so it has to come after SetUp.
 */
#pragma once
// A loopback stand-in of the store's purchase service, started for each test
// (tests/fixtures/purchase-service), and a data folder to buy from.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "purchases/purchases.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace tamlix::purchases {

class PurchaseService : public ::testing::Test {
 protected:
  using Path = std::filesystem::path;
  test::TempDir tmp;
  Path data = tmp / "data";
  pid_t server = -1;
  std::string base;

  void SetUp() override {
    const std::string program = (Path(test::source_dir()) / "tests/fixtures/purchase-service").string();
    std::vector<std::string> args{program, (tmp / "port").string(), (tmp / "log").string(), (tmp / "release").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn needs a null-terminated list, and its pointers borrow from args, which must not
    // change before the call.
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&server, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(tmp / "port"); }, std::chrono::seconds(20)));
    base = "http://127.0.0.1:" + test::read_all(tmp / "port") + "/";
  }
  void TearDown() override {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (server > 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
  }
  void sign_in(const std::string& token) {
    Account a;
    a.base = base;
    a.token = token;
    a.email = "ana@example.com";
    ASSERT_TRUE(save_purchase_account(data, a));
  }
  // A missing folder counts as nothing left.
  bool tmp_files_left() const {
    std::error_code ec;
    return std::filesystem::exists(data / "apps/tmp", ec) && !std::filesystem::is_empty(data / "apps/tmp", ec);
  }
};

}  // namespace tamlix::purchases
