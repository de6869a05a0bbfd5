#pragma once
// A temporary home whose settings name an HQ folder, for the commands that
// take their folders from the settings, and a call of a registered command
// as the bridge makes it.
#include <filesystem>
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

struct SavedHq {
  SavedHq() {
    write_file(data / "settings.json", core::json::dump_compact(core::json::Json{
                                           {"hq_root", hq.string()}, {"tamlix_root", (tmp / "Code").string()}, {"theme", "system"}}));
    std::filesystem::create_directories(hq);
  }
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path().string()};
  ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  std::filesystem::path data = tmp.path() / "share" / "com.tamlix.app";
  std::filesystem::path hq = tmp.path() / "HQ";
};

inline core::Result<std::string> call_command(const core::CommandTable& table, const std::string& name,
                                              core::json::Json args) {
  const core::RegisteredCommand* command = table.find(name);
  if (!command) return core::fail("no command " + name);
  core::Call c;
  c.name = name;
  c.args = std::move(args);
  return command->body(c);
}

}  // namespace tamlix::test
