/*
 * Answers the apps' mail calls and keeps the single Fastmail account behind them, with the
 * username in a file and the token in the keyring. connect_fastmail picks the handler by op, and a
 * handler that needs Fastmail first gets a token, then the session that token opens, then makes
 * its request at the address the session gave. The file and the keyring item belong together: the
 * username read from the file is half of the key the token is found under, so the file is read
 * first and the order of writes and removals matters.
 */
#include "mail/mail_account.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "mail/jmap.hpp"
#include "mail/mail_send.hpp"
#include "platform/secret_store.hpp"

namespace tamlix::mail {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

platform::SecretKey token_key(std::string_view username) {
  return {std::string(mail_token_service), std::string(username)};
}

struct AccountFile {
  std::string username;
  std::optional<std::string> token;  // only in a file written before the keyring held it
};

// A file that can't be read as a JSON object counts as no account. An object without a username
// still counts as one, with an empty name, so callers can't take a result here as proof of a
// usable account.
std::optional<AccountFile> read_account_file(const fs::path& data_dir) {
  auto value = core::read_json_file(mail_account_path(data_dir));
  if (!value || !value->is_object()) return std::nullopt;
  AccountFile out;
  out.username = text_at(*value, "username").value_or("");
  out.token = text_at(*value, "token");
  return out;
}

// Written whole beside itself and renamed over the old file.
Result<void> write_account_file(const fs::path& data_dir, std::string_view username) {
  const fs::path file = mail_account_path(data_dir);
  // The part file lies in the same folder as the real one, so the rename stays within one
  // filesystem, and the process id keeps two processes from writing the same part file.
  const fs::path part = file.parent_path() / fmt::format("mail-account.part-{}", ::getpid());
  // The body is built afresh with the username alone, so a write also drops a token the old file
  // held.
  Json body = Json::object();
  body["username"] = std::string(username);
  TAMLIX_TRY(core::replace_private_file(part, body.dump()));
  // When the rename fails the old file is still in place. The part file is removed, and an error
  // from that removal is ignored so the caller hears about the rename.
  if (auto moved = core::sys::rename(part, file); !moved) {
    std::error_code ec;
    fs::remove(part, ec);
    return fail(fmt::format("couldn't keep the Fastmail account: {}", moved.error()));
  }
  return {};
}

constexpr const char* kTokenLabel = "Fastmail API token for Tamlix Internal apps";
// Taking data() of the view gives a proper C string only because the view covers a whole string
// literal, which ends in a null byte.
const char* kNotInternal = not_internal_sentence.data();

// An app that isn't allowed learns nothing of the account: it isn't read at all, so "connected" is
// false and "account" null even while one is connected, and "reason" says why.
Json status_answer(const fs::path& data_dir, const AppMailCaller& app) {
  const auto account = app.allowed ? read_mail_account(data_dir) : std::nullopt;
  Json out = Json::object();
  out["allowed"] = app.allowed;
  out["connected"] = account.has_value();
  out["account"] = account ? Json(account->username) : Json();
  out["reason"] = app.allowed ? Json() : Json(kNotInternal);
  return out;
}

Result<Json> identities_answer(const fs::path& data_dir, const Json& call) {
  const std::string token = TAMLIX_TRY(mail_token_for_call(data_dir, call));
  const MailSession session = TAMLIX_TRY(fastmail_session(token));
  // A token without sending rights gives an empty list, not a failure.
  if (!session.can_send) return Json::array();
  // A JMAP method call is a triple of name, arguments and call id. The id "i" must match the one
  // read_identities looks for.
  const Json calls = Json::array({Json::array({"Identity/get", Json{{"accountId", session.account_id}}, "i"})});
  const Json responses = TAMLIX_TRY(jmap_response(session.api_url, token, calls));
  return identities_json(read_identities(responses));
}

// The checks run from cheapest to costliest: the token's form, then Fastmail's own answer, then
// the owner's consent. Nothing is stored before he agrees, so a failure or a refusal at any step
// leaves an earlier account as it was.
Result<Json> connect_answer(const fs::path& data_dir, const AppMailCaller& app, const Json& call, const AskOwner& ask) {
  const std::string given = std::string(core::trim_text(text_at(call, "token").value_or("")));
  if (!token_rule_ok(given)) return fail("give a Fastmail API token (token)");
  const MailSession session = TAMLIX_TRY(fastmail_session(given));
  if (!session.can_send)
    return fail(
        "this Fastmail token can't send mail: make one with Email submission access in Fastmail's Settings \u2192 "
        "Privacy & Security \u2192 API tokens");
  // Connecting the token already in use succeeds without a question and without a write.
  if (same_mail_token(read_mail_account(data_dir), given))
    return Json{{"connected", true}, {"account", session.username}};
  // A missing ask function counts as a no; calling an empty std::function would throw.
  const bool yes =
      ask && ask(fmt::format("Let Tamlix Internal apps send email as {}?", session.username),
                 fmt::format("{} gives Tamlix this Fastmail account. Tamlix Internal apps (Zorv Support, Zorv Mail) can "
                             "then send from it and its addresses; Tamlix asks you before every email.",
                             app.name),
                 "Allow");
  if (!yes) return Json{{"connected", false}, {"status", "cancelled"}};
  TAMLIX_TRY(write_mail_account(data_dir, given, session.username));
  core::debug_linef("mail: {} connected a Fastmail account for internal apps", app.id);
  return Json{{"connected", true}, {"account", session.username}};
}

}  // namespace

