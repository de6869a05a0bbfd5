/*
 * Talks JMAP to Fastmail over curl. jmap_call is the one way out: it checks the address, sends the
 * token and turns bad statuses into errors. fastmail_session uses it to learn the API address and
 * the account, jmap_response then posts method calls to that address, and find_response picks one
 * call's answer from the result. The only shared state is the connect override, kept under a mutex
 * and read anew for each request.
 */
#include "mail/jmap.hpp"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::mail {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

std::mutex connect_lock;
std::optional<std::string> connect_to;

// Returns a copy, so the lock isn't held while curl runs.
std::optional<std::string> current_connect_to() {
  std::lock_guard hold(connect_lock);
  return connect_to;
}

const char* kUnreachable = "Fastmail couldn't be reached";

std::string text_or_empty(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Unlike text_or_empty, this tells a missing or non-string value (none) from an empty string.
std::optional<std::string> text_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Applies to requests that start after it; passing none clears the override.
void set_jmap_connect_to(std::optional<std::string> host_port) {
  std::lock_guard hold(connect_lock);
  connect_to = std::move(host_port);
}

std::string fastmail_session_url() { return fmt::format("https://{}/jmap/session", fastmail_api_host); }

bool fastmail_url_ok(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url || url->scheme != "https" || !url->userinfo.empty()) return false;
  // The parser drops a written 443; any port left is another one.
  if (url->port) return false;
  const std::string host = core::ascii_lower(url->host);
  // The dot before the host name matters: "x." in front of it passes, a bare "x" run into it
  // doesn't. The length test rules out a host that is only the dot and the name.
  return host == fastmail_api_host || (host.size() > fastmail_api_host.size() + 1 &&
                                       host.ends_with(fmt::format(".{}", fastmail_api_host)));
}

Result<JmapAnswer> jmap_call(std::string_view address, std::string_view token,
                             const std::optional<Json>& body) {
  // Checked before the token is put into the call, so a refused address never gets it.
  if (!fastmail_url_ok(address)) return fail(fmt::format("Fastmail's JMAP address must be https on {}", fastmail_api_host));
  core::CurlCall call;
  call.address = std::string(address);
  call.method = body ? "POST" : "GET";
  // At most 40 seconds in all, 10 of them to connect, and an answer of up to 8388608 bytes (8
  // MiB).
  call.limits = {"--max-time", "40", "--connect-timeout", "10", "--max-filesize", "8388608"};
  call.proto = "=https";
  // The token goes only to curl's configuration on its standard input: on no
  // command line and in no file.
  call.token = std::string(token);
  call.headers = {"Accept: application/json"};
  if (body) call.json_body = body->dump();
  call.connect_to = current_connect_to();
  auto answer = core::curl_call(call);
  if (!answer) return fail(answer.error());
  // No error but no answer either: the server wasn't reached.
  if (!*answer) return fail(kUnreachable);
  const std::uint16_t status = (*answer)->status;
  core::debug_linef("mail: {} {} -> {}", call.method, core::url_host(address), status);
  if (status == 401 || status == 403)
    return fail(
        "Fastmail didn't accept the API token (it may have been revoked): make a new one with Email and Email "
        "submission access");
  if (status < 200 || status > 299) return fail(fmt::format("Fastmail answered {}", status));
  // A body that isn't JSON becomes null instead of throwing. The call still succeeds, so callers
  // must test the shape of the value.
  Json value = Json::parse((*answer)->body, nullptr, false);
  if (value.is_discarded()) value = Json();
  return JmapAnswer{status, std::move(value)};
}

Result<MailSession> fastmail_session(std::string_view token) {
  const JmapAnswer answer = TAMLIX_TRY(jmap_call(fastmail_session_url(), token, std::nullopt));
  const Json& s = answer.value;
  MailSession session;
  session.api_url = text_or_empty(s, "apiUrl");
  // Later calls send the token to this address, so it must pass the same test as the fixed one. A
  // session that isn't an object also ends here, since its apiUrl reads as empty.
  if (session.api_url.empty() || !fastmail_url_ok(session.api_url))
    return fail("Fastmail's session has no JMAP address Tamlix can use");
  const Json* primary = s.is_object() && s.contains("primaryAccounts") ? &s["primaryAccounts"] : nullptr;
  auto mail_account = primary && primary->is_object() ? primary->find("urn:ietf:params:jmap:mail") : Json::const_iterator();
  // The order of these tests matters: the iterator may be compared with end() only once `primary`
  // is known to be an object.
  if (!primary || !primary->is_object() || mail_account == primary->end() || !mail_account->is_string())
    return fail("this Fastmail token has no mail account");
  session.account_id = mail_account->get<std::string>();
  constexpr const char* submission = "urn:ietf:params:jmap:submission";
  const bool server_can = s.contains("capabilities") && s["capabilities"].is_object() && s["capabilities"].contains(submission);
  bool account_can = false;
  if (s.contains("accounts") && s["accounts"].is_object())
    if (auto a = s["accounts"].find(session.account_id); a != s["accounts"].end() && a->is_object())
      if (auto caps = a->find("accountCapabilities"); caps != a->end() && caps->is_object())
        account_can = caps->contains(submission);
  // Sending needs the submission capability twice, from the server and from this account. A
  // missing or malformed part counts as no, and the session is still returned for reading.
  session.can_send = server_can && account_can;
  session.username = text_or_empty(s, "username");
  return session;
}

Result<Json> jmap_response(std::string_view api_url, std::string_view token,
                           const Json& method_calls) {
  Json body = Json::object();
  body["using"] = Json::array({"urn:ietf:params:jmap:core", "urn:ietf:params:jmap:mail", "urn:ietf:params:jmap:submission"});
  body["methodCalls"] = method_calls;
  const JmapAnswer answer = TAMLIX_TRY(jmap_call(api_url, token, body));
  const Json& v = answer.value;
  if (!v.is_object() || !v.contains("methodResponses") || !v["methodResponses"].is_array())
    return fail("Fastmail's answer wasn't JMAP");
  const Json& responses = v["methodResponses"];
  // One "error" entry fails the whole request, even if other calls in it succeeded. The message
  // takes the description, else the type, else the word "error". Failures listed inside a normal
  // response, such as notCreated, are left for the caller to read.
  for (const Json& r : responses) {
    if (!r.is_array() || r.empty() || !r[0].is_string() || r[0].get_ref<const std::string&>() != "error") continue;
    const Json args = r.size() > 1 ? r[1] : Json();
    const std::string detail = text_at(args, "description").value_or(text_at(args, "type").value_or("error"));
    return fail(fmt::format("Fastmail refused it ({})", detail));
  }
  return responses;
}

Json find_response(const Json& responses, std::string_view call_id) {
  if (!responses.is_array()) return Json();
  for (const Json& r : responses) {
    // A response is a name, its arguments and the call id, in that order; anything shorter is
    // passed over.
    if (!r.is_array() || r.size() < 3 || !r[2].is_string()) continue;
    const std::string& id = r[2].get_ref<const std::string&>();
    // Only one-character ids can match, like the "e" and "s" of build_jmap_email, so a new call
    // needs an id of that length. Without a match the result is null.
    if (id.size() == 1 && id == call_id) return r[1];
  }
  return Json();
}

}  // namespace tamlix::mail
