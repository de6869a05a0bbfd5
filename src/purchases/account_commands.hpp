#pragma once
// The pages' road to the store purchase account: its state with the owner's
// purchases, linking it to his Tamlix account, its service address, and
// signing it in and out. Each answers the purchases view.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::purchases {


core::json::Json purchases_state(const std::filesystem::path& data_dir, const std::filesystem::path& home);
Result<core::json::Json> purchases_link(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                            const std::string& password);
Result<core::json::Json> purchases_set_address(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   std::string_view address);
Result<core::json::Json> purchases_sign_in(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                               std::string_view email, const std::string& password, bool create);
Result<core::json::Json> purchases_sign_out(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// Right after the Tamlix account's own sign-in or sign-up: the store account
// signed in with the same email and password (made when the store knows none).
// Nothing when done or when there is no store to buy from; else what went
// wrong, for the account's notice. The password goes only to a service the
// owner chose or the built-in one; any other he links by hand.
std::optional<std::string> joint_store_sign_in(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                               std::string_view email, const std::string& password);

// The joint sign-in and the store sign-out, as the Tamlix account calls them.
account::PurchasesLink account_purchases_link();

}  // namespace tamlix::purchases
