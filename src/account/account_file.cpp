#include "account/account_file.hpp"

#include <limits>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;

namespace {

fs::path account_path(const fs::path& data_dir) { return data_dir / "account.json"; }

std::optional<std::string> optional_text(const core::json::Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flag(const core::json::Json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

core::json::Json or_null(const std::optional<std::string>& t) { return t ? core::json::Json(*t) : core::json::Json(); }

}  // namespace

AppAccount read_account(const fs::path& data_dir) {
  AppAccount out;
  if (auto record = read_account_record(data_dir); record && !record->email.empty()) out.email = record->email;
  return out;
}

std::optional<Account> read_account_record(const fs::path& data_dir) {
  auto text = core::read_text_or_error(account_path(data_dir));
  if (!text) return std::nullopt;
  auto parsed = core::json::parse_text(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const core::json::Json& o = *parsed;
  Account a;
  a.email = optional_text(o, "email").value_or("");
  a.name = optional_text(o, "name").value_or("");
  a.account_id = optional_text(o, "account_id");
  a.created = optional_text(o, "created");
  a.token = optional_text(o, "token");
  a.newsletter = flag(o, "newsletter");
  a.kit = optional_text(o, "kit");
  a.skipped = flag(o, "skipped");
  if (const auto it = o.find("kit_tries"); it != o.end() && it->is_number_unsigned() &&
                                            it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    a.kit_tries = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  a.confirm = flag(o, "confirm");
  a.verified = flag(o, "verified");
  a.link = optional_text(o, "link");
  a.ended = flag(o, "ended");
  return a;
}

core::json::Json account_json(const Account& a) {
  core::json::Json o = core::json::Json::object();
  o["email"] = a.email;
  o["name"] = a.name;
  o["account_id"] = or_null(a.account_id);
  o["created"] = or_null(a.created);
  o["token"] = or_null(a.token);
  o["newsletter"] = a.newsletter;
  o["kit"] = or_null(a.kit);
  o["skipped"] = a.skipped;
  o["kit_tries"] = a.kit_tries;
  o["confirm"] = a.confirm;
  o["verified"] = a.verified;
  if (a.link) o["link"] = *a.link;
  if (a.ended) o["ended"] = true;
  return o;
}

Result<void> write_account(const fs::path& data_dir, const Account& a) {
  return core::write_private_file_atomic(account_path(data_dir), core::json::dump_pretty(account_json(a)) + "\n");
}

}  // namespace tamlix::account