bool token_rule_ok(std::string_view token) {
  if (token.size() < 8 || token.size() > 512) return false;
  for (unsigned char c : token)
    if (c < 33 || c > 126) return false;
  return true;
}

fs::path mail_account_path(const fs::path& data_dir) { return data_dir / "apps" / "mail-account.json"; }

// The keyring's token comes first and the file's is only the fallback. This read can write too, to
// the keyring and to the file, when an old token has to move.
std::optional<MailAccount> read_mail_account(const fs::path& data_dir) {
  const auto file = read_account_file(data_dir);
  if (!file) return std::nullopt;
  auto kept = platform::lookup_secret(token_key(file->username));
  // A failed lookup and a lookup that found nothing both end as no token, which lets the file's
  // token be tried.
  std::optional<std::string> token = kept && *kept ? *kept : std::nullopt;
  // True at once when the keyring already has a token; one still in the file is then dropped
  // unused.
  bool in_keyring = token.has_value();
  if (!token && file->token && token_rule_ok(*file->token)) {
    token = file->token;
    // A keyring that refuses only leaves this false. The file's token is still returned, so mail
    // works without a keyring.
    in_keyring = platform::store_secret(token_key(file->username), kTokenLabel, *token).has_value();
  }
  // A token left in the file from before leaves it once the keyring holds
  // one; while no keyring can take it, the file keeps it.
  if (file->token && in_keyring) {
    if (auto moved = write_account_file(data_dir, file->username); !moved)
      core::debug_linef("mail: the account file kept its token: {}", moved.error());
    else
      core::debug_line("mail: the Fastmail token left the account file for the keyring");
  }
  if (!token || !token_rule_ok(*token)) return std::nullopt;
  return MailAccount{*token, file->username};
}

Result<void> write_mail_account(const fs::path& data_dir, std::string_view token, std::string_view username) {
  const fs::path folder = mail_account_path(data_dir).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // Read before the file is replaced, since afterwards nothing would name the earlier account's
  // keyring item.
  const auto before = read_account_file(data_dir);
  // The keyring goes first: if it refuses, the file hasn't been touched and still names the
  // earlier account.
  if (auto kept = platform::store_secret(token_key(username), kTokenLabel, token); !kept)
    return fail(fmt::format("couldn't keep the Fastmail account: {}", kept.error()));
  TAMLIX_TRY(write_account_file(data_dir, username));
  // The item of an account this one replaced would be left behind otherwise.
  if (before && before->username != username) (void)platform::clear_secret(token_key(before->username));
  return {};
}

void forget_mail_account(const fs::path& data_dir) {
  // The item is cleared before the file goes, because the file holds the username needed to find
  // it.
  if (const auto file = read_account_file(data_dir)) (void)platform::clear_secret(token_key(file->username));
  std::error_code ec;
  fs::remove(mail_account_path(data_dir), ec);
}

bool same_mail_token(const std::optional<MailAccount>& account, std::string_view token) {
  return account && account->token == token;
}

// A token in the call wins over the stored one. Blank text such as "  " counts as none given and
// falls through to the stored account, while a malformed token fails instead of quietly sending
// from another account.
Result<std::string> mail_token_for_call(const fs::path& data_dir, const Json& call) {
  if (const auto given = text_at(call, "token")) {
    const std::string_view trimmed = core::trim_text(*given);
    if (!trimmed.empty()) {
      if (!token_rule_ok(trimmed)) return fail("that isn't a Fastmail API token");
      return std::string(trimmed);
    }
  }
  const auto account = read_mail_account(data_dir);
  if (!account) return fail("no Fastmail account is connected for sending: connect one in Zorv Mail's Settings");
  return account->token;
}

std::vector<MailIdentity> read_identities(const Json& responses) {
  std::vector<MailIdentity> out;
  const Json args = find_response(responses, "i");
  // An absent response comes back as null, and one without a "list" array is treated alike: no
  // identities.
  if (!args.is_object() || !args.contains("list") || !args["list"].is_array()) return out;
  for (const Json& entry : args["list"]) {
    const auto id = text_at(entry, "id");
    const auto email = text_at(entry, "email");
    // An entry needs both an id and an email to be kept; a missing name just becomes empty text.
    if (!id || !email) continue;
    out.push_back(MailIdentity{*id, *email, text_at(entry, "name").value_or("")});
  }
  return out;
}

Json identities_json(const std::vector<MailIdentity>& identities) {
  Json out = Json::array();
  for (const MailIdentity& i : identities) out.push_back(Json{{"id", i.id}, {"email", i.email}, {"name", i.name}});
  return out;
}

Result<Json> connect_fastmail(const fs::path& data_dir, const AppMailCaller& app, const Json& call, const AskOwner& ask) {
  const std::string op = text_at(call, "op").value_or("");
  // Status is answered before the permission check, so a refused app can still read the reason.
  // Every op below it needs an allowed app.
  if (op == "mail.status") return status_answer(data_dir, app);
  if (!app.allowed) return fail(kNotInternal);
  if (op == "mail.disconnect") {
    forget_mail_account(data_dir);
    return Json{{"connected", false}};
  }
  if (op == "mail.identities") return identities_answer(data_dir, call);
  if (op == "mail.connect") return connect_answer(data_dir, app, call, ask);
  if (op == "mail.send") return send_app_mail(data_dir, app, call, ask);
  return fail(fmt::format("unknown call {}", op));
}

}  // namespace tamlix::mail
