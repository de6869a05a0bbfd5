/*
 * Registers the account, update and Google connector commands, each of them set to run on the
 * pool. A command takes typed arguments, finds the data folder or update host anew if it needs
 * one, calls the function that does the work and turns the outcome into JSON. Account answers pass
 * through `shown`, and sign-in and sign-up go through `linked` before that to reach the store
 * account. TAMLIX_TRY hands a failure back as the command's own error, so the steps after it don't
 * run.
 */
#include "account/commands.hpp"

#include <filesystem>
#include <system_error>

#include "account/account_client.hpp"
#include "account/google_connectors.hpp"
#include "account/update_fetch.hpp"
#include "account/update_state.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"

namespace tamlix::account {
namespace {

struct OnArgs {
  bool on = false;
};
TAMLIX_ARGS(OnArgs, (on, req));

core::json::Json state_of(const UpdateState& state) { return update_state_json(state); }

struct ForceArgs {
  bool force = false;
};
TAMLIX_ARGS(ForceArgs, (force, req));

struct EmailArgs {
  std::string email;
};
TAMLIX_ARGS(EmailArgs, (email, req));

struct SignInArgs {
  std::string email;
  std::string password;
};
TAMLIX_ARGS(SignInArgs, (email, req), (password, req));

struct SignUpArgs {
  std::string email;
  std::string password;
  std::optional<std::string> name;
  bool newsletter = false;
};
// `name` alone may be left out, matching its std::optional; `newsletter` is marked required even
// though the field has a default.
TAMLIX_ARGS(SignUpArgs, (email, req), (password, req), (name, opt), (newsletter, req));

core::json::Json shown(const AccountAnswer& a) { return account_state_json(a.account, a.notice); }

// A sign-in or sign-up that went through also signs in the store account
// he buys with; its failure only adds to the notice.
core::json::Json linked(const std::filesystem::path& data, const std::string& password, AccountAnswer a,
                        const PurchasesLink& purchases) {
  // Without an account the state starts as signed out with an empty email.
  AccountState state{a.account && a.account->signed_in(), a.account ? a.account->email : "", a.notice};
  state = with_purchases(data, core::home_dir(), password, std::move(state), purchases);
  // Only the notice is taken back, so whatever happens with the store, the account shown is the
  // one the sign-in or sign-up returned.
  a.notice = state.notice;
  return shown(a);
}

// The setting is a marker file: automatic checks are on while `update-check.off` is absent. Either
// way the answer is read back from the host afterwards, not assumed from the argument.
Result<core::json::Json> update_auto_set(const OnArgs& a) {
  const UpdateHost host = update_host();
  if (!host.data_dir) return fail("could not find the data folder");
  const std::filesystem::path marker = *host.data_dir / "update-check.off";
  std::error_code ec;
  if (a.on) {
    // Removing a marker that isn't there is no error, so switching on twice is fine.
    std::filesystem::remove(marker, ec);
  } else {
    // The data folder may not exist yet, and the write below needs it; a folder already there
    // isn't an error.
    std::filesystem::create_directories(*host.data_dir, ec);
    if (ec) return fail(ec.message());
    TAMLIX_TRY(core::write_file_atomic(marker, ""));
  }
  return state_of(update_state_now(host));
}

}  // namespace

// The handlers stay in the table after this function returns, so those that need `purchases`
// capture their own copy.
void register_account_commands(core::CommandTable& table, PurchasesLink purchases) {
  using core::Runs;
  table.add<core::NoArgs>(
      "account_state",
      [](const core::NoArgs&) -> Result<core::json::Json> {
        return account_state_json(read_account_record(TAMLIX_TRY(core::app_config_dir())), std::nullopt);
      },
      Runs::pool);
  table.add<SignUpArgs>(
      "account_signup",
      [purchases](const SignUpArgs& a) -> Result<core::json::Json> {
        const auto data = TAMLIX_TRY(core::app_config_dir());
        // The inner TAMLIX_TRY returns before `linked` is entered, so the store account is tried
        // only once the sign-up itself went through.
        return linked(data, a.password, TAMLIX_TRY(account_signup_request(data, a.email, a.password, a.name, a.newsletter)),
                      purchases);
      },
      Runs::pool);
  table.add<SignInArgs>(
      "account_signin",
      [purchases](const SignInArgs& a) -> Result<core::json::Json> {
        const auto data = TAMLIX_TRY(core::app_config_dir());
        return linked(data, a.password, TAMLIX_TRY(account_signin_request(data, a.email, a.password)), purchases);
      },
      Runs::pool);
  table.add<EmailArgs>(
      "account_forgot",
      [](const EmailArgs& a) -> Result<core::json::Json> {
        return core::json::Json(TAMLIX_TRY(account_forgot_request(a.email)));
      },
      Runs::pool);
  table.add<core::NoArgs>(
      "account_refresh",
      [](const core::NoArgs&) -> Result<core::json::Json> {
        // This request gives an answer, not a Result, so the only error this command can return is
        // a missing config folder.
        return shown(account_refresh_request(TAMLIX_TRY(core::app_config_dir())));
      },
      Runs::pool);
  table.add<core::NoArgs>(
      "account_send_link",
      [](const core::NoArgs&) -> Result<core::json::Json> {
        return shown(TAMLIX_TRY(account_confirm_request(TAMLIX_TRY(core::app_config_dir()))));
      },
      Runs::pool);
  table.add<core::NoArgs>(
      "account_kit_retry",
      [](const core::NoArgs&) -> Result<core::json::Json> {
        const auto data = TAMLIX_TRY(core::app_config_dir());
        // An empty result means the retry has no answer to show; the stored account is then
        // returned without a notice.
        if (auto retried = email_list_retry(data, true)) return shown(*retried);
        return account_state_json(read_account_record(data), std::nullopt);
      },
      Runs::pool);
  table.add<core::NoArgs>(
      "account_signout",
      [purchases](const core::NoArgs&) -> Result<core::json::Json> {
        const auto data = TAMLIX_TRY(core::app_config_dir());
        // Runs before the account's sign-out, so the store is dealt with even when that request
        // fails and the command returns its error.
        sign_out_purchases(data, purchases);
        return shown(TAMLIX_TRY(account_signout_request(data)));
      },
      Runs::pool);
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
        // Success has nothing to report, so the command answers null and only a failure carries
        // text.
        TAMLIX_TRY(install_update(update_host()));
        return core::json::Json();
      },
      Runs::pool);
  table.add<OnArgs>("update_auto_set", update_auto_set, Runs::pool);
  table.add<ForceArgs>(
      "google_connect_status",
      [](const ForceArgs& a) -> Result<core::json::Json> {
        return google_status_json(write_google_connectors(TAMLIX_TRY(core::app_config_dir()), core::home_dir(), a.force));
      },
      Runs::pool);
}

}  // namespace tamlix::account
