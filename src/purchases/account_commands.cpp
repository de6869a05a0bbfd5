/*
 * Carries out the purchase account commands and answers with a freshly built purchases view.
 * Linking and the joint sign-in share one helper that first tries to sign in and makes a store
 * account only when that is refused as a mismatch. The service address and the sign-in belong
 * together in the saved account, so changing the address drops the sign-in. The joint sign-in
 * differs from the rest: it gives back a sentence or nothing, and no view.
 */
#include "purchases/account_commands.hpp"

#include <fmt/format.h>

#include "account/account_file.hpp"
#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "guards/store_rules.hpp"
#include "purchases/purchases.hpp"

namespace tamlix::purchases {

namespace fs = std::filesystem;

// The account is refreshed only when there are credentials, and a failed refresh becomes a message
// inside the view, so the page still gets its purchases.
core::json::Json purchases_state(const fs::path& data_dir, const fs::path& home) {
  std::optional<std::string> error;
  if (purchase_credentials(data_dir))
    if (auto refreshed = refresh_purchase_account(data_dir); !refreshed) error = refreshed.error();
  return list_purchases(data_dir, home, error, true);
}

namespace {

// Signs in with the Tamlix account's email and password; with no store
// account for that email, makes one with them. `taken` is the sentence when
// the store has the email under another password.
Result<void> sign_in_or_make(const fs::path& data_dir, const std::string& service, std::string_view email,
                             const std::string& password, const std::optional<std::string>& taken) {
  // Signing in comes before making an account, so an existing one is used when the password fits.
  auto signed_in = store_account_sign_in(data_dir, service, email, password, false);
  if (signed_in) return {};
  // The refusal is recognised by the start of its text, so this must change together with that
  // wording. Other errors, and passwords under 10 characters, end here without an attempt to make
  // an account.
  if (!signed_in.error().starts_with("that email and password don't match") || core::char_count(password) < 10)
    return fail(signed_in.error());
  auto made = store_account_sign_in(data_dir, service, email, password, true);
  // The mismatch can mean an unknown email or a wrong password; this second answer settles that it
  // was the password. Without a `taken` sentence the first sign-in's error is given.
  if (!made && made.error().starts_with("there's already an account")) return fail(taken.value_or(signed_in.error()));
  TAMLIX_TRY(made);
  return {};
}

}  // namespace

Result<core::json::Json> purchases_link(const fs::path& data_dir, const fs::path& home, const std::string& password) {
  const auto email = account::read_account(data_dir).email;
  if (!email) return fail("sign in to your Tamlix account first");
  const auto service = purchase_service_address(data_dir, home);
  if (!service) return fail("there's no App Store set up to buy from");
  TAMLIX_TRY(sign_in_or_make(data_dir, *service, *email, password, std::nullopt));
  return list_purchases(data_dir, home, std::nullopt, true);
}

std::optional<std::string> joint_store_sign_in(const fs::path& data_dir, const fs::path& home, std::string_view email,
                                               const std::string& password) {
  const auto choice = purchase_service_choice(data_dir, home);
  if (!choice) return std::nullopt;
  std::optional<std::string> failure;
  if (!choice->trusted) {
    failure = fmt::format("link your store account by hand under Purchases (its purchase service here is {})",
                          core::address_host(choice->address));
  } else if (auto linked = sign_in_or_make(data_dir, choice->address, email, password,
                                           "your store account has another password: type it once under Purchases to "
                                           "bring your purchases here");
             !linked) {
    failure = linked.error();
  }
  // The reason is logged as well as returned; nothing is logged when linking worked.
  if (failure) core::debug_line(fmt::format("account: purchases link: {}", *failure));
  return failure;
}

account::PurchasesLink account_purchases_link() {
  return {joint_store_sign_in, store_account_sign_out};
}

Result<core::json::Json> purchases_set_address(const fs::path& data_dir, const fs::path& home, std::string_view address) {
  const std::string_view typed = core::trim_text(address);
  // Stays none for a blank address, which clears the owner's own choice; a wrong address fails
  // before the account is touched.
  std::optional<std::string> wanted;
  if (!typed.empty()) wanted = TAMLIX_TRY(guards::validate_store_address(typed));
  {
    // Held from reading the account to saving it, so another holder of this lock can't change it
    // in between; the block ends before the view is built.
    std::lock_guard hold(purchase_account_lock());
    Account account = purchase_account(data_dir);
    // Entering the same address again keeps the sign-in, as the fields below are cleared only on a
    // real change.
    if (account.address != wanted) {
      // Another service: the sign-in at the old one ends here.
      account.address = wanted;
      account.base.reset();
      account.token.reset();
      account.account_id.reset();
      account.payments = false;
    }
    TAMLIX_TRY(save_purchase_account(data_dir, account));
  }
  return list_purchases(data_dir, home, std::nullopt, false);
}

Result<core::json::Json> purchases_sign_in(const fs::path& data_dir, const fs::path& home, std::string_view email,
                               const std::string& password, bool create) {
  const auto service = purchase_service_address(data_dir, home);
  if (!service) return fail("there's no App Store set up to buy from");
  (void)TAMLIX_TRY(store_account_sign_in(data_dir, *service, email, password, create));
  return list_purchases(data_dir, home, std::nullopt, true);
}

Result<core::json::Json> purchases_sign_out(const fs::path& data_dir, const fs::path& home) {
  // A failed sign-out returns its error here, with no view.
  TAMLIX_TRY(store_account_sign_out(data_dir));
  return list_purchases(data_dir, home, std::nullopt, false);
}

}  // namespace tamlix::purchases
