#pragma once
// A temporary home and data folder with the stand-in brain programs of
// tests/fixtures/fake-auth first on PATH, their modes in `fake`, and a fresh
// sign-in state.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brain_setup/auth_state.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "account/google_sign_in.hpp"
#include "support/test_support.hpp"

namespace tamlix::brain_setup::test_auth {

namespace fs = std::filesystem;

inline fs::path fakes() { return fs::path(tamlix::test::source_dir()) / "tests/fixtures/fake-auth"; }

class AuthTest : public ::testing::Test {
 protected:
  tamlix::test::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path data = tmp.path() / "xdg" / "com.tamlix.app";
  fs::path fake = tmp.path() / "fake";
  tamlix::test::ScopedEnv home_env{"HOME", home.string()};
  tamlix::test::ScopedEnv xdg_env{"XDG_DATA_HOME", (tmp.path() / "xdg").string()};
  tamlix::test::ScopedEnv instance_env{"TAMLIX_INSTANCE", std::nullopt};
  tamlix::test::ScopedEnv fake_env{"FAKE_AUTH_DIR", fake.string()};
  // The stand-ins' folder stays theirs inside a sandbox whose /tmp is its own.
  tamlix::test::ScopedEnv fake_record_env{"FAKE_AUTH_RECORD", fake.string()};
  tamlix::test::ScopedEnv path_env{"PATH", fakes().string() + ":/usr/bin:/bin"};

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    fs::create_directories(fake);
    reset_auth_state();
  }
  void TearDown() override {
    (void)cancel_cli_sign_in();
    account::cancel_google_sign_in();
    reset_auth_state();
  }
  void mode(const std::string& name, const std::string& value) { tamlix::test::write_file(fake / name, value); }
  std::string seen(const std::string& name) {
    std::error_code ec;
    return fs::exists(fake / name, ec) ? tamlix::test::read_all(fake / name) : std::string();
  }
  // settings.json with his brain order (and crossover); his chosen brain is the first.
  void order(const std::string& json_order, const std::string& crossover = "ask") {
    const auto list = nlohmann::json::parse(json_order);
    nlohmann::json settings = {{"hq_root", (tmp.path() / "HQ").string()}, {"tamlix_root", ""}, {"theme", "system"},
                               {"providers", {{"order", list}, {"crossover", crossover}}}};
    if (!list.empty()) settings["brain"] = list[0];
    tamlix::test::write_file(data / "settings.json", settings.dump());
  }
};

}  // namespace tamlix::brain_setup::test_auth
