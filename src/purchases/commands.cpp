/*
 * Registers the commands through which the app's pages buy, sign in, refund and share, and turns
 * their arguments into calls to the purchase code. Account commands go through add_store_call,
 * which finds the data and home folders anew for each call. Work that reaches the store or follows
 * a checkout page runs on the pool, while the two commands that only touch the sheet registry run
 * on the main thread. A sheet's token ties its quote, card, pay and cancel commands to one
 * registered entry.
 */
#include "purchases/commands.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app_runtime/folder_apps.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "platform/file_manager.hpp"
#include "purchases/account_commands.hpp"
#include "purchases/app_share.hpp"
#include "purchases/purchase_sheet.hpp"
#include "purchases/purchases.hpp"
#include "purchases/share_commands.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;

struct CreateArgs {
  std::string id;
  std::vector<PersonIn> people;
  std::optional<std::int64_t> days;
};
TAMLIX_ARGS(CreateArgs, (id, req), (people, req), (days, opt));

struct PasswordArgs {
  std::string password;
};
TAMLIX_ARGS(PasswordArgs, (password, req));

struct AddressArgs {
  std::string address;
};
TAMLIX_ARGS(AddressArgs, (address, req));

struct SignInArgs {
  std::string email;
  std::string password;
  bool create = false;
};
TAMLIX_ARGS(SignInArgs, (email, req), (password, req), (create, req));

struct RefundArgs {
  std::string id;
  std::string reason;
};
TAMLIX_ARGS(RefundArgs, (id, req), (reason, req));

struct TokenArgs {
  std::string token;
};
TAMLIX_ARGS(TokenArgs, (token, req));

// Without a password, paying still works for a local test sheet; a store purchase is answered with
// the status use-password, so the page can ask for it and call again.
struct PayArgs {
  std::string token;
  std::optional<std::string> password;
};
TAMLIX_ARGS(PayArgs, (token, req), (password, opt));

struct AddCardArgs {
  std::string token;
  bool test = false;
};
TAMLIX_ARGS(AddCardArgs, (token, req), (test, req));

// The sheet's app name titles the checkout window a payment may open.
std::string sheet_app_name(std::string_view token) {
  // The sheet may have ended by now. The title then lacks an app name, and the call that follows
  // reports the closed sheet itself.
  auto quote = quote_by_token(token);
  return quote ? quote->app_name : std::string();
}

Result<void> open_purchases_page() {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  // An account without a base counts as signed out. A base has to end in a slash, since pay/ is
  // appended straight to it. The opened window's label is dropped, so nothing here follows or
  // closes it.
  const Account account = purchase_account(data);
  if (!account.base) return fail("Sign in to buy: Settings → Tamlix Account");
  (void)TAMLIX_TRY(open_checkout_window(fmt::format("{}pay/", *account.base), "Your purchases"));
  return {};
}

Result<ShareMade> share_create(const CreateArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const fs::path downloads = core::downloads_dir(dirs.home);
  (void)TAMLIX_TRY(app_runtime::resolve_app_copy(dirs.data_dir, dirs.home, a.id));
  // Reached only when the id resolved to an app copy above; the copy itself is dropped, as
  // make_share takes the id.
  return make_share(dirs.data_dir, dirs.home, a.id, a.people, a.days, downloads);
}

Result<void> share_reveal(const core::PathArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  // The path comes with the command, so check_share_file has to accept it before the file manager
  // is pointed at it.
  TAMLIX_TRY(check_share_file(data, a.path));
  return platform::show_in_file_manager(a.path);
}

// A command answering the purchases view, worked on the data and home folders.
template <class Args, class F>
void add_store_call(core::CommandTable& table, const char* name, F work) {
  // The folder lookup and the pool are fixed here, and a failed lookup is the command's answer
  // without running work. The handler holds its own copy of work because it outlives this call.
  table.add<Args>(
      name,
      [work](const Args& a) -> Result<core::json::Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return work(dirs, a);
      },
      core::Runs::pool);
}

}  // namespace

