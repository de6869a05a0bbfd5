#pragma once
// The owner's Tamlix account on the maker's account server: signing up and
// in, the refresh that learns of a confirmed address or a changed password,
// a new confirmation link, a forgotten password, signing out, and the email
// list joined on sign-up and retried every hour. Every request is one curl
// child whose address, token and body come on its standard input.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "account/account_file.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::account {

// Whether an endpoint override may be used: https, or http to this
// computer's loopback address with a port.
bool is_service_url(std::string_view text);
// TAMLIX_ACCOUNT_URL when is_service_url allows it, trailing slashes
// removed; else the maker's account server.
std::string account_base_url();
// The text between "://" and the next "/": the host with its port.
std::string account_server_name(std::string_view base);

// The account as the pages see it, never with its token.
core::json::Json account_state_json(const std::optional<Account>& account, const std::optional<std::string>& notice);

// What a request leaves: the record as it now stands and the sentence to show.
struct AccountAnswer {
  std::optional<Account> account;
  std::optional<std::string> notice;
};

bool looks_like_email(std::string_view text);

// One request of the signed-in owner's session (the hub's invitations):
// "signed out of your Tamlix account" without one, else the status and the
// JSON body, or why there is none.
struct SessionAnswer {
  std::uint16_t status = 0;
  core::json::Json body;
};
Result<SessionAnswer> account_session_request(const std::filesystem::path& data_dir, const std::string& method,
                                              const std::string& path, const std::optional<core::json::Json>& body);

Result<std::string> account_forgot_request(std::string_view email);
Result<AccountAnswer> account_signin_request(const std::filesystem::path& data_dir, std::string_view email,
                                             const std::string& password);
Result<AccountAnswer> account_signup_request(const std::filesystem::path& data_dir, std::string_view email,
                                             const std::string& password, const std::optional<std::string>& name,
                                             bool newsletter);
AccountAnswer account_refresh_request(const std::filesystem::path& data_dir);
Result<AccountAnswer> account_signout_request(const std::filesystem::path& data_dir);
Result<AccountAnswer> account_confirm_request(const std::filesystem::path& data_dir);

// Tries the email list again when the record still waits for it (always
// when forced, else while fewer than 48 tries failed); none when it had
// nothing to do.
std::optional<AccountAnswer> email_list_retry(const std::filesystem::path& data_dir, bool forced);
// The hourly retry, until the program quits.
void kit_retry_loop();

}  // namespace tamlix::account
