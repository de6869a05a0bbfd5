#include "submission/commands.hpp"

#include "core/data_dir.hpp"
#include "submission/standing.hpp"

namespace tamlix::submission {
namespace {

struct StandingArgs {
  std::string token;
  bool on = false;
};
TAMLIX_ARGS(StandingArgs, (token, req), (on, req));

}  // namespace

void register_submission_commands(core::CommandTable& table) {
  table.add<StandingArgs>(
      "submit_set_standing",
      [](const StandingArgs& a) -> Result<bool> {
        TAMLIX_TRY(set_standing(TAMLIX_TRY(core::app_config_dir()), a.token, a.on));
        return a.on;
      },
      core::Runs::pool);
}

}  // namespace tamlix::submission
