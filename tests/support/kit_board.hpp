#pragma once
// The kit's own board writer in a temporary HQ: its scripts copied in as set-up
// installs them, and status.sh run there as a team's session runs it.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

inline void copy_kit_scripts(const std::filesystem::path& scripts) {
  std::filesystem::create_directories(scripts);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source_dir()) / "kit" / "scripts"))
    std::filesystem::copy_file(entry.path(), scripts / entry.path().filename());
}

// status.sh with these arguments, in HQ; its reading never waits on how full
// this machine's disk is.
inline core::Result<core::ScriptOutput> run_status_sh(const std::filesystem::path& hq,
                                                      const std::filesystem::path& scripts,
                                                      const std::vector<std::string>& args) {
  core::Command command;
  command.program = core::bash_path();
  command.args = {(scripts / "status.sh").string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.folder = hq;
  command.env_set = {{"HQ_MIN_FREE_GB", "0"}};
  return core::run_script_with_timeout(command, "status.sh", 60);
}

}  // namespace tamlix::test
