/*
 * Relays an app's calendar calls to a CalDAV server and keeps its sign-in. caldav_call picks the
 * operation; sign_in tries the address and password on the server first, and only then stores
 * them, the address in caldav.json and the password in the keyring. A later request passes
 * check_request, then has both halves looked up again, and caldav_request sends it through curl
 * with the credentials added. The keyring entry is found by a service name made from the data
 * folder and an account name made from app id and address, so saving, finding and deleting must
 * build both the same way.
 */
#include "calendar/caldav.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "calendar/service_base.hpp"
#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "platform/secret_store.hpp"

namespace tamlix::calendar {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::string_view kDefaultBase = "https://caldav.fastmail.com";
constexpr std::string_view kLabel = "Tamlix company calendar";
// Counted in bytes; a body of exactly this size still passes, since check_request refuses only a
// larger one.
constexpr std::size_t kMaxBody = 1'048'576;
// Asks for the user's principal and the folder that holds the calendars. sign_in hands the
// server's answer back in `body`, so the app can go on from there without asking again.
constexpr std::string_view kDiscoveryBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\" "
    "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:current-user-principal/><c:calendar-home-set/>"
    "</d:prop></d:propfind>";
// Given when caldav.json still names an address but no password is found for it.
constexpr std::string_view kAgain = "sign in to the company calendar again (its password isn't in the keyring)";

// Plain ranges, so the locale has no say and a byte of a multi-byte character never counts as a
// letter.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Tab to carriage return covers the five control characters 9 to 13. The result is a view into
// `text` and must not outlive it.
std::string_view skip_leading_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
  return text;
}

