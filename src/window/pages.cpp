/*
 * Holds the window's decisions that need no window: which built-in file answers a request, which
 * addresses, routes and arguments are accepted, and what the app menu offers. Style sheets are
 * prepared by served_sheets and handed to builtin_page, which falls back to the embedded file and
 * completes HTML pages with fresh nonces and a policy. The three page flags are process-wide state
 * reached through functions. The rest are text rules that keep nothing between calls.
 */
#include "window/pages.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <set>

#include <glib.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "frontend/asset_table.hpp"
#include "frontend/font_faces.hpp"
#include "frontend/pages.hpp"

namespace tamlix::window {
namespace {

// Only the letters of `text` are folded, so `prefix` must be given in lower case.
bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A page's nonces come from the system's random source; a program that has
// none cannot serve its pages safely.
unsigned long long random_nonce() {
  // The nonce fills all bytes of the number; on failure the program stops rather than go on with
  // the predictable value 0.
  unsigned long long n = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) {
    core::debug_line("pages: failed to get random bytes");
    std::abort();
  }
  return n;
}

}  // namespace

bool outside_view_may_load(std::string_view url) {
  // The scheme as GLib reads it, in lower case; none: nothing of ours.
  const char* scheme = g_uri_peek_scheme(std::string(url).c_str());
  // GLib interns the scheme it returns, so the pointer outlives the temporary string it was read
  // from. An address without a scheme is allowed.
  return scheme == nullptr || (scheme != page_scheme && scheme != command_scheme);
}

std::string page_url(std::string_view path) { return fmt::format("{}/{}", page_origin_text, path); }

// Works in two passes: it first collects the sheets and the faces they declare, then rewrites each
// sheet. A sheet may use a face that another one declares, so the set of known faces must be
// complete before the first rewrite.
ServedSheets served_sheets(const std::function<bool(std::string_view)>& installed) {
  ServedSheets sheets;
  for (std::size_t i = 0; i < frontend::kEmbeddedFileCount; ++i) {
    const std::string_view path = frontend::kEmbeddedFiles[i].path;
    if (!path.ends_with(".css")) continue;
    // The key is the embedded path without its first character, the form in which builtin_page
    // looks a sheet up.
    if (auto body = frontend::embedded_file(path)) sheets.emplace(path.substr(1), std::move(*body));
  }
  std::set<std::string, std::less<>> known;
  for (const auto& [path, css] : sheets)
    for (auto& face : frontend::declared_faces(css)) known.insert(core::ascii_lower(face));
  // The sheets name the same few faces many times over.
  std::map<std::string, bool, std::less<>> asked;
  // Faces are compared in lower case, but `installed` gets the name as first spelled; its answer
  // then holds for every other spelling of that name.
  auto has_face = [&](std::string_view face) {
    const std::string key = core::ascii_lower(face);
    if (known.contains(key)) return true;
    auto it = asked.find(key);
    if (it == asked.end()) it = asked.emplace(key, installed(face)).first;
    return it->second;
  };
  for (auto& [path, css] : sheets) css = frontend::without_missing_faces(css, has_face);
  return sheets;
}

std::optional<BuiltinPage> builtin_page(std::string_view request_path, const ServedSheets* sheets) {
  auto found = frontend::page_for_request(
      request_path, [](const std::string& path) { return frontend::has_embedded_file(path); });
  if (!found) return std::nullopt;
  std::optional<std::string> body;
  // A prepared sheet goes before the embedded one, which would still name faces this machine
  // lacks.
  if (sheets != nullptr)
    if (auto sheet = sheets->find(*found); sheet != sheets->end()) body = sheet->second;
  if (!body) body = frontend::embedded_file(*found);
  if (!body) return std::nullopt;
  // The type is read from the body before the body is moved out; braced initialisers run from left
  // to right, so the order of the members matters here.
  BuiltinPage page{frontend::content_type_of(*found, *body), std::move(*body), {}};
  if (found->ends_with(".html")) {
    // The text and the policy come from one completion and belong together: the policy of one
    // answer does not fit the text of another, as each call draws new nonces.
    auto completed = frontend::complete_page(frontend::kContentSecurityPolicy, page.body, frontend::script_hashes(),
                                             random_nonce);
    page.body = std::move(completed.text);
    page.policy = std::move(completed.policy);
  }
  return page;
}

