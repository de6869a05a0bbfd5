/*
 * Ties each command name of the brain set-up to its argument type, its handler and the place it
 * runs. Nothing runs here; the table calls the handlers later.
 */
#include "brain_setup/commands.hpp"

#include "brain_setup/auth.hpp"
#include "brain_setup/auth_code.hpp"
#include "brain_setup/brain_install.hpp"
#include "brain_setup/cli_sign_in.hpp"
#include "brain_setup/setup_check.hpp"
#include "brain_setup/sign_out.hpp"

namespace tamlix::brain_setup {

using core::Runs;

void register_brain_setup_commands(core::CommandTable& table) {
  // The lambda is needed because this handler takes no arguments, while the table passes a NoArgs
  // value.
  table.add<core::NoArgs>("auth_status", [](const core::NoArgs&) { return auth_status_command(); }, Runs::main);
  table.add<AuthRecheckArgs>("auth_recheck", auth_recheck_command, Runs::pool);
  table.add<TurnIdArgs>("auth_setup_check", auth_setup_check_command, Runs::main);
  table.add<HelloArgs>("setup_record_hello", setup_record_hello_command, Runs::main);
  table.add<AuthSignInArgs>("auth_sign_in", auth_sign_in_command, Runs::pool);
  table.add<AuthProviderArgs>("auth_sign_in_cancel", auth_sign_in_cancel_command, Runs::pool);
  table.add<AuthSignInCodeArgs>("auth_sign_in_code", auth_sign_in_code_command, Runs::pool);
  table.add<AuthProviderArgs>("auth_sign_in_open_page", auth_sign_in_open_page_command, Runs::pool);
  // Runs on the pool because signing out waits for the brain's own logout program to end, or for
  // its time limit.
  table.add<AuthSignOutArgs>("auth_sign_out", auth_sign_out_command, Runs::pool);
  table.add<AuthInstallArgs>("auth_install", auth_install_command, Runs::pool);
}

}  // namespace tamlix::brain_setup