// Every white space character removed (app passwords are shown in groups,
// which a paste may separate with no-break spaces as well).
std::string without_space(const std::string& text) {
  // The GLib walkers below need valid UTF-8, so other text goes back unchanged. A NUL byte also
  // fails this test; sign_in then refuses the password for its control character.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  std::string out;
  for (const char* p = text.c_str(); p < text.c_str() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c != 0 && g_unichar_isspace(c)) continue;
    // Copies all bytes of the character, so a letter of two or more bytes stays whole: "ab cd"
    // becomes "abcd", and an accented letter is kept.
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  return out;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A missing key, a value that isn't text and arguments that aren't an object all give the empty
// string, which sign_in's own checks then refuse.
std::string text_arg(const Json& args, const char* key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Null when the key is missing. A key set to JSON null gives a pointer to that null value, so
// callers test both. The pointer is good only while `args` lives unchanged.
const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Passwords an earlier build kept in a private file when no keyring ran:
// {service: {account: password}}. Nothing is written there any more; an
// entry moves into the keyring when it is next needed and one runs.
Json read_password_file(const fs::path& file) {
  // Without a readable object the callers get an empty one, so they need no error path of their
  // own.
  auto value = core::read_json_file(file);
  return value && value->is_object() ? std::move(*value) : Json::object();
}

// The lock is held from the read to the write, so two processes dropping different accounts can't
// undo each other's change. Emptied levels go too: {"S": {"a": "pw"}} without "a" leaves S empty,
// S is erased, and the file itself is removed.
Result<void> drop_from_password_file(const fs::path& data_dir, const std::string& service, const std::string& account) {
  const fs::path file = caldav_password_file(data_dir);
  if (!core::exists_no_follow(file)) return {};
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  Json all = read_password_file(file);
  // `contains` has to come first: indexing with a missing key would add that key to the object.
  if (all.contains(service) && all[service].is_object()) {
    all[service].erase(account);
    if (all[service].empty()) all.erase(service);
  }
  if (all.empty()) return core::sys::remove(file);
  return core::write_private_file_atomic(file, all.dump());
}

// Only looks, and changes nothing. An empty password counts as none, so the caller asks for a new
// sign-in instead of sending it.
std::optional<std::string> from_password_file(const fs::path& data_dir, const std::string& service,
                                              const std::string& account) {
  const fs::path file = caldav_password_file(data_dir);
  if (!core::exists_no_follow(file)) return std::nullopt;
  const Json all = read_password_file(file);
  const auto s = all.find(service);
  if (s == all.end() || !s->is_object()) return std::nullopt;
  const auto a = s->find(account);
  if (a == s->end() || !a->is_string() || a->get<std::string>().empty()) return std::nullopt;
  return a->get<std::string>();
}

Json signed_out() { return Json{{"signedIn", false}, {"server", caldav_server()}}; }

// The ETag of the final response: the last header block that is not blank.
Json etag_of(std::string_view headers) {
  // The dump can hold several blocks, for example "100 Continue" before "201 Created"; each block
  // that isn't blank replaces the one before, so 201's remains. A closing blank line leaves one
  // empty block at the end, which is passed over.
  std::string_view last;
  for (std::size_t at = 0; at <= headers.size();) {
    std::size_t end = headers.find("\r\n\r\n", at);
    // A last block without its closing blank line runs to the end of the text; `at` then lands
    // past the end and the loop stops.
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view block = headers.substr(at, end - at);
    if (!core::trim_text(block).empty()) last = block;
    at = end + 4;
  }
  for (std::size_t at = 0; at < last.size();) {
    std::size_t end = last.find('\n', at);
    if (end == std::string_view::npos) end = last.size();
    std::string_view line = last.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Header names match in any letter case. The value keeps its quotes, so the app can send it
    // back unchanged as `ifMatch`.
    if (const std::size_t colon = line.find(':');
        colon != std::string_view::npos && core::ascii_lower(line.substr(0, colon)) == "etag")
      return Json(std::string(core::trim_text(line.substr(colon + 1))));
    at = end + 1;
  }
  // JSON null tells the app that the answer carried no ETag.
  return Json();
}

constexpr std::string_view kNotAPath = "that isn't a calendar address on the company's server";

// Keeps a request below /dav/. The character list lets "%" through, so the escapes for ".", "/",
// "\" and NUL are refused here in either letter case; otherwise "%2E%2E" would pass the ".." test
// and still mean ".." to a server that decodes it.
bool calendar_path_ok(const std::string& path) {
  const std::string lowered = core::ascii_lower(path);
  return path.size() > 4 && path.size() <= 1024 && path.starts_with("/dav/") && path.find("..") == std::string::npos &&
         path.find("//") == std::string::npos && lowered.find("%2e") == std::string::npos &&
         lowered.find("%2f") == std::string::npos && lowered.find("%5c") == std::string::npos &&
         lowered.find("%00") == std::string::npos && caldav_path_chars_ok(path);
}

// The request's checks, in order, each with its own sentence.
Result<CaldavRequest> check_request(const Json& args) {
  // The first rule that fails gives the answer, and nothing has been sent or looked up by then.
  // The fields of `r` go into the address and header lines as they are, so whatever they must not
  // contain has to be stopped here.
  CaldavRequest r;
  const Json* method = member(args, "method");
  if (method && method->is_string()) r.method = ascii_upper(method->get<std::string>());
  // A missing method, or one that isn't text, is still empty here and fails as an unknown one
  // does. "propfind" passes, as it was raised to capitals above.
  if (r.method != "PROPFIND" && r.method != "REPORT" && r.method != "GET" && r.method != "PUT" && r.method != "DELETE")
    return fail("a calendar call is PROPFIND, REPORT, GET, PUT or DELETE");

  const Json* path = member(args, "path");
  r.path = path && path->is_string() ? path->get<std::string>() : std::string();
  if (!calendar_path_ok(r.path)) return fail(std::string(kNotAPath));

  // The numbers 0 and 1 and the texts "0", "1" and "infinity" all end up as text for the header.
  // Null counts as not given; 2 and 1.0 are refused.
  if (const Json* depth = member(args, "depth"); depth && !depth->is_null()) {
    if (depth->is_number_integer() && (depth->get<std::int64_t>() == 0 || depth->get<std::int64_t>() == 1))
      r.depth = std::to_string(depth->get<std::int64_t>());
    else if (depth->is_string() &&
             (depth->get<std::string>() == "0" || depth->get<std::string>() == "1" ||
              depth->get<std::string>() == "infinity"))
      r.depth = depth->get<std::string>();
    else
      return fail("Depth is 0, 1 or infinity");
  }

  if (const Json* body = member(args, "body"); body && !body->is_null()) {
    // The body rides in curl's configuration, which carries no NUL byte.
    if (!body->is_string() || body->get<std::string>().find('\0') != std::string::npos)
      return fail("a calendar call's body is text");
    if (body->get<std::string>().size() > kMaxBody) return fail("a calendar call's body is at most 1 MB");
    r.body = body->get<std::string>();
  }
  // Stays false for XML and for no body at all, which the PUT rule below relies on.
  bool calendar_body = false;
  if (r.body) {
    // Leading space is skipped for this look only; the body is sent with it. An empty body passes
    // neither start test and is refused.
    const std::string_view start = skip_leading_space(*r.body);
    const Json* type = member(args, "type");
    if (type && type->is_string() && type->get<std::string>() == "calendar") {
      if (!start.starts_with("BEGIN:VCALENDAR")) return fail("an event is an iCalendar (BEGIN:VCALENDAR)");
      r.content_type = "text/calendar; charset=utf-8";
      calendar_body = true;
    } else {
      if (!start.starts_with('<')) return fail("a calendar query is XML");
      r.content_type = "application/xml; charset=utf-8";
    }
  }
  // Works both ways: a PUT must carry an iCalendar, and no other method may. A PUT without a body
  // gives false against true and fails; a GET without one gives false against false and passes.
  if (calendar_body != (r.method == "PUT")) return fail("an event goes up with PUT, as an iCalendar");

  if (const Json* tag = member(args, "ifMatch"); tag && tag->is_string()) {
    const std::string& t = tag->get_ref<const std::string&>();
    bool ok = !t.empty() && t.size() <= 200;
    // Printable ASCII without the space: a line break in the tag would otherwise start a header of
    // its own. The quotes of an ETag (34) are within the range.
    for (char c : t) ok = ok && c >= 33 && c <= 126;
    if (!ok) return fail("If-Match is an ETag");
    r.if_match = t;
  }
  // True and "*" mean the same; false and null leave the header out.
  if (const Json* none = member(args, "ifNoneMatch"); none && !none->is_null()) {
    if (none->is_boolean()) r.if_none_match = none->get<bool>();
    else if (none->is_string() && none->get<std::string>() == "*") r.if_none_match = true;
    else return fail("If-None-Match is *");
  }
  return r;
}

Result<Json> sign_in(const fs::path& data_dir, std::string_view app_id, const fs::path& app_dir, const Json& args) {
  const std::string email = core::ascii_lower(core::trim_text(text_arg(args, "email")));
  const std::string password = without_space(text_arg(args, "password"));
  if (!valid_work_email(email)) return fail("type your work email address (like you@company.com)");
  // Despite its name this is also true for an empty password and for one over 128 bytes, and the
  // loop is then skipped.
  bool control = password.empty() || password.size() > 128;
  for (std::size_t i = 0; i < password.size() && !control; ++i) {
    const auto c = static_cast<unsigned char>(password[i]);
    // Besides the ASCII controls, the pair 0xC2 with 0x80 to 0x9F is refused: the UTF-8 form of
    // the controls U+0080 to U+009F. The no-break space, 0xC2 0xA0, is already gone by now.
    control = c < 0x20 || c == 0x7f || (c == 0xc2 && i + 1 < password.size() &&
                                        static_cast<unsigned char>(password[i + 1]) >= 0x80 &&
                                        static_cast<unsigned char>(password[i + 1]) <= 0x9f);
  }
  if (control) return fail("paste the app password Fastmail made");

  CaldavRequest discovery{.method = "PROPFIND",
                          .path = fmt::format("/dav/principals/user/{}/", email),
                          .if_match = std::nullopt,
                          .body = std::string(kDiscoveryBody),
                          .depth = "0",
                          .content_type = "application/xml; charset=utf-8",
                          .if_none_match = false};
  // The address goes into the path as it is: it must make a path like any other.
  if (!calendar_path_ok(discovery.path)) return fail(std::string(kNotAPath));
  // An HTTP refusal comes back as a status, not as an error, so each one is turned into a sentence
  // below. Success is 207 (Multi-Status), the usual answer to a PROPFIND; even a 200 counts as a
  // failure.
  Json answer = TAMLIX_TRY(caldav_request(data_dir, email, password, discovery));
  const int status = answer["status"].get<int>();
  if (status == 401 || status == 403)
    return fail("Fastmail didn't accept that. Check the address, and make the app password with calendar access (CalDAV).");
  if (status == 404) return fail(fmt::format("Fastmail has no calendars for {}", email));
  if (status != 207) return fail(fmt::format("Fastmail answered {}; try again in a minute", status));

  const std::string service = caldav_keychain_service(data_dir);
  // The account name contains the address, so saving under a new address wouldn't replace the old
  // entry; it would stay in the keyring with nothing pointing to it.
  if (auto earlier = read_caldav_account(app_dir))
    caldav_keychain_delete(data_dir, service, caldav_keychain_account(app_id, *earlier));
  TAMLIX_TRY(caldav_keychain_save(data_dir, service, caldav_keychain_account(app_id, email), password));
  std::error_code ec;
  fs::create_directories(app_dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(app_dir), core::os_error_text(ec.value())));
  // Written last, because this file is what makes the app count as signed in: when a first sign-in
  // can't keep its password, no account is named.
  TAMLIX_TRY(core::write_file_atomic(caldav_json_path(app_dir), Json{{"email", email}, {"server", caldav_server()}}.dump()));
  return Json{{"signedIn", true}, {"email", email}, {"server", caldav_server()}, {"body", answer["body"]}};
}

}  // namespace

