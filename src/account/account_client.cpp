/*
 * Talks to the account server and the email list through curl, and keeps what they answer in the
 * account record in the data folder. Sign-in and sign-up check what was typed, post it, and write
 * a fresh record from the reply. Refresh, the confirmation link and the list retry start from the
 * stored record and read it again once the reply is in, because it can change during the wait;
 * they write only if it still belongs to the same account. The pages get the outcome as a record
 * with a notice.
 */
#include "account/account_client.hpp"

#include <glib.h>

#include <limits>

#include <fmt/format.h>

#include "build_info.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

constexpr std::string_view kAccountServer = "https://account.tamlix.app";
constexpr std::string_view kListService = "https://list.tamlix.app/v1/subscribe";

// An override of a service's address.
std::string endpoint(const char* variable, std::string_view built_in) {
  // The variable counts only when it is set, valid UTF-8 and accepted by is_service_url; otherwise
  // the built-in address is used without a word.
  const char* given = std::getenv(variable);
  if (!given || !g_utf8_validate(given, -1, nullptr) || !is_service_url(given)) return std::string(built_in);
  return given;
}

// An answer with any HTTP status, a 401 or 500 included; only a request that got no status at all
// is an error instead.
struct Reply {
  std::uint16_t status = 0;
  Json body;  // null when it isn't JSON
};

// One request; the token and the body travel on curl's standard input.
Result<Reply> account_request(const std::string& method, const std::string& url,
                              const std::optional<Json>& body, const std::optional<std::string>& token) {
  core::CurlCall call;
  call.address = url;
  call.method = method;
  call.limits = {"-N", "--max-time", "20"};
  // The "=" limits curl to exactly this one protocol, so an https address can't end up on plain
  // http.
  call.proto = url.starts_with("http://") ? "=http" : "=https";
  call.token = token;
  if (body) call.json_body = core::json::dump_compact(*body);
  const auto exchange = TAMLIX_TRY(core::curl_call_saying(call));
  if (!exchange.answer) {
    // No status came back: curl's own words say why (a refused connection, a time-out).
    return fail(exchange.said.empty() ? "nothing answered" : exchange.said);
  }
  Reply reply;
  reply.status = exchange.answer->status;
  // A body that doesn't parse becomes null rather than an error. The helpers below read null as
  // "not there", so callers can look up members without checking first.
  reply.body = core::json::parse_text(exchange.answer->body).value_or(Json());
  return reply;
}

