#include "guards/store_rules.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/glib_ptr.hpp"

namespace tamlix::guards {

namespace {

constexpr std::string_view not_https = "a store's address must be https (http only on this computer or your own network)";
constexpr std::string_view leaves_folder = "that address leaves its folder";

bool private_v4(const in_addr& a) {
  const std::uint32_t ip = ntohl(a.s_addr);
  auto in = [&](std::uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16);
}

bool private_v6(const in6_addr& a) {
  static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
  if (std::equal(a.s6_addr, a.s6_addr + 16, loopback.s6_addr)) return true;
  if ((a.s6_addr[0] & 0xFE) == 0xFC) return true;                          // unique local
  if (a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80) return true;  // link local
  return false;
}

// This computer or the owner's own network: loopback and private addresses,
// "localhost" and names under ".local".
bool is_local_host(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return private_v4(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return private_v6(v6);
  return false;
}

bool climbs(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string piece(path.substr(start, end - start));
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(piece.c_str(), nullptr), g_free);
    const std::string_view name = decoded ? std::string_view(decoded.get()) : std::string_view(piece);
    if (name == ".." || name.find('\\') != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

// The path as written, before a parser drops its dot segments.
std::string_view written_path(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme_end + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  rest.remove_prefix(slash);
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

bool is_valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Result<std::string> validate_store_address(std::string_view text) {
  const std::string given(core::trim_text(text));
  GError* err = nullptr;
  core::UriPtr uri(g_uri_parse(given.c_str(), G_URI_FLAGS_ENCODED, &err));
  if (err) g_error_free(err);
  if (!uri) return fail(std::string(not_https));
  const std::string scheme = core::ascii_lower(g_uri_get_scheme(uri.get()) ? g_uri_get_scheme(uri.get()) : "");
  const char* raw_host = g_uri_get_host(uri.get());
  const std::string host = core::ascii_lower(raw_host ? raw_host : "");
  if (host.empty() || g_uri_get_userinfo(uri.get())) return fail(std::string(not_https));
  if (scheme != "https" && !(scheme == "http" && is_local_host(host))) return fail(std::string(not_https));
  if (climbs(written_path(given))) return fail(std::string(leaves_folder));
  const std::string path = g_uri_get_path(uri.get());
  const int port = g_uri_get_port(uri.get());
  const std::string shown_host = host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
  return fmt::format("{}://{}{}{}", scheme, shown_host, port > 0 ? fmt::format(":{}", port) : "", path);
}

}  // namespace tamlix::guards