std::string caldav_base() { return service_base("TAMLIX_CALDAV_URL", kDefaultBase); }

std::string caldav_server() { return core::url_host(caldav_base()); }

fs::path caldav_password_file(const fs::path& data_dir) { return data_dir / "caldav-passwords.json"; }

// Holds the address and the server, but read_caldav_account takes only the address; the server is
// worked out anew each time.
fs::path caldav_json_path(const fs::path& app_dir) { return app_dir / "caldav.json"; }

std::string caldav_keychain_service(const fs::path& data_dir) {
  // A path ending in a slash has an empty file name, so "/x/tamlix/" is first cut to "/x/tamlix"
  // and gives "Tamlix CalDAV (tamlix)". The root has no name to give and takes the fallback.
  fs::path p = data_dir;
  while (!p.empty() && p.filename().empty() && p != p.root_path()) p = p.parent_path();
  std::string last = p.filename().string();
  if (last.empty() || !core::is_valid_utf8(last)) last = "com.tamlix.app";
  return fmt::format("Tamlix CalDAV ({})", last);
}

// With the app id in front, two apps signed in with one address keep separate passwords. Another
// format would no longer find the entries already stored.
std::string caldav_keychain_account(std::string_view app_id, std::string_view email) {
  return fmt::format("{} {}", app_id, email);
}

