/*
 * Judges app ids byte by byte and turns a store address into one comparable text. An address is
 * trimmed, refused if a blank is left inside, parsed, checked for scheme and host, and then
 * rebuilt from scheme, host, port and path alone. That rebuilding is what drops the query and
 * fragment.
 */
#include "guards/store_rules.hpp"

#include <glib.h>


#include <fmt/format.h>

#include "core/text.hpp"
#include "core/fetch.hpp"
#include "core/web_url.hpp"

namespace tamlix::guards {

namespace {

constexpr std::string_view not_address = "that isn't a web address";

// Blanks, control characters and every Unicode space.
bool has_blank(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // Broken or cut-short UTF-8 counts as a blank, so such text is refused before it is parsed.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return true;
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || g_unichar_isspace(c) ||
        g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR)
      return true;
    p = g_utf8_next_char(p);
  }
  return false;
}

}  // namespace

bool is_valid_app_id(std::string_view id) {
  // The empty test comes first because front() and back() need at least one character.
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Result<std::string> validate_store_address(std::string_view text) {
  const std::string_view given = core::trim_text(text);
  if (given.empty() || has_blank(given)) return fail(std::string(not_address));
  auto url = core::parse_web_url(given);
  if (!url) return fail(std::string(not_address));
  if (url->scheme == "http") {
    if (url->host.empty() || !core::is_local_host(url->host)) return fail(std::string(kStoreNotHttps));
  } else if (url->scheme != "https") {
    return fail("a store's address must start with https://");
  }
  if (url->host.empty() || !url->userinfo.empty()) return fail("that address has no plain host");
  std::string path = url->path;
  if (path.ends_with("index.html")) path.resize(path.size() - 10);
  if (path.ends_with("welcome")) path.resize(path.size() - 7);
  if (path.empty() || !path.ends_with('/')) path += '/';
  // Checked after the cuts, since a cut can bare a dot piece: /a/..index.html becomes /a/../ and
  // is refused.
  for (std::string_view piece : core::split_runs(path, [](char32_t c) { return c == '/'; }))
    if (piece == "." || piece == "..") return fail("that address leaves its folder");
  return fmt::format("{}://{}{}{}", url->scheme, url->host, url->port ? fmt::format(":{}", *url->port) : "", path);
}

}  // namespace tamlix::guards
