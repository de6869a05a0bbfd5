#pragma once
// The owner's Tamlix account as account.json in the data folder keeps it;
// what other areas read of it, and the whole record the account client
// reads and writes (mode 0600: it holds the session token).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::account {

// How the account server's session tokens begin: three letters and "_".
inline constexpr std::string_view kSessionTokenPrefix = "tok_";
// A session token of the account server's form: the prefix, then at least
// one ASCII letter, digit, "-" or "_". Sign-in and the bug report both judge
// a token by this.
bool is_session_token(std::string_view token);

struct AppAccount {
  std::optional<std::string> email;  // none when signed out or empty
};

// A missing or unreadable file reads as signed out.
AppAccount read_account(const std::filesystem::path& data_dir);

struct Account {
  std::string email;
  std::string name;
  std::optional<std::string> account_id;
  std::optional<std::string> created;
  std::optional<std::string> token;
  bool newsletter = false;
  std::optional<std::string> kit;  // "added", or the last list error
  bool skipped = false;
  std::uint32_t kit_tries = 0;
  bool confirm = false;
  bool verified = false;
  std::optional<std::string> link;  // "sent", or the last send error
  bool ended = false;
  bool signed_in() const { return account_id && token; }
};

// None when there is no record or it doesn't read.
std::optional<Account> read_account_record(const std::filesystem::path& data_dir);
Result<void> write_account(const std::filesystem::path& data_dir, const Account& account);
core::json::Json account_json(const Account& account);

}  // namespace tamlix::account
