/*
 * Lets GLib split an address and copies the parts into strings of their own, with the spellings
 * that mean the same brought to one form.
 */
#include "core/web_address.hpp"

#include "core/glib_ptr.hpp"
#include "core/text.hpp"

namespace tamlix::core {

std::optional<WebAddress> parse_web_address(std::string_view text) {
  const std::string copy(text);
  // g_uri_parse stops at the first zero byte, so a text holding one would be judged by its front
  // part alone.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  UriPtr uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  WebAddress out;
  out.scheme = ascii_lower(g_uri_get_scheme(uri.get()));
  if (const char* host = g_uri_get_host(uri.get())) out.host = ascii_lower(host);
  out.port = g_uri_get_port(uri.get());
  // A written default port is the same address as none.
  if ((out.scheme == "https" && out.port == 443) || (out.scheme == "http" && out.port == 80)) out.port = -1;
  out.userinfo = g_uri_get_userinfo(uri.get()) != nullptr;
  out.path = g_uri_get_path(uri.get());
  // A missing query stays unset, while a bare "?" gives an empty one.
  if (const char* q = g_uri_get_query(uri.get())) out.query = q;
  if (const char* f = g_uri_get_fragment(uri.get())) out.fragment = f;
  return out;
}

}  // namespace tamlix::core