std::string page_origin(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return text;
  const char* host = g_uri_get_host(uri);
  std::string origin;
  // An address with an empty host, such as a file address with three slashes, comes back whole,
  // like one GLib cannot parse.
  if (host == nullptr || *host == '\0') {
    origin = text;
  } else {
    origin = fmt::format("{}://{}", g_uri_get_scheme(uri), host);
    // GLib gives -1 when the address names no port, so none is added then.
    if (g_uri_get_port(uri) > 0) origin += fmt::format(":{}", g_uri_get_port(uri));
  }
  g_uri_unref(uri);
  return origin;
}

std::string preview_request_path(std::string_view uri) {
  // The path and query begin after "scheme://authority".
  std::string_view rest = uri;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest = rest.substr(scheme_end + 3);
    auto path_start = rest.find_first_of("/?#");
    // An authority with nothing after it leaves an empty rest, which ends as "/".
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  }
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
  if (rest.empty()) return "/";
  return std::string(rest);
}

// The flag is made on the first call and lives until the program ends; each caller gets the same
// one, and being atomic it can be read and written from different threads.
std::atomic<bool>& her_page_shown() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& browser_page_shown() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& setup_page_shown() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string clean_portrait_line(std::string_view line) {
  std::string out;
  std::size_t kept = 0;
  const char* p = line.data();
  const char* end = p + line.size();
  // The limit counts characters kept, not bytes read: dropped ones use up none of the 300, and the
  // result can be longer than 300 bytes.
  while (p < end && kept < 300) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib answers -1 for invalid bytes and -2 for a sequence cut off at the end. Moving on by one
    // byte lets reading resume at the next valid character.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;  // not UTF-8: the byte is dropped
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (!(c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      out.append(p, next);
      ++kept;
    }
    p = next;
  }
  return out;
}

bool usable_route(std::string_view route) {
  if (route.size() < 2 || route.size() > 200 || !route.starts_with("#/")) return false;
  // This check must come before the walk below, because g_utf8_get_char and g_utf8_next_char
  // expect valid text and do not check it.
  if (!g_utf8_validate(route.data(), static_cast<gssize>(route.size()), nullptr)) return false;
  for (const char* p = route.data(); p < route.data() + route.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c < 32 || (c >= 127 && c <= 159) || core::is_unicode_space(static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool is_deep_link(std::string_view arg) {
  for (std::string_view prefix : {std::string_view("dovrin:"), std::string_view("tamlix:")})
    if (arg.size() > prefix.size() && ascii_starts_with_nocase(arg, prefix)) return true;
  return false;
}

// Deep links are gathered from all arguments, wherever they stand, while the route is looked for
// separately.
SecondLaunch read_second_launch(const std::vector<std::string>& args) {
  SecondLaunch out;
  for (const auto& arg : args)
    if (is_deep_link(arg)) out.deep_links.push_back(arg);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--route") continue;
    if (i + 1 < args.size() && usable_route(args[i + 1])) out.route = args[i + 1];
    // The first "--route" settles it, even when its value is missing or unusable: "--route bad
    // --route #/demo" gives no route.
    break;
  }
  return out;
}

std::vector<MenuItem> app_menu_items(bool demo_available, bool demo_copy) {
  std::vector<MenuItem> items{{"Check for Updates\u2026", "check-for-updates", "#/check-updates"}};
  if (demo_available) items.push_back({"Show the Demo\u2026", "tamlix-show-demo", "#/demo"});
  if (demo_copy) items.push_back({"Leave the Demo", "tamlix-leave-demo", "#/leave-demo"});
  return items;
}

std::optional<std::string> menu_route(std::string_view id) {
  // Searches the menu with both demo items in it, so an id finds its route whether or not this
  // copy offers the item.
  for (const MenuItem& item : app_menu_items(true, true))
    if (item.id == id) return item.route;
  return std::nullopt;
}

}  // namespace tamlix::window
