#pragma once
// What the owner's Tamlix account does beside its own server: one sign-in
// covers the store account he buys under, and signing out ends both.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::account {

// The account as the pages see it, as far as buying needs it.
struct AccountState {
  bool signed_in = false;
  std::string email;
  std::optional<std::string> notice;
};

// What the account asks of purchases, handed over at start-up because
// purchases builds on the account. `sign_in` answers nothing when the store
// account is signed in (or there is no store to buy from), else the reason.
struct PurchasesLink {
  std::function<std::optional<std::string>(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                           std::string_view email, const std::string& password)>
      sign_in;
  std::function<Result<void>(const std::filesystem::path& data_dir)> sign_out;
};

// Right after a sign-in or sign-up that succeeded: the store account signed
// in with the same email and password. Its failure only adds to the notice;
// the account's own sign-in stands.
AccountState with_purchases(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& home,
                            const std::string& password, AccountState state, const PurchasesLink& link);

// With the account's sign-out: this computer's store account is signed out
// too. A failure is only logged; the account's sign-out goes on.
void sign_out_purchases(const std::filesystem::path& data_dir, const PurchasesLink& link);

}  // namespace tamlix::account