void register_purchases_commands(core::CommandTable& table) {
  // Each talks to the store, so none runs on the main thread.
  add_store_call<core::NoArgs>(table, "purchases_state",
                               [](const core::DataAndHome& d, const core::NoArgs&) { return purchases_state(d.data_dir, d.home); });
  add_store_call<PasswordArgs>(table, "purchases_link", [](const core::DataAndHome& d, const PasswordArgs& a) {
    return purchases_link(d.data_dir, d.home, a.password);
  });
  add_store_call<AddressArgs>(table, "purchases_set_address", [](const core::DataAndHome& d, const AddressArgs& a) {
    return purchases_set_address(d.data_dir, d.home, a.address);
  });
  add_store_call<SignInArgs>(table, "purchases_sign_in", [](const core::DataAndHome& d, const SignInArgs& a) {
    return purchases_sign_in(d.data_dir, d.home, a.email, a.password, a.create);
  });
  add_store_call<core::NoArgs>(table, "purchases_sign_out",
                               [](const core::DataAndHome& d, const core::NoArgs&) { return purchases_sign_out(d.data_dir, d.home); });
  add_store_call<core::IdArgs>(table, "purchases_cancel", [](const core::DataAndHome& d, const core::IdArgs& a) {
    return cancel_subscription(d.data_dir, d.home, a.id);
  });
  add_store_call<RefundArgs>(table, "purchases_refund", [](const core::DataAndHome& d, const RefundArgs& a) {
    return request_refund(d.data_dir, d.home, a.id, a.reason);
  });
  // Opens a window of the store's own: no command waits on it.
  table.add<core::NoArgs>("purchases_open_page", [](const core::NoArgs&) { return open_purchases_page(); },
                          core::Runs::pool);
  // Quote and cancel only look into the sheets' registry.
  table.add<TokenArgs>(
      "purchase_sheet_quote",
      [](const TokenArgs& a) -> Result<Quote> {
        auto quote = quote_by_token(a.token);
        // An entry leaves the registry when its sheet is paid, cancelled or expired, so a page
        // that asks late gets this error.
        if (!quote) return fail("this purchase sheet has closed");
        return *quote;
      },
      core::Runs::main);
  table.add<TokenArgs>(
      "purchase_sheet_cancel",
      [](const TokenArgs& a) -> Result<core::json::Json> {
        // Cancelling an unknown token or a sheet in the middle of paying does nothing, and the
        // command still answers null.
        cancel_purchase_sheet(a.token);
        return core::json::Json();
      },
      core::Runs::main);
  table.add<PayArgs>(
      "purchase_sheet_pay",
      [](const PayArgs& a) -> Result<core::json::Json> {
        // No parent label is given, since that is read when a new sheet is opened and this one
        // already exists.
        PurchaseHost host(sheet_app_name(a.token), std::nullopt);
        // This can block for as long as a checkout page is followed, and window calls wait on the
        // main thread, so it has to stay on the pool.
        return purchase_sheet_flow(a.token, a.password, host);
      },
      core::Runs::pool);
  table.add<AddCardArgs>(
      "purchase_sheet_add_card",
      [](const AddCardArgs& a) -> Result<Quote> {
        PurchaseHost host(sheet_app_name(a.token), std::nullopt);
        return wallet_setup(a.token, a.test, host);
      },
      core::Runs::pool);
  table.add<TokenArgs>(
      "purchase_sheet_for_install",
      [](const TokenArgs& a) -> Result<core::json::Json> { return purchase_sheet_for_install(TAMLIX_TRY(core::app_config_dir()), a.token); },
      core::Runs::pool);
  table.add<core::IdArgs>(
      "share_info",
      [](const core::IdArgs& a) -> Result<ShareInfo> { return share_info(TAMLIX_TRY(core::app_config_dir()), a.id); },
      core::Runs::pool);
  // Reads, encrypts and packs a whole build.
  table.add<CreateArgs>("share_create", share_create, core::Runs::pool);
  table.add<core::PathArgs>("share_reveal", share_reveal, core::Runs::pool);
  table.add<core::NoArgs>(
      "share_my_code", [](const core::NoArgs&) -> Result<std::string> { return share_my_code(TAMLIX_TRY(core::app_config_dir())); },
      core::Runs::pool);
  table.add<core::NoArgs>(
      "apps_developer_mode_and_retry",
      [](const core::NoArgs&) -> Result<std::optional<apps::StoreListing>> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return developer_mode_and_retry(dirs.data_dir, dirs.home);
      },
      core::Runs::pool);
}

}  // namespace tamlix::purchases
