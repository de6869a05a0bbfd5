#include "hq/commands.hpp"

#include "core/hq_folders.hpp"
#include "hq/seed.hpp"

namespace tamlix::hq {

void register_hq_commands(core::CommandTable& table) {
  table.add<core::NoArgs>(
      "seed_hq",
      [](const core::NoArgs&) -> Result<std::string> {
        auto folders = TAMLIX_TRY(core::app_settings());
        return TAMLIX_TRY(create_hq_folder(folders.hq_root)) ? std::string("created") : std::string("existing");
      },
      core::Runs::pool);
}

}  // namespace tamlix::hq