// Missing, not a string and empty all come back as empty text, so callers test for empty alone.
std::string text_in(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member of an object; null for anything that is not one.
Json member_in(const Json& o, const char* key) {
  if (!o.is_object()) return Json();
  const auto it = o.find(key);
  return it != o.end() ? *it : Json();
}

// Strict about the type: the text "true" or the number 1 counts as false.
bool true_in(const Json& o, const char* key) {
  if (!o.is_object()) return false;
  const auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Three outcomes: "sent", the server's reason cut to 200 characters, or nothing when the reply has
// no boolean "sent". A reply of sent false without a sendError gives empty text, which still means
// not sent.
std::optional<std::string> link_state(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (const auto it = answer.find("sent"); it != answer.end() && it->is_boolean()) {
    if (it->get<bool>()) return "sent";
    return core::first_chars(text_in(answer, "sendError"), 200);
  }
  return std::nullopt;
}

bool status_in(std::uint16_t status, std::initializer_list<std::uint16_t> list) {
  return std::find(list.begin(), list.end(), status) != list.end();
}

std::string normal_email(std::string_view typed) { return core::lower_text(core::trim_text(typed)); }

// The signed-in answer of sign-in and sign-up.
struct SignedIn {
  // `created` and `link` stay empty when the server didn't give them.
  std::string token, id, email, name;
  std::optional<std::string> created, link;
  bool confirm = false, verified = false;
};
// With `refused` the text is the server's own reason and is shown as it stands; without it the
// text is a cause that the caller puts into a sentence of its own.
struct PostFailure {
  bool refused = false;
  std::string text;
};
// Shared by sign-in and sign-up: posts without a token and sorts the reply into a session, a
// refusal, or a failure to reach the server.
std::expected<SignedIn, PostFailure> account_post(const std::string& path, const Json& body) {
  auto reply = account_request("POST", account_base_url() + path, body, std::nullopt);
  if (!reply) return std::unexpected(PostFailure{false, reply.error()});
  const Json& b = reply->body;
  if (reply->status >= 200 && reply->status < 300) {
    const Json account = member_in(b, "account");
    const std::string token = text_in(b, "token");
    // A success status isn't enough: another server or a login page may answer 200 too. Without a
    // well-formed token, an id and an email nothing is taken over.
    if (!is_session_token(token) || text_in(account, "id").empty() || text_in(account, "email").empty())
      return std::unexpected(PostFailure{false, "that address answered, but not as the Tamlix account server"});
    SignedIn s{token, text_in(account, "id"), text_in(account, "email"), text_in(account, "name"), std::nullopt,
               link_state(b), true_in(b, "confirm"), true_in(account, "verified")};
    if (const std::string created = text_in(account, "created"); !created.empty()) s.created = created;
    return s;
  }
  const std::string error = text_in(b, "error");
  // Only these statuses together with an error text are a refusal. A 500 with a text, or a 401
  // without one, is reported as the server being out of reach.
  if (!error.empty() && status_in(reply->status, {400, 401, 409, 413, 429})) return std::unexpected(PostFailure{true, error});
  return std::unexpected(PostFailure{false, fmt::format("the account server answered {}", reply->status)});
}

// The session the server gave, into the record.
void take_session(Account& a, const SignedIn& s) {
  // Leaves the newsletter choice, the list state and the link state alone; the callers set those
  // themselves.
  a.email = s.email;
  a.name = s.name;
  a.account_id = s.id;
  a.created = s.created;
  a.token = s.token;
  a.confirm = s.confirm;
  a.verified = s.verified;
}

// Returns nothing when the address was added, else the reason, which the callers store in `kit`.
std::optional<std::string> join_email_list(const std::string& email) {
  const Json body = {{"email", std::string(core::trim_text(email))},
                     {"list", "tamlix"},
                     {"source", "tamlix-app"},
                     {"consent", "Send me Tamlix news (beta news and new builds; unsubscribe in any email). Ticked in the "
                                 "Tamlix app when making a Tamlix account."}};
  auto reply = account_request("POST", endpoint("TAMLIX_LIST_URL", kListService), body, std::nullopt);
  if (!reply) return fmt::format("couldn't reach the list ({})", reply.error());
  // Joined only when the list says so: a 200 that says ok false, or gives an
  // error, is a failure the hourly retry tries again.
  const std::string error = text_in(reply->body, "error");
  if (reply->status >= 200 && reply->status < 300 && true_in(reply->body, "ok") && error.empty()) return std::nullopt;
  if (!error.empty()) return error;
  return fmt::format("the list answered {}", reply->status);
}

Result<void> remove_account(const fs::path& data_dir) {
  std::error_code ec;
  // Removing a file that isn't there is no error, so signing out twice succeeds.
  fs::remove(data_dir / "account.json", ec);
  if (ec) return fail(fmt::format("could not remove {}: {}", (data_dir / "account.json").string(), ec.message()));
  return {};
}

// The token is compared as well as the email: after signing out and in again under the same
// address, a late reply to the old session must not change the new one.
bool same_session(const std::optional<Account>& a, const Account& b) { return a && a->email == b.email && a->token == b.token; }

}  // namespace

bool is_service_url(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://127.0.0.1:") || text.starts_with("http://localhost:");
}

std::string account_base_url() {
  // The paths added to it begin with a slash, so one left at the end would give "//v1/me".
  std::string url = endpoint("TAMLIX_ACCOUNT_URL", kAccountServer);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

bool looks_like_email(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  // At most 254 bytes, counted after trimming.
  if (t.empty() || t.size() >= 255) return false;
  // next_utf8_char moves i forward by a whole character, which is why the loop has no step of its
  // own; spaces beyond ASCII are found this way too.
  for (std::size_t i = 0; i < t.size();)
    if (core::is_unicode_space(core::next_utf8_char(t, i))) return false;
  // Exactly one @, with something in front of it.
  const auto at = t.find('@');
  if (at == std::string_view::npos || at == 0 || t.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = t.substr(at + 1);
  const auto dot = domain.rfind('.');
  return dot != std::string_view::npos && dot != 0 && domain.size() - dot - 1 >= 2;
}

// Builds what the pages show. Without a record the defaults of an empty Account are used, so the
// members are the same either way.
Json account_state_json(const std::optional<Account>& a, const std::optional<std::string>& notice) {
  const Account none;
  const Account& r = a ? *a : none;
  auto or_null = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(); };
  Json o = Json::object();
  o["signedIn"] = r.signed_in();
  // An email without a token is what a sign-up leaves behind when the server couldn't be reached.
  // A session the server ended looks the same but for `ended`, so that is ruled out here.
  o["pending"] = a && !r.token && !r.email.empty() && !r.ended;
  o["skipped"] = r.skipped && r.email.empty();
  o["email"] = r.email;
  o["name"] = r.name;
  o["accountId"] = or_null(r.account_id);
  o["created"] = or_null(r.created);
  o["newsletter"] = r.newsletter;
  // `kit` holds "added" or the reason of the last failed try, so any other value with the
  // newsletter ticked means the address is still waiting.
  o["onList"] = r.kit == "added";
  o["listPending"] = r.newsletter && !r.email.empty() && r.kit != "added";
  o["confirmNeeded"] = r.signed_in() && r.confirm && !r.verified;
  o["verified"] = r.verified;
  o["linkSent"] = r.link == "sent";
  // `link` is either "sent" or the reason it wasn't, so linkSent and linkError are never both set.
  o["linkError"] = r.link && *r.link != "sent" ? Json(*r.link) : Json();
  o["ended"] = r.ended;
  o["server"] = account_server_name(account_base_url());
  o["notice"] = or_null(notice);
  return o;
}

std::string account_server_name(std::string_view base) {
  std::string_view rest = base;
  if (const auto at = rest.find("://"); at != std::string_view::npos) rest.remove_prefix(at + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

Result<std::string> account_forgot_request(std::string_view typed) {
  const std::string email = normal_email(typed);
  if (!looks_like_email(email)) return fail("type your email address above, then press Forgot your password?");
  auto reply = account_request("POST", account_base_url() + "/v1/forgot", Json{{"email", email}}, std::nullopt);
  if (!reply) return fail(fmt::format("couldn't reach the Tamlix account server ({}); try again in a moment", reply.error()));
  // The words are the same whether or not the address has an account, so the answer doesn't give
  // that away.
  if (reply->status == 200 && true_in(reply->body, "ok"))
    return fmt::format("If {} has a Tamlix account, we just emailed it a link to choose a new password. The link works for "
                       "1 hour. Not there? Look in spam or promotions.",
                       email);
  if (const std::string error = text_in(reply->body, "error"); !error.empty() && status_in(reply->status, {400, 413, 429, 503}))
    return fail(error);
  return fail(fmt::format("couldn't reach the Tamlix account server (the account server answered {}); try again later",
                          reply->status));
}

Result<AccountAnswer> account_signin_request(const fs::path& data_dir, std::string_view typed, const std::string& password) {
  const std::string email = normal_email(typed);
  if (!looks_like_email(email)) return fail("that doesn't look like an email address");
  if (password.empty()) return fail("type your password");
  auto in = account_post("/v1/signin", Json{{"email", email}, {"password", password}});
  if (!in) {
    if (in.error().refused) return fail(in.error().text);
    return fail(fmt::format("couldn't reach the Tamlix account server ({}); try again later", in.error().text));
  }
  Account a;
  // The list and link states belong to the address, so they are kept only when the record is for
  // the email the server just confirmed; another account starts from the defaults.
  if (auto was = read_account_record(data_dir); was && was->email == in->email) {
    a.newsletter = was->newsletter;
    a.kit = was->kit;
    a.kit_tries = was->kit_tries;
    a.link = was->link;
  }
  take_session(a, *in);
  TAMLIX_TRY(write_account(data_dir, a));
  const std::string notice = a.confirm && !a.verified ? "signed in. Your email isn't confirmed yet: click the link we "
                                                        "emailed you, or press Send the link again"
                                                      : "signed in";
  return AccountAnswer{a, notice};
}

Result<AccountAnswer> account_signup_request(const fs::path& data_dir, std::string_view typed, const std::string& password,
                                             const std::optional<std::string>& given_name, bool newsletter) {
  const std::string email = normal_email(typed);
  if (!looks_like_email(email)) return fail("that doesn't look like an email address");
  // Counted in characters, not bytes, so 8 accented letters are enough; 8 to 200 are accepted.
  const std::size_t chars = core::char_count(password);
  if (chars < 8) return fail(fmt::format("the password needs at least {} characters", 8));
  if (chars > 200) return fail("that password is too long");
  const std::string name = core::first_chars(core::trim_text(given_name.value_or("")), 80);
  const auto was = read_account_record(data_dir);
  Account a;
  a.email = email;
  a.name = name;
  a.newsletter = newsletter;
  // An address already added isn't sent to the list a second time when sign-up is repeated.
  if (was && was->email == email) a.kit = was->kit;
  std::string list_note;
  // The list comes before the account, so the address can be added even if the account server is
  // down; the outcome then goes into the record with the rest.
  if (newsletter && a.kit != "added") {
    if (auto failed = join_email_list(email)) {
      core::debug_linef("account: list: {}", *failed);
      a.kit = *failed;
      // This failure counts as the first of the 48 tries email_list_retry allows.
      a.kit_tries = 1;
      list_note = fmt::format("couldn't add you to the email list yet ({}); Tamlix keeps trying. ", *failed);
    } else {
      core::debug_line("account: list: added (Campaigns mails the confirmation)");
      a.kit = "added";
    }
  }
  const Json body = {{"email", email}, {"password", password}, {"name", name}, {"newsletter", newsletter},
                     {"app", {{"version", core::kVersion}, {"platform", "linux"}}}};
  auto up = account_post("/v1/signup", body);
  if (!up && up.error().refused) {
    // After a refusal the record is written only to remember that the address is on the list, and
    // not when a stored session has a token, since this record has none and would sign that
    // session out.
    if (a.kit == "added" && !(was && was->token)) (void)write_account(data_dir, a);
    return fail(up.error().text);
  }
  // The server is out of reach: the email, name and list state are stored without a token, which
  // the pages show as pending. The password isn't stored, so it has to be typed again.
  if (!up) {
    core::debug_linef("account: signup: {}", up.error().text);
    TAMLIX_TRY(write_account(data_dir, a));
    return AccountAnswer{a, fmt::format("{}{}the account server isn't reachable yet, so your account isn't made; type your "
                                        "password again once you're online",
                                        list_note, a.kit == "added" ? "you're on the email list. " : "")};
  }
  take_session(a, *up);
  a.link = up->link;
  TAMLIX_TRY(write_account(data_dir, a));
  std::string notice;
  if (!a.confirm || a.verified)
    notice = a.kit == "added" ? "your Tamlix account is made. We just emailed you: click the link to confirm the email list"
                              : "your Tamlix account is made";
  else if (!a.link)
    notice = "your Tamlix account is made: press Send the link to confirm your email";
  else if (*a.link == "sent")
    notice = fmt::format("we emailed a link to {}: click it to open Tamlix", a.email);
  else
    notice = fmt::format("your Tamlix account is made, but its confirmation link wasn't sent ({}): press Send the link again",
                         *a.link);
  return AccountAnswer{a, list_note + notice};
}

// Asks the server how the stored session stands. With no session, no answer or an unexpected
// reply, the record comes back as it was, so being offline signs nobody out.
AccountAnswer account_refresh_request(const fs::path& data_dir) {
  const auto stored = read_account_record(data_dir);
  AccountAnswer current{stored, std::nullopt};
  if (!stored || !stored->signed_in()) return current;
  auto reply = account_request("GET", account_base_url() + "/v1/me", std::nullopt, stored->token);
  if (!reply || !reply->body.is_object()) return current;
  if (reply->status == 200) {
    // A reply about another email isn't about this session and is ignored.
    if (text_in(member_in(reply->body, "account"), "email") != stored->email) return current;
    const bool confirm = true_in(reply->body, "confirm");
    const bool verified = true_in(member_in(reply->body, "account"), "verified");
    auto again = read_account_record(data_dir);
    if (!same_session(again, *stored)) return {again, std::nullopt};
    // Written only when something changed. If writing fails, the new values still go to the caller
    // and the failure is logged.
    if (again->confirm != confirm || again->verified != verified) {
      again->confirm = confirm;
      again->verified = verified;
      if (auto written = write_account(data_dir, *again); !written) core::debug_linef("account: {}", written.error());
    }
    std::optional<std::string> notice;
    // Compared with the record from before the request, so the welcome comes with the change to
    // verified and not again once that is stored.
    if (stored->confirm && !stored->verified && verified) notice = "your email is confirmed: welcome to Tamlix";
    return {again, notice};
  }
  // Signing out takes a 401 that also says "ended"; a bare 401 leaves the session in place.
  if (reply->status == 401 && true_in(reply->body, "ended")) {
    auto again = read_account_record(data_dir);
    if (!same_session(again, *stored)) return {again, std::nullopt};
    // The email stays, so the record still says whose session it was, and `ended` keeps it from
    // being shown as a pending sign-up.
    again->token.reset();
    again->account_id.reset();
    again->ended = true;
    if (auto written = write_account(data_dir, *again); !written) core::debug_linef("account: {}", written.error());
    return {again, "your password was changed, so this computer is signed out: sign in with the new one"};
  }
  return current;
}

Result<AccountAnswer> account_signout_request(const fs::path& data_dir) {
  // The server is told first, while the token is still at hand. If that fails it is only logged,
  // and the record is removed all the same.
  if (const auto stored = read_account_record(data_dir); stored && stored->token)
    if (auto sent = account_request("POST", account_base_url() + "/v1/signout", std::nullopt, stored->token); !sent)
      core::debug_linef("account: signout: {}", sent.error());
  TAMLIX_TRY(remove_account(data_dir));
  return AccountAnswer{std::nullopt, "signed out"};
}

Result<AccountAnswer> account_confirm_request(const fs::path& data_dir) {
  const auto stored = read_account_record(data_dir);
  if (!stored || !stored->signed_in()) return fail("make your Tamlix account first");
  auto reply = account_request("POST", account_base_url() + "/v1/confirm/send", std::nullopt, stored->token);
  if (!reply) return fail(fmt::format("couldn't reach the Tamlix account server ({}); try again in a moment", reply.error()));
  if (reply->status != 200) {
    const std::string error = text_in(reply->body, "error");
    return fail(error.empty() ? fmt::format("the account server answered {}", reply->status) : error);
  }
  // Needed before the members are read: a body that isn't an object would read as confirm false,
  // which further down means "your email is confirmed".
  if (!reply->body.is_object()) return fail("that address answered, but not as the Tamlix account server");
  auto again = read_account_record(data_dir);
  if (!same_session(again, *stored)) return fail("the account changed while the link was sent");
  again->confirm = true_in(reply->body, "confirm");
  again->verified = true_in(member_in(reply->body, "account"), "verified");
  // A reply that doesn't say whether the link was sent leaves the earlier state as it is.
  if (auto link = link_state(reply->body)) again->link = link;
  TAMLIX_TRY(write_account(data_dir, *again));
  std::string notice;
  if (again->verified || !again->confirm) notice = "your email is confirmed";
  else if (again->link == "sent") notice = fmt::format("we emailed a new link to {}: click it to open Tamlix", again->email);
  else notice = fmt::format("the link wasn't sent ({}); try again in a moment", again->link.value_or("no answer"));
  return AccountAnswer{again, notice};
}

// Tries the list again for an address that asked for news and isn't on it. Nothing comes back when
// there is nothing to try; `forced` passes over the limit of 48 tries but not the other
// conditions.
std::optional<AccountAnswer> email_list_retry(const fs::path& data_dir, bool forced) {
  const auto stored = read_account_record(data_dir);
  if (!stored || !stored->newsletter || stored->email.empty() || stored->kit == "added" || (!forced && stored->kit_tries >= 48))
    return std::nullopt;
  const auto failed = join_email_list(stored->email);
  auto again = read_account_record(data_dir);
  // Only the email has to match here: a new token for the same address changes nothing about the
  // list.
  if (!again || again->email != stored->email) return std::nullopt;
  std::string notice;
  if (!failed) {
    core::debug_line("account: list: added on a retry (Campaigns mails the confirmation)");
    again->kit = "added";
    again->kit_tries = 0;
    notice = "you're on the email list. We just emailed you: click the link to confirm";
  } else {
    again->kit = *failed;
    // Stops at the largest value, since wrapping to 0 would put the count below 48 again.
    if (again->kit_tries < std::numeric_limits<std::uint32_t>::max()) again->kit_tries += 1;
    core::debug_linef("account: list retry {}: {}", again->kit_tries, *failed);
    notice = fmt::format("couldn't reach the email list ({}); Tamlix tries again every hour", *failed);
  }
  if (auto written = write_account(data_dir, *again); !written) core::debug_linef("account: {}", written.error());
  return AccountAnswer{again, notice};
}

// Sends a request under the stored session and hands back whatever status came with a JSON body,
// so the caller has to look at the status itself.
Result<SessionAnswer> account_session_request(const fs::path& data_dir, const std::string& method,
                                              const std::string& path, const std::optional<Json>& body) {
  const auto account = read_account_record(data_dir);
  if (!account || !account->signed_in()) return fail("signed out of your Tamlix account");
  // Doesn't go through account_request because the time limit is 15 s here, and a body that isn't
  // JSON is an error rather than null.
  core::CurlCall call;
  call.address = account_base_url() + path;
  call.method = method;
  call.limits = {"--max-time", "15"};
  call.proto = call.address.starts_with("http://") ? "=http" : "=https";
  call.token = account->token;
  if (body) call.json_body = core::json::dump_compact(*body);
  const auto answer = TAMLIX_TRY(core::curl_call(call));
  if (!answer) return fail("the Tamlix account server can't be reached");
  auto parsed = core::json::parse_text(answer->body);
  if (!parsed) return fail(fmt::format("the account server answered {}, not as itself", answer->status));
  return SessionAnswer{answer->status, std::move(*parsed)};
}

void kit_retry_loop() {
  // The first try comes after 20 s and the next ones an hour apart (3,600,000 ms). The call holds
  // its thread until the sleep reports that the app is quitting.
  for (auto pause = std::chrono::milliseconds(20'000); core::sleep_unless_quitting(pause);
       pause = std::chrono::milliseconds(3'600'000))
    if (auto data = core::app_config_dir()) (void)email_list_retry(*data, false);
}

}  // namespace tamlix::account
