/*
 * Works out where a store's purchase service is, talks to it over curl, and keeps the signed-in
 * store account in one JSON file. Sign-in stores a base address and a token together; later calls
 * read both back from the file, send the request, and drop the token when the service answers 401.
 * The public functions keep no account in memory: each reads the file afresh, and the ones that
 * change it hold one process-wide lock from that read to the write. Cancelling and refunding post
 * a request and then build the full purchase view again, so the caller gets the state after the
 * change.
 */
#include "purchases/purchases.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/glib_ptr.hpp"
#include "core/json_writer.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "account/account_file.hpp"
#include "guards/store_rules.hpp"
#include "guards/work_build.hpp"
#include "store/store_site.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;

// An IP address written as one: none for a name.
std::optional<bool> ip_loopback(const std::string& host) {
  GInetAddress* ip = g_inet_address_new_from_string(host.c_str());
  if (!ip) return std::nullopt;
  const bool loopback = g_inet_address_get_is_loopback(ip);
  g_object_unref(ip);
  return loopback;
}

// GLib's address parser takes IPv6 without brackets, so "[::1]" has to become "::1" before it is
// tested.
std::string unbracketed(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

// Plain http goes to this computer only.
bool is_loopback_host(std::string_view host) {
  const std::string h = unbracketed(host);
  // Names are not resolved: apart from "localhost" in any letter case, a name counts as remote
  // even if it would lead to this computer.
  if (core::ascii_lower(h) == "localhost") return true;
  return ip_loopback(h).value_or(false);
}

// The registrable domain of a host by the public-suffix list (libpsl, loaded
// only here): "apps.example.co.uk" gives "example.co.uk".
std::optional<std::string> registrable_domain(const std::string& host) {
  using Builtin = const void* (*)();
  using Registrable = const char* (*)(const void*, const char*);
  // The library and both functions are looked up once per process and the result is kept, a
  // failure included: without libpsl every later call answers none too. The handle is never
  // closed, because the kept function pointers lead into it.
  static void* lib = dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  static auto builtin = reinterpret_cast<Builtin>(dlsym(lib, "psl_builtin"));
  static auto registrable = reinterpret_cast<Registrable>(dlsym(lib, "psl_registrable_domain"));
  if (!builtin || !registrable) return std::nullopt;
  const void* list = builtin();
  if (!list) return std::nullopt;
  // None comes back when the host is itself a public suffix, such as "co.uk". Otherwise the
  // pointer leads into the host's own text, so the domain is copied before it is returned.
  const char* domain = registrable(list, host.c_str());
  if (!domain || !*domain) return std::nullopt;
  return std::string(domain);
}

// A null body, a missing key and a value of another type all give none, so callers can pass any
// answer without checking its shape first.
std::optional<std::string> text_member(const core::json::Json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// ---- The account ----

fs::path purchase_account_path(const fs::path& data_dir) { return data_dir / "apps" / "purchase-account.json"; }

// Not recursive: a holder must not call signed_in_call, which takes this lock itself on a 401.
std::mutex& purchase_account_lock() {
  static std::mutex lock;
  return lock;
}

// Takes no lock. Whoever means to write the account back must already hold purchase_account_lock,
// or a change made in between is lost.
Account purchase_account(const fs::path& data_dir) {
  auto text = core::read_text_or_error(purchase_account_path(data_dir));
  if (!text) return {};
  auto account = core::json::read_text<Account>(*text);
  return account ? std::move(*account) : Account{};
}

Result<void> save_purchase_account(const fs::path& data_dir, const Account& account) {
  return core::write_private_file_atomic(purchase_account_path(data_dir), core::json::write_pretty(account));
}

// Everything but the email is replaced, so a null answer clears the id and environment and sets
// the three flags to false. The email is kept when the answer has none. The base, address and
// token are not touched.
void apply_account_answer(Account& account, const core::json::Json& answer) {
  account.account_id = text_member(answer, "accountId");
  if (auto email = text_member(answer, "email")) account.email = std::move(*email);
  auto flag = [&](const char* key) {
    return answer.is_object() && answer.contains(key) && answer[key].is_boolean() && answer[key].get<bool>();
  };
  account.tester = flag("tester");
  account.environment = text_member(answer, "environment");
  account.payments = flag("payments");
  const bool has_frozen = answer.is_object() && answer.contains("frozen");
  // Any value other than null or false counts as frozen, so a string or an object there freezes
  // the account as true does. The two flags above count only a real true.
  account.frozen = has_frozen && !answer["frozen"].is_null() && !(answer["frozen"].is_boolean() && !answer["frozen"].get<bool>());
}

// ---- The service ----

std::optional<std::string> pay_address_for_store(std::string_view store_address) {
  const std::string text(store_address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  const char* host_c = g_uri_get_host(uri);
  // The host and path belong to the parsed address, so both are copied before it is released.
  const std::string host = host_c ? host_c : "";
  std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  g_uri_unref(uri);
  if (host.empty()) return std::nullopt;
  // The service address must end in a slash, since request paths such as "api/v1/account" are
  // appended to it as they are. An empty path becomes "/".
  if (!path.ends_with('/')) path += '/';
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (is_loopback_host(host)) {
    // GLib gives an IPv6 host without its brackets; they are put back so that the colons in "::1"
    // don't run into the port.
    const std::string shown = host.find(':') != std::string::npos && !host.starts_with('[') ? "[" + host + "]" : host;
    return fmt::format("http://{}:8789{}", shown, path);
  }
  // An address is no domain: "pay." before it would name someone else's host.
  if (ip_loopback(unbracketed(host))) return std::nullopt;
  auto domain = registrable_domain(core::ascii_lower(host));
  if (!domain) return std::nullopt;
  return fmt::format("https://pay.{}{}", *domain, path);
}

// Fails only when the address is refused or no answer came. Any HTTP status, errors included, is
// returned as an Answer for the caller to judge.
Result<Answer> purchase_curl(std::string_view service, std::string_view method,
                             std::string_view path, const std::optional<std::string>& token,
                             const std::optional<core::json::Json>& body) {
  const std::string request = std::string(service) + std::string(path);
  const std::string host = core::address_host(service);
  // In curl's notation "=https" allows that protocol and no other. It is loosened to plain http
  // only for a service on this computer, so a token or password doesn't cross the network
  // unencrypted.
  std::string proto = "=https";
  if (request.size() > 6 && request.starts_with("http://")) {
    if (!is_loopback_host(core::url_host(service))) return fail("the purchase service must be https");
    proto = "=http";
  }
  core::CurlCall call;
  call.address = request;
  call.method = std::string(method);
  // 45 seconds for the whole request, 10 of them at most to connect, and an answer of up to 4 MiB
  // (4194304 bytes).
  call.limits = {"--max-time", "45", "--connect-timeout", "10", "--max-filesize", "4194304"};
  call.proto = proto;
  call.token = token;
  if (body) call.json_body = core::json::dump_compact(*body);
  const auto answer = TAMLIX_TRY(core::curl_call(call));
  if (!answer) return fail(fmt::format("couldn't reach the store's purchase service ({})", host));
  // The query is cut off before logging: "api/v1/x?q=1" is logged as "api/v1/x".
  const std::string_view logged = path.substr(0, path.find('?'));
  core::debug_line(fmt::format("purchases: {} {} {} -> {}", method, host, logged, answer->status));
  auto parsed = core::json::parse_text(answer->body);
  return Answer{answer->status, parsed ? std::move(*parsed) : core::json::Json()};
}

// The order matters: the fixed sentence for "payments-off" wins over the service's own message,
// and that message wins over the sentences for a bare status. A body that isn't JSON falls through
// to the status.
std::string service_error_text(std::uint16_t status, const core::json::Json& body) {
  if (text_member(body, "error") == "payments-off") return "Purchases aren't available yet.";
  if (auto message = text_member(body, "message"); message && !message->empty()) return *message;
  if (status == 401) return "sign in again: the store signed you out";
  if (status == 404) return "the store's purchase service isn't at that address";
  return fmt::format("the store's purchase service answered {}", status);
}

// Sign-in saves the base and token together, so a token goes only to the service that issued it,
// even if the chosen address has changed since.
Result<Credentials> purchase_credentials(const fs::path& data_dir) {
  const Account account = purchase_account(data_dir);
  if (!account.base || !account.token) return fail("Sign in to buy: Settings → Tamlix Account");
  return Credentials{*account.base, *account.token};
}

Result<Answer> signed_in_call(const fs::path& data_dir, std::string_view method, std::string_view path,
                              const std::optional<core::json::Json>& body) {
  const Credentials credentials = TAMLIX_TRY(purchase_credentials(data_dir));
  Answer answer = TAMLIX_TRY(purchase_curl(credentials.base, method, path, credentials.token, body));
  // "wrong-password" is about something typed for this one request, not about the token, so that
  // 401 goes back to the caller and the sign-in stays.
  if (answer.status != 401 || text_member(answer.body, "error") == "wrong-password") return answer;
  {
    // The lock is taken only after the network call, so a slow service doesn't block other
    // changes, and the account is read again to keep what changed meanwhile.
    std::lock_guard hold(purchase_account_lock());
    Account account = purchase_account(data_dir);
    account.token.reset();
    (void)save_purchase_account(data_dir, account);
  }
  return fail("sign in again: the store signed you out (Settings → Tamlix Account)");
}

// The owner's typed address wins over any store. A web store whose address yields no service gives
// none; it does not fall back to the port on this computer.
std::optional<ServiceChoice> purchase_service_choice(const fs::path& data_dir, const fs::path& home) {
  const Account account = purchase_account(data_dir);
  if (account.address) return ServiceChoice{*account.address, true};
  const auto source = store::app_store_source(data_dir, home);
  if (!source) return std::nullopt;
  if (source->kind == store::StoreSource::Kind::web) {
    auto service = pay_address_for_store(source->address);
    if (!service) return std::nullopt;
    return ServiceChoice{*service, source->company.empty()};
  }
  // The owner's own store site: his work build's store, else the built-in one.
  const std::optional<std::string> work = guards::work_build_store();
  const std::optional<std::string> store = work ? work : store::builtin_store_link();
  // A work build's store is used but marked not trusted; the built-in store is trusted. If neither
  // yields an address, the local port below is the answer.
  if (auto service = store ? pay_address_for_store(*store) : std::nullopt) return ServiceChoice{*service, !work};
  return ServiceChoice{"http://127.0.0.1:8789/", false};
}

std::optional<std::string> purchase_service_address(const fs::path& data_dir, const fs::path& home) {
  auto choice = purchase_service_choice(data_dir, home);
  return choice ? std::optional<std::string>(choice->address) : std::nullopt;
}

// The request is made before the lock is taken, because signed_in_call locks the same mutex on a
// 401 and would otherwise wait on itself.
Result<Account> refresh_purchase_account(const fs::path& data_dir) {
  const Answer answer = TAMLIX_TRY(signed_in_call(data_dir, "GET", "api/v1/account", std::nullopt));
  if (answer.status != 200) return fail(service_error_text(answer.status, answer.body));
  std::lock_guard hold(purchase_account_lock());
  Account account = purchase_account(data_dir);
  apply_account_answer(account, answer.body);
  TAMLIX_TRY(save_purchase_account(data_dir, account));
  return account;
}

// The typed values are checked here first, so a malformed email or password is refused without a
// request.
Result<Account> store_account_sign_in(const fs::path& data_dir, std::string_view service, std::string_view email_in,
                                      const std::string& password, bool create) {
  const std::string email(core::trim_text(email_in));
  const bool email_ok = !email.empty() && email.size() <= 254 && email.find('@') != std::string::npos &&
                        std::none_of(email.begin(), email.end(), [](char c) {
                          // Where char is signed, the bytes of a non-ASCII letter are negative and
                          // would pass for control characters without this cast.
                          const auto u = static_cast<unsigned char>(c);
                          return u < 0x20 || u == 0x7f;
                        });
  // No white space anywhere inside, Unicode's included.
  bool spaced = false;
  for (const auto piece : core::split_runs(email, core::is_unicode_space))
    if (piece.size() != email.size()) spaced = true;
  if (!email_ok || spaced) return fail("type your email");
  if (password.empty() || password.size() > 1024) return fail("type your password");
  // Counted in characters, unlike the 1024 byte limit above, and asked only of a new account: a
  // shorter existing password can still sign in.
  if (create && core::char_count(password) < 10) return fail("a password for the store is 10 characters or more");
  core::json::Json body = core::json::Json::object();
  body["email"] = email;
  body["password"] = password;
  const Answer answer = TAMLIX_TRY(
      purchase_curl(service, "POST", create ? "api/v1/accounts" : "api/v1/sign-in", std::nullopt, body));
  const auto token = text_member(answer.body, "token");
  // A success status without a token is no sign-in: nothing is saved and it ends as a service
  // error below.
  if ((answer.status == 200 || answer.status == 201) && token) {
    std::lock_guard hold(purchase_account_lock());
    Account account = purchase_account(data_dir);
    account.base = std::string(service);
    account.token = *token;
    // Set before the store's answer is applied: the store's spelling of the email wins if it sends
    // one, else the typed one stays.
    account.email = email;
    apply_account_answer(account, answer.body.is_object() && answer.body.contains("account") ? answer.body["account"] : core::json::Json());
    TAMLIX_TRY(save_purchase_account(data_dir, account));
    return account;
  }
  if (answer.status == 401) return fail("that email and password don't match an account at the store");
  if (answer.status == 409) return fail("there's already an account with that email: sign in instead");
  return fail(service_error_text(answer.status, answer.body));
}

// Only the local file changes; the service is not told. The base, address and email stay.
Result<void> store_account_sign_out(const fs::path& data_dir) {
  std::lock_guard hold(purchase_account_lock());
  Account account = purchase_account(data_dir);
  account.token.reset();
  account.account_id.reset();
  account.environment.reset();
  account.tester = false;
  account.payments = false;
  return save_purchase_account(data_dir, account);
}

// ---- Purchases ----

Result<std::string> check_purchase_id(std::string_view id) {
  // The id becomes part of a request path, so characters such as "/", "?" and "." are refused:
  // they could turn the request into one for another address.
  const bool ok = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '_';
  });
  if (!ok) return fail("not a purchase id");
  return core::percent_encode(id);
}

// Never fails: a problem is put in the view's "error" beside an empty list. An error handed in by
// the caller skips the fetch, so it is not replaced by a newer one.
core::json::Json list_purchases(const fs::path& data_dir, const fs::path& home, const std::optional<std::string>& error,
                    bool fetch) {
  const Account before = purchase_account(data_dir);
  const bool signed_in = before.base && before.token;
  std::optional<std::string> problem = error;
  core::json::Json purchases = core::json::Json::array();
  if (!error && fetch && signed_in) {
    auto answer = signed_in_call(data_dir, "GET", "api/v1/purchases", std::nullopt);
    if (!answer) {
      problem = answer.error();
    } else if (answer->status != 200) {
      problem = service_error_text(answer->status, answer->body);
    } else if (answer->body.is_object() && answer->body.contains("purchases") && answer->body["purchases"].is_array()) {
      // Each entry is copied, since it gets two extra members and is then moved into the view.
      for (core::json::Json entry : answer->body["purchases"]) {
        const std::string status = text_member(entry, "status").value_or("");
        if (status == "pending" || status == "cancelled") continue;
        // An entry that isn't an object has no status, so it passes the filter above; as an empty
        // object it can take the two flags, both false.
        if (!entry.is_object()) entry = core::json::Json::object();
        const bool subscription = text_member(entry, "type") == "subscription";
        const bool completed = status == "completed";
        const bool refund_asked = entry.contains("refundRequestedAt") && !entry["refundRequestedAt"].is_null();
        // A completed one-off purchase can be refunded until a refund has been asked for. A
        // completed subscription can't be refunded here, but can be cancelled while "renews" is
        // exactly true.
        entry["canRefund"] = !subscription && completed && !refund_asked;
        entry["canCancel"] = subscription && completed && entry.contains("renews") && entry["renews"] == true;
        purchases.push_back(std::move(entry));
      }
    }
  }
  // Read again because the fetch may have ended the sign-in on a 401. The view then says signed
  // out, while the service shown is still the one that was asked.
  const Account account = purchase_account(data_dir);
  std::optional<std::string> service = signed_in ? before.base : purchase_service_address(data_dir, home);
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? core::json::Json(*v) : core::json::Json(); };
  core::json::Json view = core::json::Json::object();
  view["service"] = service ? core::json::Json(core::address_host(*service)) : core::json::Json();
  view["address"] = text_or_null(account.address);
  view["signed_in"] = account.base.has_value() && account.token.has_value();
  view["email"] = text_or_null(account.email);
  view["tester"] = account.tester;
  view["environment"] = text_or_null(account.environment);
  view["payments"] = account.payments;
  view["frozen"] = account.frozen;
  view["purchases"] = std::move(purchases);
  view["error"] = text_or_null(problem);
  // This email comes from a different account record than "email" above, so the two can differ.
  view["account_email"] = text_or_null(account::read_account(data_dir).email);
  return view;
}

