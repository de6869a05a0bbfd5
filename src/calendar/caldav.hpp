#pragma once
// An installed app's company calendar over CalDAV: it signs in once with the
// owner's work address and an app password, then sends checked CalDAV
// requests through this program, which adds the credentials. The password is
// kept in the desktop's keyring and nowhere else (without one the sign-in
// fails), and reaches curl only on its standard input, never its arguments
// or a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::calendar {

struct CaldavRequest {
  std::string method = {};
  std::string path = {};
  std::optional<std::string> if_match = {};
  std::optional<std::string> body = {};
  std::optional<std::string> depth = {};
  std::optional<std::string> content_type = {};
  bool if_none_match = false;
};

// The CalDAV service's https base; TAMLIX_CALDAV_URL (https only) stands in
// for it so tests can reach a loopback server.
std::string caldav_base();
// Its host, the `server` of every answer.
std::string caldav_server();

// The private file in which an earlier build kept passwords when no keyring
// ran; read only to move what it holds into the keyring.
std::filesystem::path caldav_password_file(const std::filesystem::path& data_dir);

std::filesystem::path caldav_json_path(const std::filesystem::path& app_dir);
std::string caldav_keychain_service(const std::filesystem::path& data_dir);
std::string caldav_keychain_account(std::string_view app_id, std::string_view email);

bool email_chars_ok(std::string_view email);
bool valid_work_email(std::string_view email);
bool caldav_path_chars_ok(std::string_view path);

// The signed-in address of the app whose own folder is `app_dir`, or none.
std::optional<std::string> read_caldav_account(const std::filesystem::path& app_dir);

Result<void> caldav_keychain_save(const std::filesystem::path& data_dir, const std::string& service,
                                  const std::string& account, std::string_view password);
void caldav_keychain_delete(const std::filesystem::path& data_dir, const std::string& service,
                            const std::string& account);
// None when neither the keyring nor the old file holds it.
std::optional<std::string> caldav_keychain_find(const std::filesystem::path& data_dir, const std::string& service,
                                                const std::string& account);

// One request: {status, body, etag}, or a sentence.
Result<core::json::Json> caldav_request(const std::filesystem::path& data_dir, std::string_view email,
                                        std::string_view password, const CaldavRequest& request);

// One bridge call of the app whose own folder is `app_dir`.
Result<core::json::Json> caldav_call(const std::filesystem::path& data_dir, std::string_view app_id,
                                     const std::filesystem::path& app_dir, std::string_view op,
                                     const core::json::Json& args);

// Forgets the app's sign-in: its kept password and its caldav.json.
void caldav_forget(const std::filesystem::path& data_dir, std::string_view app_id,
                   const std::filesystem::path& app_dir);

}  // namespace tamlix::calendar
