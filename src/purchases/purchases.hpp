#pragma once
// The store's purchase service: where it is, one curl child per call, the
// sentence for an answer that is not a success, and calls made as the signed-in
// store account; and that account, kept in apps/purchase-account.json.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::purchases {


// ---- The store purchase account ----

struct Account {
  std::optional<std::string> base;
  std::optional<std::string> address;
  std::optional<std::string> email;
  std::optional<std::string> token;
  std::optional<std::string> account_id;
  bool tester = false;
  std::optional<std::string> environment;
  bool payments = false;
  bool frozen = false;
};
TAMLIX_RECORD(Account,
  (base, opt), (address, opt), (email, opt), (token, opt), (account_id, opt), (tester), (environment, opt),
  (payments), (frozen));

std::filesystem::path purchase_account_path(const std::filesystem::path& data_dir);
// Held from the read to the end of the write of every change to the account.
std::mutex& purchase_account_lock();
// The account; the empty one when the file is missing or does not read whole.
Account purchase_account(const std::filesystem::path& data_dir);
Result<void> save_purchase_account(const std::filesystem::path& data_dir, const Account& account);
// Copies the store's account object (accountId, email, tester, environment,
// payments, frozen) into the account.
void apply_account_answer(Account& account, const core::json::Json& answer);

// ---- The purchase service ----

// The service of a store: "pay." on the store's registrable domain over
// https, or port 8789 over plain http for a store on this computer; none for
// an address without a host, another IP address, or a host with no
// registrable domain.
std::optional<std::string> pay_address_for_store(std::string_view store_address);

struct Answer {
  std::uint16_t status = 0;
  core::json::Json body;  // null when empty or not JSON
};

// One request: /usr/bin/curl reading its address, the token's header file
// and the body from a configuration on standard input.
Result<Answer> purchase_curl(std::string_view service, std::string_view method,
                             std::string_view path, const std::optional<std::string>& token,
                             const std::optional<core::json::Json>& body);

std::string service_error_text(std::uint16_t status, const core::json::Json& body);

struct Credentials {
  std::string base;
  std::string token;
};
Result<Credentials> purchase_credentials(const std::filesystem::path& data_dir);

// A call as the signed-in account; a 401 (other than a wrong password) ends
// the sign-in before the refusal.
Result<Answer> signed_in_call(const std::filesystem::path& data_dir, std::string_view method, std::string_view path,
                              const std::optional<core::json::Json>& body);

// The purchase service of this copy: the owner's own address, else the App
// Store's service; none when there is no App Store to buy from.
std::optional<std::string> purchase_service_address(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& home);

// The service and whether it is one the Tamlix password may go to without the
// owner's say: an address he typed, or the App Store's own (his or the built-in
// one); not a company's store he joined by a link, his work build's store, or
// the stand-in port on this computer.
struct ServiceChoice {
  std::string address;
  bool trusted = false;
};
std::optional<ServiceChoice> purchase_service_choice(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& home);
Result<Account> refresh_purchase_account(const std::filesystem::path& data_dir);
Result<Account> store_account_sign_in(const std::filesystem::path& data_dir, std::string_view service,
                                      std::string_view email, const std::string& password, bool create);
Result<void> store_account_sign_out(const std::filesystem::path& data_dir);

// ---- Purchases ----

// The account and the owner's purchases, as every purchases command answers.
core::json::Json list_purchases(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                    const std::optional<std::string>& error, bool fetch);

// 1 to 64 ASCII letters, digits, "-" and "_", percent-encoded for the path.
Result<std::string> check_purchase_id(std::string_view id);

// {view, said}.
Result<core::json::Json> cancel_subscription(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                 std::string_view id);
Result<core::json::Json> request_refund(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                            std::string_view id, std::string_view reason);

}  // namespace tamlix::purchases
