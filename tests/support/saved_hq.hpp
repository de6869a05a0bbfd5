#pragma once
// A temporary home whose settings name an HQ folder, for the commands that
// take their folders from the settings, and a call of a registered command
// as the bridge makes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

struct SavedHq : IsolatedHome {
  SavedHq() {
    write_file(data / "settings.json", core::json::dump_compact(core::json::Json{
                                           {"hq_root", hq.string()}, {"tamlix_root", (tmp / "Code").string()}, {"theme", "system"}}));
    std::filesystem::create_directories(hq);
  }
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

// A page-named file is read only in HQ or the data folder: `read` of the file
// `name` refuses a copy outside HQ, the same reached through a folder link in
// HQ, a system file, and a link at `in_hq` that leads out. Leaves nothing at
// `in_hq`.
using ReadNamed = std::function<core::Result<std::string>(const std::filesystem::path&)>;
inline void expect_only_hq_files_read(const SavedHq& saved, const ReadNamed& read, const std::string& name,
                                      const std::string& text, const std::filesystem::path& in_hq,
                                      const std::filesystem::path& system_file) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = saved.tmp.path() / "elsewhere" / name;
  write_file(elsewhere, text);
  fs::create_directories(saved.hq / "Teams");
  fs::create_symlink(elsewhere.parent_path(), saved.hq / "Teams" / "out");
  for (const fs::path& outside : {elsewhere, saved.hq / "Teams" / "out" / name, system_file}) {
    auto refused = read(outside);
    ASSERT_FALSE(refused) << outside;
    EXPECT_EQ(refused.error(), outside.string() + " is outside HQ and the data folder, and only files there can be read here");
  }
  fs::create_symlink(elsewhere, in_hq);
  EXPECT_FALSE(read(in_hq)) << "a link in HQ that leads out is not followed";
  fs::remove(in_hq);
}

}  // namespace tamlix::test
