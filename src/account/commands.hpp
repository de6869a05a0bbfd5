#pragma once
// The account, support and update commands of the pages.
#include "account/account.hpp"
#include "core/command_table.hpp"

namespace tamlix::account {

// `purchases` links a sign-in to the store account he buys with.
void register_account_commands(core::CommandTable& table, PurchasesLink purchases = {});

}  // namespace tamlix::account
