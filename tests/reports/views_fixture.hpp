#pragma once
// A home folder, data folder and saved HQ of the test's own, and the report
// views' commands called as a page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "reports/commands.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports::test_views {

namespace fs = std::filesystem;

class ViewsTest : public testing::Test {
 protected:
  void SetUp() override {
    register_reports_commands(table);
    fs::create_directories(hq);
    test::write_file(data / "settings.json", core::json::dump_compact(core::json::Json{{"hq_root", hq.string()}, {"tamlix_root", "/srv/code"}, {"theme", "dark"}}));
  }

  // The command's compact JSON answer, or its error sentence.
  core::Result<std::string> call(const std::string& name, core::json::Json args = core::json::Json::object()) {
    core::Call c;
    c.name = name;
    c.args = std::move(args);
    const core::RegisteredCommand* command = table.find(name);
    if (!command) return core::fail("no command " + name);
    return command->body(c);
  }

  test::TempDir tmp;
  test::ScopedEnv home_env{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  fs::path data = tmp.path() / "share" / "com.tamlix.app";
  fs::path hq = tmp.path() / "HQ";
  core::CommandTable table;
};

}  // namespace tamlix::reports::test_views
