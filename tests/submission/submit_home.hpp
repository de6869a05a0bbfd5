#pragma once
// A data folder and home folder of a test's own, with the submission
// commands installed in a table to call by name.
#include <filesystem>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "submission/commands.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission::test_home {

struct SubmitHome {
  test::TempDir tmp;
  std::filesystem::path data = tmp / "xdg/com.tamlix.app";
  std::filesystem::path home = tmp / "home";
  test::ScopedEnv home_env{"HOME", home.string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  core::CommandTable table;

  SubmitHome() {
    std::filesystem::create_directories(home);
    register_submission_commands(table);
  }
  Result<core::json::Json> call(const char* name, const core::json::Json& args) {
    core::Call c;
    c.name = name;
    c.args = args;
    return core::json::Json::parse(TAMLIX_TRY(table.find(name)->body(c)));
  }
};

}  // namespace tamlix::submission::test_home
