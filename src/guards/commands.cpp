#include "guards/commands.hpp"

#include <filesystem>

#include "core/data_dir.hpp"
#include "guards/policy.hpp"

namespace tamlix::guards {

void register_guards_commands(core::CommandTable& table) {
  // The company policy, read afresh: it may run a child or wait on a disk.
  table.add<core::NoArgs>(
      "policy_state",
      [](const core::NoArgs&) {
        const std::filesystem::path data = core::app_config_dir().value_or(std::filesystem::path());
        return policy_state(data, core::home_dir(), policy_file_candidates());
      },
      core::Runs::pool);
}

}  // namespace tamlix::guards
