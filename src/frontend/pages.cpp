/*
 * Picks the file for a request path, names its content type, and prepares an HTML page together
 * with its policy. The public functions keep no changing state; callbacks tell them which files
 * exist and supply random numbers. Completing a page parses the policy into an ordered list of
 * directives, swaps the placeholders in the text for numbers, adds those numbers to the directives
 * and joins the list into one string. The text and policy of one call must be sent together, since
 * a nonce works only when both carry it.
 */
#include "frontend/pages.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <map>

#include <glib.h>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::frontend {

// Every custom scheme is written in both of its forms: the scheme itself and
// the web view's alias origin for it.
const std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' asset: http://asset.localhost data: zorvapp: http://zorvapp.localhost; "
    "style-src 'self' 'unsafe-inline'; "
    "media-src 'self' blob:; "
    "font-src 'self'; "
    "script-src 'self'; "
    "frame-src 'self' asset: http://asset.localhost zorvpreview: http://zorvpreview.localhost zorvstore: "
    "http://zorvstore.localhost zorvapp: http://zorvapp.localhost; "
    "connect-src 'self' tamlix-ipc: http://tamlix-ipc.localhost https://api.open-meteo.com https://get.geojs.io";

namespace {

std::string percent_decoded(std::string_view text) {
  std::string s(text);
  char* decoded = g_uri_unescape_string(s.c_str(), nullptr);
  // GLib also returns null for an encoded NUL, so "%00" stays as written too.
  if (decoded == nullptr) return s;  // a malformed escape stays as written
  std::string out = decoded;
  g_free(decoded);
  return out;
}

bool starts(std::string_view body, std::string_view magic, std::size_t at = 0) {
  return body.size() >= at + magic.size() && body.substr(at, magic.size()) == magic;
}

std::string_view extension_of(std::string_view path) {
  // Only the last path segment is searched, so "v1.2/readme" has no extension.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (;;) {
    auto at = text.find(separator);
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The directives of a policy, in their order, each with its sources.
using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

Directives parse_policy(std::string_view policy) {
  Directives out;
  for (auto& piece : split(policy, ';')) {
    std::vector<std::string> words;
    for (auto& w : split(piece, ' '))
      if (!w.empty()) words.push_back(w);
    // A trailing ";" leaves a piece without words, and front() on an empty vector is undefined.
    if (words.empty()) continue;
    out.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
  }
  return out;
}

// Appends the directive, without sources, when the policy lacks it. The reference holds only until
// another directive is appended, which may move the vector's storage.
std::vector<std::string>& directive(Directives& d, std::string_view name) {
  for (auto& [n, sources] : d)
    if (n == name) return sources;
  d.emplace_back(std::string(name), std::vector<std::string>{});
  return d.back().second;
}

// Fills each placeholder with its own number and gives the numbers in page order.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                     const std::function<unsigned long long()>& random64) {
  std::vector<std::string> drawn;
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    std::string number = std::to_string(random64());
    page.replace(at, placeholder.size(), number);
    // The search resumes after the inserted digits, so they are not scanned again.
    at += number.size();
    drawn.push_back(std::move(number));
  }
  return drawn;
}

void add_sources(Directives& d, std::string_view name, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& hashes) {
  // With nothing to add, a missing directive must not be created: it would take the place of
  // default-src for its kind of resource.
  if (nonces.empty() && hashes.empty()) return;
  auto& sources = directive(d, name);
  // A directive created just now would otherwise list only nonces and hashes and shut out files of
  // the page's own origin.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
  for (const auto& n : nonces) sources.push_back(fmt::format("'nonce-{}'", n));
  for (const auto& h : hashes) sources.push_back(h);
}

}  // namespace

std::optional<std::string> page_for_request(std::string_view request_path,
                                            const std::function<bool(const std::string&)>& exists) {
  std::string path(request_path);
  // Done before decoding, so a final "%2F" is not dropped here.
  if (path.ends_with('/')) path.pop_back();
  path = percent_decoded(path);
  while (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // "/docs/" tries "docs", "docs.html", "docs/index.html" and then "index.html", so an unknown
  // path still gets a page.
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")})
    if (exists(candidate)) return candidate;
  return std::nullopt;
}

std::string content_type_of(std::string_view path, std::string_view body) {
  const std::string_view ext = extension_of(path);
  // For an svg path the body is not looked at; the extension settles the type.
  if (ext != "svg") {
    if (starts(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts(body, "wOF2")) return "font/woff2";
    if (starts(body, "wOFF")) return "font/woff";
    // An MP4 file opens with a four-byte box size, so its marker sits at offset 4.
    if (starts(body, "ftyp", 4)) return "video/mp4";
    if (starts(body, "\xff\xd8\xff")) return "image/jpeg";
    if (starts(body, "GIF8")) return "image/gif";
    // RIFF also wraps other formats, such as WAV, so the name at offset 8 must match as well.
    if (starts(body, "RIFF") && starts(body, "WEBP", 8)) return "image/webp";
  }
  static const std::map<std::string_view, std::string_view> by_extension = {
      {"bin", "application/octet-stream"}, {"css", "text/css"}, {"csv", "text/csv"}, {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"}};
  // Case counts in this lookup: "CSS" is not found and falls back to text/html.
  auto it = by_extension.find(ext);
  return std::string(it == by_extension.end() ? std::string_view("text/html") : it->second);
}

CompletedPage complete_page(std::string_view policy, std::string_view page, const std::vector<std::string>& script_hashes,
                            const std::function<unsigned long long()>& random64) {
  CompletedPage out{std::string(page), {}};
  Directives d = parse_policy(policy);
  add_sources(d, "script-src", fill_nonces(out.text, kScriptNoncePlaceholder, random64), script_hashes);
  add_sources(d, "style-src", fill_nonces(out.text, kStyleNoncePlaceholder, random64), {});
  for (const auto& [name, sources] : d) {
    if (!out.policy.empty()) out.policy += "; ";
    out.policy += name;
    for (const auto& s : sources) out.policy += " " + s;
  }
  return out;
}

}  // namespace tamlix::frontend
