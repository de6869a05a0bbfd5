#include "account/commands.hpp"

#include <filesystem>
#include <system_error>

#include "account/update_fetch.hpp"
#include "account/update_state.hpp"
#include "core/files.hpp"

namespace tamlix::account {
namespace {

struct OnArgs {
  bool on = false;
};
TAMLIX_ARGS(OnArgs, (on, req));

core::json::Json state_of(const UpdateState& state) { return update_state_json(state); }

Result<core::json::Json> update_auto_set(const OnArgs& a) {
  const UpdateHost host = update_host();
  if (!host.data_dir) return fail("could not find the data folder");
  const std::filesystem::path marker = *host.data_dir / "update-check.off";
  std::error_code ec;
  if (a.on) {
    std::filesystem::remove(marker, ec);
  } else {
    std::filesystem::create_directories(*host.data_dir, ec);
    if (ec) return fail(ec.message());
    TAMLIX_TRY(core::write_file_atomic(marker, ""));
  }
  return state_of(update_state_now(host));
}

}  // namespace

void register_account_commands(core::CommandTable& table) {
  using core::Runs;
  table.add<core::NoArgs>("update_state", [](const core::NoArgs&) { return state_of(update_state_now(update_host())); },
                          Runs::pool);
  table.add<core::NoArgs>("update_check", [](const core::NoArgs&) { return state_of(update_check_thread(update_host())); },
                          Runs::pool);
  table.add<core::NoArgs>(
      "update_download",
      [](const core::NoArgs&) -> Result<core::json::Json> { return state_of(TAMLIX_TRY(download_update(update_host()))); },
      Runs::pool);
  table.add<core::NoArgs>(
      "update_install",
      [](const core::NoArgs&) -> Result<core::json::Json> {
        TAMLIX_TRY(install_update(update_host()));
        return core::json::Json();
      },
      Runs::pool);
  table.add<OnArgs>("update_auto_set", update_auto_set, Runs::pool);
}

}  // namespace tamlix::account