// The address becomes part of a URL path and of the "address:password" pair, so "/" and ":" must
// stay out; the first colon ends the user name there. Empty text passes here, and valid_work_email
// refuses it for its missing "@".
bool email_chars_ok(std::string_view email) {
  for (char c : email)
    if (!ascii_alnum(c) && std::string_view("._%+-@").find(c) == std::string_view::npos) return false;
  return true;
}

bool valid_work_email(std::string_view email) {
  const std::size_t at = email.find('@');
  if (email.size() > 254 || at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
    return false;
  if (email.find('.', at + 1) == std::string_view::npos || at + 1 >= email.size() || email[at + 1] == '.' ||
      email.back() == '.')
    return false;
  return email_chars_ok(email);
}

// "?" and "#" are left out, so a path can't bring a query or a fragment with it.
bool caldav_path_chars_ok(std::string_view path) {
  for (char c : path)
    if (!ascii_alnum(c) && std::string_view("/-._~%@+:=,").find(c) == std::string_view::npos) return false;
  return true;
}

// The address is checked again at each read, since it goes into the credentials. A missing file or
// a bad address reads as signed out.
std::optional<std::string> read_caldav_account(const fs::path& app_dir) {
  auto value = core::read_json_file(caldav_json_path(app_dir));
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find("email");
  if (it == value->end() || !it->is_string() || !valid_work_email(it->get<std::string>())) return std::nullopt;
  return it->get<std::string>();
}

Result<void> caldav_keychain_save(const fs::path& data_dir, const std::string& service, const std::string& account,
                                  std::string_view password) {
  // The keyring or nowhere: without one the sign-in fails and nothing is kept.
  if (auto kept = platform::store_secret({service, account}, kLabel, password); !kept) {
    // Tells a keyring that can't be reached from one that refused to store, as the owner has to do
    // something different about each.
    if (kept.error().starts_with(platform::no_keyring_sentence))
      return fail(fmt::format("couldn't reach the keyring: {}", kept.error()));
    return fail(fmt::format("the keyring didn't keep the password ({})", kept.error()));
  }
  // Only after the keyring has the password. If this fails the sign-in still holds, so it is
  // logged and not returned.
  if (auto dropped = drop_from_password_file(data_dir, service, account); !dropped)
    core::debug_linef("caldav: an old copy of a password stayed in its file: {}", dropped.error());
  return {};
}

// Clears both places, as the password may still be in the old file. Neither result is passed on,
// so a failure here doesn't stop a sign-out or a change of address.
void caldav_keychain_delete(const fs::path& data_dir, const std::string& service, const std::string& account) {
  (void)platform::clear_secret({service, account});
  (void)drop_from_password_file(data_dir, service, account);
}

std::optional<std::string> caldav_keychain_find(const fs::path& data_dir, const std::string& service,
                                                const std::string& account) {
  // Three things must hold: the lookup worked, it found an entry, and the entry isn't empty.
  // Otherwise the old file is tried.
  if (auto found = platform::lookup_secret({service, account}); found && *found && !(*found)->empty() &&
                                                                core::is_valid_utf8(**found))
    return **found;
  // A password an earlier build left in its file moves into the keyring once
  // one runs; until then it is read from there, never written there again.
  auto old = from_password_file(data_dir, service, account);
  // Stored first and dropped after, so that a failure between the two leaves a copy in the file,
  // not none at all.
  if (old && core::is_valid_utf8(*old) && platform::store_secret({service, account}, kLabel, *old)) {
    if (auto dropped = drop_from_password_file(data_dir, service, account); !dropped)
      core::debug_linef("caldav: an old copy of a password stayed in its file: {}", dropped.error());
    else
      core::debug_line("caldav: a company calendar's password left its old file for the keyring");
  }
  // Returned whether or not the move worked, so the request at hand can go on without a keyring.
  return old;
}

// Checks nothing itself: path, If-Match and the other fields must have passed the caller's checks,
// because they are joined into the address and the header lines here.
Result<Json> caldav_request(const fs::path& data_dir, std::string_view email, std::string_view password,
                            const CaldavRequest& request) {
  const std::string host = caldav_server();
  const fs::path tmp = data_dir / "apps" / "tmp";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  // A random name for each call, so that two running at once don't read each other's headers.
  const fs::path headers_file = tmp / fmt::format("caldav-{}.h", TAMLIX_TRY(core::random_hex(8)));

  core::CurlCall call;
  call.address = caldav_base() + request.path;
  call.method = request.method;
  // At most 45 seconds in all, 10 of them to connect, and an answer of at most 8'388'608 bytes (8
  // MiB).
  call.limits = {"--max-time", "45", "--connect-timeout", "10", "--max-filesize", "8388608"};
  // The "=" makes https the only protocol curl may use.
  call.proto = "=https";
  call.token = core::base64_encode(fmt::format("{}:{}", email, password));
  call.token_header = "Authorization: Basic ";
  if (request.depth) call.headers.push_back("Depth: " + *request.depth);
  if (request.content_type) call.headers.push_back("Content-Type: " + *request.content_type);
  if (request.if_match) call.headers.push_back("If-Match: " + *request.if_match);
  // With a PUT this means "create only": the server refuses when something already exists at that
  // path. If-Match is the counterpart for changing a known version.
  if (request.if_none_match) call.headers.push_back("If-None-Match: *");
  call.raw_body = request.body;
  call.dump_header = headers_file;
  auto answer = core::curl_call(call);
  // Read and removed before the outcome is looked at, so the early returns below don't leave the
  // file behind. If it can't be read, the ETag is null.
  std::string response_headers;
  if (auto read = core::read_file_or_empty(headers_file)) response_headers = std::move(*read);
  fs::remove(headers_file, ec);
  if (!answer) return fail(answer.error());
  // The call itself worked but brought no HTTP answer, unlike the error above.
  if (!*answer) return fail(fmt::format("couldn't reach the company calendar ({})", host));
  core::debug_linef("caldav: {} {} -> {}", request.method, host, (*answer)->status);
  // JSON text has to be valid UTF-8, which a server's body need not be.
  return Json{{"status", (*answer)->status}, {"body", core::lossy_utf8((*answer)->body)}, {"etag", etag_of(response_headers)}};
}

Result<Json> caldav_call(const fs::path& data_dir, std::string_view app_id, const fs::path& app_dir, std::string_view op,
                         const Json& args) {
  if (op == "caldav.sign_in") return sign_in(data_dir, app_id, app_dir, args);
  // Answers from caldav.json alone; a password missing from the keyring shows only at the next
  // request.
  if (op == "caldav.status") {
    const auto email = read_caldav_account(app_dir);
    if (!email) return signed_out();
    return Json{{"signedIn", true}, {"email", *email}, {"server", caldav_server()}};
  }
  if (op == "caldav.sign_out") {
    caldav_forget(data_dir, app_id, app_dir);
    return signed_out();
  }
  if (op != "caldav.request") return fail(fmt::format("unknown call {}", op));
  // Checked before the account and the keyring are looked at, so a malformed call gets its own
  // sentence even when nobody is signed in.
  const CaldavRequest request = TAMLIX_TRY(check_request(args));
  const auto email = read_caldav_account(app_dir);
  if (!email) return fail("sign in to the company calendar first");
  const auto password =
      caldav_keychain_find(data_dir, caldav_keychain_service(data_dir), caldav_keychain_account(app_id, *email));
  if (!password) return fail(std::string(kAgain));
  return caldav_request(data_dir, *email, *password, request);
}

void caldav_forget(const fs::path& data_dir, std::string_view app_id, const fs::path& app_dir) {
  // The address has to be read before the file goes, as the keyring entry's name is built from it.
  // Without a sign-in nothing is deleted, and removing a missing file is no error.
  if (auto email = read_caldav_account(app_dir))
    caldav_keychain_delete(data_dir, caldav_keychain_service(data_dir), caldav_keychain_account(app_id, *email));
  std::error_code ec;
  fs::remove(caldav_json_path(app_dir), ec);
}

}  // namespace tamlix::calendar