namespace {

core::json::Json answer_with(core::json::Json view, std::string said) {
  core::json::Json out = core::json::Json::object();
  out["view"] = std::move(view);
  out["said"] = std::move(said);
  return out;
}

}  // namespace

Result<core::json::Json> cancel_subscription(const fs::path& data_dir, const fs::path& home, std::string_view id) {
  const std::string path_id = TAMLIX_TRY(check_purchase_id(id));
  const Answer answer =
      TAMLIX_TRY(signed_in_call(data_dir, "POST", fmt::format("api/v1/purchases/{}/cancel", path_id), core::json::Json::object()));
  if (answer.status != 200) return fail(service_error_text(answer.status, answer.body));
  // The list is fetched after the cancellation so that it shows the new state. If that fetch
  // fails, the cancellation still counts as done and the problem appears in the view's "error".
  return answer_with(list_purchases(data_dir, home, std::nullopt, true),
                     "Cancelled: it stays yours until the end of the period you paid for.");
}

Result<core::json::Json> request_refund(const fs::path& data_dir, const fs::path& home, std::string_view id,
                            std::string_view reason) {
  const std::string path_id = TAMLIX_TRY(check_purchase_id(id));
  core::json::Json body = core::json::Json::object();
  // Trimmed first, then cut, so leading spaces don't use up the 500 characters.
  body["reason"] = core::first_chars(core::trim_text(reason), 500);
  const Answer answer =
      TAMLIX_TRY(signed_in_call(data_dir, "POST", fmt::format("api/v1/purchases/{}/refund", path_id), body));
  // Both statuses are successes; the "decided" member, not the status, tells whether the money
  // question is already settled or still waits for the store.
  if (answer.status != 200 && answer.status != 202) return fail(service_error_text(answer.status, answer.body));
  const std::string said = text_member(answer.body, "decided") == "refunded"
                               ? "Refunded. It's off your account now."
                               : "Refund asked for: the store looks at it and you'll see it here.";
  return answer_with(list_purchases(data_dir, home, std::nullopt, true), said);
}

}  // namespace tamlix::purchases
