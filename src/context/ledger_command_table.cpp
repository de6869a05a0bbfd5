/*
 * Registers ledger_passages and ledger_forget on the command table, turning their argument records
 * into calls. Both ask core for the folders on each call instead of keeping them from
 * registration; when that fails, TAMLIX_TRY returns the error and no ledger work starts.
 */
#include <fmt/format.h>

#include "context/ledger_commands.hpp"
#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"

// The ledger chip's two commands; their work is in ledger_commands.cpp.
namespace tamlix::context {
namespace {

struct PassagesArgs {
  std::string id;
};
TAMLIX_ARGS(PassagesArgs, (id, req));

struct ForgetArgs {
  std::string id;
  std::uint64_t record_id = 0;
  // False asks for the preview; true lets the delete run with --yes and the scrubbing follow.
  bool confirmed = false;
};
TAMLIX_ARGS(ForgetArgs, (id, req), (record_id, req), (confirmed, req));

}  // namespace

void register_ledger_commands(core::CommandTable& table) {
  table.add<PassagesArgs>(
      "ledger_passages",
      [](const PassagesArgs& a) -> Result<std::vector<core::LedgerRef>> {
        return line_passages(TAMLIX_TRY(core::app_config_dir()), a.id);
      },
      core::Runs::pool);
  table.add<ForgetArgs>(
      "ledger_forget",
      [](const ForgetArgs& a) -> Result<LedgerForgetResult> {
        auto folders = TAMLIX_TRY(core::app_settings());
        return forget_ledger_passage(folders.data_dir, folders.hq_root, a.id, a.record_id, a.confirmed);
      },
      core::Runs::pool);
}

}  // namespace tamlix::context
