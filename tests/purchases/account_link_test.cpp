// The Tamlix account's sign-in and sign-out carry the store account along,
// against the loopback purchase service: a sign-in that went through signs
// the store account in too, a store that won't take it only adds to the
// notice, and the account's sign-out signs the store account out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "account/account.hpp"
#include "core/fetch.hpp"
#include "purchases/account_commands.hpp"
#include "purchases/purchase_service_fixture.hpp"
#include "purchases/purchases.hpp"
#include "store/zorv_store.hpp"
#include "support/test_support.hpp"

namespace tamlix::purchases {
namespace {

using account::AccountState;

TEST_F(PurchaseService, TheAccountsSignInTakesTheStoreAccountAlong) {
  const Path home = tmp / "home";
  const auto link = account_purchases_link();
  ASSERT_TRUE(purchases_set_address(data, home, base));
  const AccountState signed_in{true, "ana@example.com", "signed in"};

  // Nothing is sent for an account that isn't signed in, or without a home folder.
  for (const auto& [state, where] : {std::pair{AccountState{false, "ana@example.com", "signed out"}, std::optional(home)},
                                     std::pair{signed_in, std::optional<Path>()}}) {
    const AccountState out = account::with_purchases(data, where, "right-password", state, link);
    EXPECT_EQ(out.notice, state.notice);
    EXPECT_FALSE(purchase_account(data).token);
  }

  const AccountState out = account::with_purchases(data, home, "right-password", signed_in, link);
  EXPECT_EQ(out.notice, "signed in");
  EXPECT_EQ(purchase_account(data).token, "good");

  // Another password at the store: the sign-in stands and the notice says what to do.
  const AccountState taken = account::with_purchases(data, home, "a long new password",
                                                     AccountState{true, "taken@example.com", ""}, link);
  EXPECT_TRUE(taken.signed_in);
  EXPECT_EQ(taken.notice,
            "purchases: your store account has another password: type it once under Purchases to bring your "
            "purchases here");

  account::sign_out_purchases(data, link);
  EXPECT_FALSE(purchase_account(data).token);
  EXPECT_EQ(purchase_account(data).base, base) << "the service stays for the next sign-in";
}

TEST_F(PurchaseService, AServiceHeDidntChooseIsLinkedByHandAfterTheAccountsSignIn) {
  const Path home = tmp / "home";
  test::write_file(store::store_site_index_path(home), "<!doctype html>");
  const auto choice = purchase_service_choice(data, home);
  ASSERT_TRUE(choice);
  const AccountState out = account::with_purchases(data, home, "right-password",
                                                   AccountState{true, "ana@example.com", "signed in"},
                                                   account_purchases_link());
  EXPECT_EQ(out.notice, fmt::format("signed in; purchases: link your store account by hand under Purchases (its "
                                    "purchase service here is {})",
                                    core::address_host(choice->address)));
  EXPECT_FALSE(purchase_account(data).token);
  EXPECT_FALSE(std::filesystem::exists(tmp / "log")) << "the service never heard the password";
}

}  // namespace
}  // namespace tamlix::purchases
