/*
 * Reads the owner's account record from account.json and writes it back. read_account_record
 * parses the file and pulls the members through one Reader, which notes a wrong type and carries
 * on, so the verdict on the whole record falls once at the end. write_account goes the other way
 * through account_json and replaces the file atomically. The two sides must agree on which members
 * may be null and which are left out, or a record just written won't read again.
 */
#include "account/account_file.hpp"

#include <limits>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;

namespace {

fs::path account_path(const fs::path& data_dir) { return data_dir / "account.json"; }

// Each member as the file must hold it; a wrong type fails the whole record.
struct Reader {
  // Borrowed, so the parsed object must outlive the Reader.
  const core::json::Json& o;
  bool ok = true;
  std::optional<std::string> text(const char* key, bool null_allowed) {
    const auto it = o.find(key);
    if (it == o.end() || (null_allowed && it->is_null())) return std::nullopt;
    if (!it->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return it->get<std::string>();
  }
  bool flag(const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return false;
    // An absent flag is false without harm, but a null or a text fails the record. The type is
    // tested again on return so that get runs on a boolean only.
    if (!it->is_boolean()) ok = false;
    return it->is_boolean() && it->get<bool>();
  }
  std::uint32_t count(const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return 0;
    // Negative and fractional numbers fail the first test; 4294967296 passes it and fails the
    // second, so the narrowing cast below can't lose digits.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      ok = false;
      return 0;
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
};

core::json::Json or_null(const std::optional<std::string>& t) { return t ? core::json::Json(*t) : core::json::Json(); }

}  // namespace

bool is_session_token(std::string_view token) {
  // The bare prefix is refused: "tok_" fails, "tok_a-1" passes.
  if (!token.starts_with(kSessionTokenPrefix) || token.size() == kSessionTokenPrefix.size()) return false;
  for (char c : token.substr(kSessionTokenPrefix.size()))
    if (!core::is_ascii_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

AppAccount read_account(const fs::path& data_dir) {
  AppAccount out;
  // A record with an empty email is still valid, but here it counts as signed out.
  if (auto record = read_account_record(data_dir); record && !record->email.empty()) out.email = record->email;
  return out;
}

std::optional<Account> read_account_record(const fs::path& data_dir) {
  auto text = core::read_text_or_error(account_path(data_dir));
  if (!text) return std::nullopt;
  // The strict reader refuses a key given twice; the record needs its email.
  auto parsed = core::json::parse_text(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("email")) return std::nullopt;
  Reader r{*parsed};
  Account a;
  a.email = r.text("email", false).value_or("");
  a.name = r.text("name", false).value_or("");
  a.account_id = r.text("account_id", true);
  a.created = r.text("created", true);
  a.token = r.text("token", true);
  a.newsletter = r.flag("newsletter");
  a.kit = r.text("kit", true);
  a.skipped = r.flag("skipped");
  a.kit_tries = r.count("kit_tries");
  a.confirm = r.flag("confirm");
  a.verified = r.flag("verified");
  a.link = r.text("link", false);
  a.ended = r.flag("ended");
  // Asked only after the last member is read, since any of the reads above may have cleared it.
  if (!r.ok) return std::nullopt;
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
  // Left out when unset, not written as null: the reader doesn't allow a null link and would
  // refuse the whole record.
  if (a.link) o["link"] = *a.link;
  if (a.ended) o["ended"] = true;
  return o;
}

Result<void> write_account(const fs::path& data_dir, const Account& a) {
  return core::write_private_file_atomic(account_path(data_dir), core::json::dump_pretty(account_json(a)) + "\n");
}

}  // namespace tamlix::account
