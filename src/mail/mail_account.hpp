#pragma once
// The one Fastmail account the Tamlix Internal apps send through: its
// username in apps/mail-account.json, its API token in the desktop's keyring;
// and the apps' mail calls, answered for an app already judged allowed or not.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "mail/app_mail.hpp"

namespace tamlix::mail {

struct MailAccount {
  std::string token;
  std::string username;
};

// The app making a mail call, and whether it may send at all.
struct AppMailCaller {
  std::string id;
  std::string name;
  bool allowed = false;
};

// Shows the owner a question; true only when he chose the confirming button.
using AskOwner = std::function<bool(const std::string& title, const std::string& detail, const std::string& button)>;

inline constexpr std::string_view not_internal_sentence =
    "only Tamlix Internal apps can send email: apps from the App Store can't";
// The keyring item's service; its account is the Fastmail username.
inline constexpr std::string_view mail_token_service = "com.tamlix.app.mail";

// 8 to 512 bytes, each printable ASCII other than a space.
bool token_rule_ok(std::string_view token);

std::filesystem::path mail_account_path(const std::filesystem::path& data_dir);
// A token still written in the file moves to the keyring, and the file keeps
// only the username, whenever the keyring can take it.
std::optional<MailAccount> read_mail_account(const std::filesystem::path& data_dir);
Result<void> write_mail_account(const std::filesystem::path& data_dir, std::string_view token, std::string_view username);
// The file and the keyring item gone; nothing there is no failure.
void forget_mail_account(const std::filesystem::path& data_dir);
bool same_mail_token(const std::optional<MailAccount>& account, std::string_view token);

Result<std::string> mail_token_for_call(const std::filesystem::path& data_dir, const core::json::Json& call);
std::vector<MailIdentity> read_identities(const core::json::Json& responses);
core::json::Json identities_json(const std::vector<MailIdentity>& identities);

// One "mail." call of an app; the op is the call's "op".
Result<core::json::Json> connect_fastmail(const std::filesystem::path& data_dir, const AppMailCaller& app,
                                          const core::json::Json& call, const AskOwner& ask);

}  // namespace tamlix::mail
