/*
 * Makes the HTTP calls to the App Store's intake and reads what it says about an account.
 * intake_curl builds one curl call and returns the status with the parsed body, whatever the
 * status is; it fails when the call can't be made or gets no answer. The account checks build on
 * it by asking "me", and a 401 there makes them call forget_sign_in.
 */
#include "submission/intake.hpp"

#include <gio/gio.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/json_writer.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "submission/board.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"

namespace tamlix::submission {

namespace {

// A form value in double quotes, so that a ";" or "," in a name is no field separator.
std::string form_quoted(std::string_view text) {
  // Quotes and backslashes get a backslash, so a file named a"b goes out as "a\"b" and doesn't end
  // the value early.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Judges the text alone, without a name lookup: "localhost" in any case, or a numeric loopback
// address. Brackets around an IPv6 address are taken off first because GLib's parser doesn't
// accept them.
bool is_loopback_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  const std::string h(host);
  if (core::ascii_lower(h) == "localhost") return true;
  GInetAddress* ip = g_inet_address_new_from_string(h.c_str());
  if (!ip) return false;
  const bool loopback = g_inet_address_get_is_loopback(ip);
  g_object_unref(ip);
  return loopback;
}

Result<IntakeAnswer> intake_curl(std::string_view intake, std::string_view method,
                                 std::string_view path, const std::optional<std::string>& token,
                                 const std::optional<core::json::Json>& body, const std::optional<PackageBody>& package) {
  const std::string host = core::address_host(intake);
  core::CurlCall call;
  // Joined as they are, so the intake must end in "/", as set_developer_intake stores it.
  call.address = std::string(intake) + std::string(path);
  call.method = std::string(method);
  // Three reads made without a sign-in get 8 seconds; "me" with a token gets the full 300.
  const bool quick = method == "GET" && !token && (path == "me" || path == "content-questions" || path == "agreement");
  call.limits = {"--max-time", quick ? "8" : "300", "--connect-timeout", "10"};
  // These limits replace the 300 seconds: curl gives up when the transfer stays below 4096 bytes a
  // second for 120 seconds.
  if (package) {
    // A large package on a slow link may take hours; only a stalled transfer is given up.
    call.limits = {"--speed-limit", "4096", "--speed-time", "120", "--connect-timeout", "10"};
    call.time_limit_secs.reset();
    call.form.push_back(fmt::format("package=@{};type=application/vnd.tamlix.app+zip;filename={}",
                                    form_quoted(package->file.string()), form_quoted(package->file_name)));
    call.form_strings.push_back("listing=" + package->listing);
  }
  // The "=" makes the scheme the sole one curl may use. Plain http is let through for this
  // computer alone, since the call may carry the token.
  call.proto = "=https";
  if (call.address.starts_with("http://")) {
    if (!is_loopback_host(core::url_host(intake))) return fail("the App Store's intake must be https");
    call.proto = "=http";
  }
  call.token = token;
  if (body) call.json_body = core::json::dump_compact(*body);
  const auto answer = TAMLIX_TRY(core::curl_call(call));
  if (!answer) return fail(fmt::format("couldn't reach the App Store's intake ({})", host));
  // The query is cut off before logging: "me?x=1" is logged as "me".
  core::debug_line(fmt::format("submit: {} {} {} -> {}", method, host, path.substr(0, path.find('?')), answer->status));
  // A body that isn't JSON becomes null and the status is kept, so an HTML error page still
  // reaches intake_error_text with its status.
  auto parsed = core::json::parse_text(answer->body);
  return IntakeAnswer{answer->status, parsed ? std::move(*parsed) : core::json::Json()};
}

// The intake's own message wins when it has one; otherwise the status picks the text.
std::string intake_error_text(std::uint16_t status, const core::json::Json& body) {
  if (body.is_object())
    if (auto m = body.find("message"); m != body.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
      return m->get<std::string>();
  if (status == 401) return "sign in again: the App Store signed you out";
  if (status == 404) return "the App Store's intake isn't at that address";
  if (status == 413) return "the package is too large for the App Store (2 GiB)";
  return fmt::format("the App Store's intake answered {}", status);
}

std::vector<std::string> account_stores(const core::json::Json& body) {
  std::vector<std::string> out;
  const core::json::Json stores = member(body, "stores");
  if (!stores.is_array()) return out;
  for (const core::json::Json& s : stores) {
    // An entry may be an object with an `id` or the id itself. One that isn't a valid id is
    // skipped.
    const core::json::Json id = s.is_object() ? member(s, "id") : s;
    if (id.is_string() && core::is_valid_app_id(id.get<std::string>())) out.push_back(id.get<std::string>());
  }
  return out;
}

// False also covers no answer and an unexpected status, so it means "not confirmed" rather than a
// firm no.
bool account_sends_to(const std::filesystem::path& data_dir, std::string_view intake, const std::string& token,
                      std::string_view store_word) {
  const auto me = intake_curl(intake, "GET", "me", token, std::nullopt);
  if (!me) return false;
  if (me->status == 401) {
    forget_sign_in(data_dir);
    return false;
  }
  if (me->status != 200) return false;
  const auto stores = account_stores(me->body);
  return std::find(stores.begin(), stores.end(), store_word) != stores.end();
}

// Three outcomes: true when the intake says it takes the App Store by name, false when the account
// names no store an app could be filed into instead, and an error when that can't be learned or
// the app would land in a named store.
Result<bool> app_store_by_name(const std::filesystem::path& data_dir, std::string_view intake,
                               const std::string& token) {
  auto unknown = [](const std::string& why) {
    return fmt::format("The App Store's intake didn't say which stores your account sends to ({}), so nothing was "
                       "sent. Try again in a minute.",
                       why);
  };
  const auto me = intake_curl(intake, "GET", "me", token, std::nullopt);
  if (!me) return fail(unknown(me.error()));
  if (me->status == 401) {
    forget_sign_in(data_dir);
    return fail("the App Store signed you out: sign in again, then send it");
  }
  if (me->status != 200) return fail(unknown(intake_error_text(me->status, me->body)));
  // Needs the JSON value true; the text "true" or a 1 doesn't count.
  if (member(me->body, "appStoreByName") == true) return true;
  std::vector<std::string> named = account_stores(me->body);
  if (named.empty()) return false;
  // Swaps ids for the names people know, for the message. An id that matches no route is shown as
  // it is.
  for (std::string& word : named)
    for (const Route& r : intake_stores())
      if (r.org == word) word = r.store;
  const std::string joined = fmt::format("{}", fmt::join(named, ", "));
  return fail(fmt::format(
      "The App Store's intake files apps from {0}'s people into {0} unless Tamlix names the App Store, and it can't be "
      "told that yet, so this checks your app and sends nothing: it would land in {0}, not the public App Store. Try "
      "again once the App Store's intake is updated, or ask the App Store's owner to move it to the App Store for "
      "you.",
      joined));
}

}  // namespace tamlix::submission
