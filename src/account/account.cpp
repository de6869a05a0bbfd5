/*
 * Carries the account's sign-in and sign-out over to the store account through the link's two
 * callbacks. An unset callback means there is nothing to do, and a failure never stops the caller.
 */
#include "account/account.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"

namespace tamlix::account {

AccountState with_purchases(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& home,
                            const std::string& password, AccountState state, const PurchasesLink& link) {
  if (!home || home->empty() || !state.signed_in || !link.sign_in) return state;
  const std::optional<std::string> reason = link.sign_in(data_dir, *home, state.email, password);
  if (!reason) return state;
  // An earlier notice stays in front: "signed in" becomes "signed in; purchases: <reason>".
  state.notice = state.notice && !state.notice->empty() ? fmt::format("{}; purchases: {}", *state.notice, *reason)
                                                        : fmt::format("purchases: {}", *reason);
  return state;
}

void sign_out_purchases(const std::filesystem::path& data_dir, const PurchasesLink& link) {
  if (!link.sign_out) return;
  if (auto done = link.sign_out(data_dir); !done) core::debug_linef("account: store sign-out: {}", done.error());
}

}  // namespace tamlix::account
