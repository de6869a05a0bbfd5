/*
 * Parses an absolute address into parts in a normal form, writes it back as text, and answers
 * questions about its origin, host and domain. parse_web_url strips the text, reads the scheme,
 * cuts off fragment and query, then branches on the scheme: the authority goes to the host and
 * port readers, and the path is encoded before its dot steps are resolved. The scheme has to be
 * set first, since the port reader and the choice of host reader depend on it. The origin and file
 * helpers build on that parser. No state is kept between calls.
 */
#include "core/web_url.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace {

int url_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A "%" without two hex digits behind it is copied alone and reading goes on at the next byte, so
// "%%41" gives "%A". The result is raw bytes and may hold a zero byte or invalid UTF-8, which
// callers have to test for.
std::string percent_decoded_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi = text[i] == '%' && i + 1 < text.size() ? url_hex_value(text[i + 1]) : -1;
    int lo = hi >= 0 && i + 2 < text.size() ? url_hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

namespace {

// ---- Hosts ----

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// This test runs on a host that is already decoded, so a "%" still there is refused;
// parse_opaque_host, which does not decode, lets it through.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// "[...]" with the address written the browser's way: lower-case hex pieces,
// the first longest run of two or more zero pieces as "::", never dotted.
std::optional<std::string> parse_ipv6_host(std::string_view bracketed) {
  if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']') return std::nullopt;
  std::string inner(bracketed.substr(1, bracketed.size() - 2));
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, inner.c_str(), bytes) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int k = 0; k < 8; ++k) pieces[k] = (bytes[2 * k] << 8) | bytes[2 * k + 1];
  // best_len starts at 1 so that a lone zero piece is not shortened, and only a strictly longer
  // run replaces the best, which keeps the first of two equal runs.
  int best = -1, best_len = 1;
  for (int k = 0; k < 8;) {
    if (pieces[k] != 0) {
      ++k;
      continue;
    }
    int end = k;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - k > best_len) best = k, best_len = end - k;
    k = end;
  }
  std::string out = "[";
  for (int k = 0; k < 8; ++k) {
    if (k == best) {
      // After an earlier piece its ":" is already written, so one more completes the "::"; at the
      // start both are needed.
      out += k == 0 ? "::" : ":";
      k += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[k]);
    if (k < 7) out += ':';
  }
  out += ']';
  return out;
}

// One part of an IPv4 address: decimal, 0x hex or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    int d = url_hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // too large either way; stop growing
  }
  return v;
}

// Neighbouring dots and a dot at either end give empty parts, and the empty text gives one empty
// part, so back() is valid on any result.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether a domain's last label (a trailing dot aside) is a number, which
// makes the whole host an IPv4 address or a failure.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return url_hex_value(c) >= 0; });
  return false;
}

std::optional<std::string> parse_ipv4_host(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t k = 0; k + 1 < nums.size(); ++k)
    if (nums[k] > 255) return std::nullopt;
  std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t v = nums.back();
  for (std::size_t k = 0; k + 1 < nums.size(); ++k) v += nums[k] << (8 * (3 - k));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

Result<std::string> parse_special_host(std::string_view raw) {
  if (raw.starts_with('[')) {
    auto v6 = parse_ipv6_host(raw);
    if (!v6) return fail("invalid IPv6 address");
    return *v6;
  }
  std::string decoded = percent_decoded_bytes(raw);
  if (!is_valid_utf8(decoded)) return fail("invalid domain character");
  std::string ascii;
  if (std::any_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    gchar* converted = g_hostname_to_ascii(decoded.c_str());
    if (!converted) return fail("invalid international domain name");
    ascii = converted;
    g_free(converted);
  } else {
    ascii = decoded;
  }
  ascii = ascii_lower(ascii);
  if (ascii.empty()) return fail("empty host");
  for (char c : ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
  if (ends_in_number(ascii)) {
    auto v4 = parse_ipv4_host(ascii);
    if (!v4) return fail("invalid IPv4 address");
    return *v4;
  }
  return ascii;
}

// Keeps the case and the escapes of the host as given and tries no IPv4 reading; control and
// non-ASCII bytes are escaped one by one.
Result<std::string> parse_opaque_host(std::string_view raw) {
  if (raw.starts_with('[')) {
    auto v6 = parse_ipv6_host(raw);
    if (!v6) return fail("invalid IPv6 address");
    return *v6;
  }
  std::string out;
  for (char c : raw) {
    auto u = static_cast<unsigned char>(c);
    if (u != '%' && is_forbidden_host_char(u)) return fail("invalid domain character");
    if (u <= 0x1F || u >= 0x7F) out += fmt::format("%{:02X}", u);
    else out += c;
  }
  return out;
}

// ---- Paths, queries and fragments ----

enum class Set { controls, fragment, query, special_query, path, userinfo };

// "%" belongs to none of the sets, so an escape already in the text is not encoded twice: "%20"
// stays "%20". Bytes outside printable ASCII are encoded whatever the set.
bool encodes(Set set, unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == Set::controls) return false;
  const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (set == Set::fragment) return fragment;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == Set::query) return query;
  if (set == Set::special_query) return query || c == '\'';
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}' || c == '^';
  if (set == Set::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
         c == '|';
}

std::string encode(std::string_view text, Set set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (encodes(set, u)) out += fmt::format("%{:02X}", u);
    else out += c;
  }
  return out;
}

bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

// Escapes in a path are not decoded while parsing, so an escaped dot has to be matched in its
// written forms.
bool double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path with its "." and ".." steps resolved; it begins with
// "/" whenever it is not empty.
std::string resolve_dots(std::string_view path) {
  // Holds the segments still standing. A ".." drops the last one and does nothing at the root; a
  // dot step at the end adds an empty segment, which keeps the trailing slash: "/a/b/.." gives
  // "/a/", while "/a/../b" gives "/b".
  std::vector<std::string_view> kept;
  if (path.starts_with('/')) path.remove_prefix(1);
  else if (path.empty()) return "";
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    if (double_dot(seg)) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (single_dot(seg)) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(seg);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

Result<std::optional<std::uint16_t>> read_port(std::string_view digits, std::string_view scheme) {
  if (digits.empty()) return std::optional<std::uint16_t>();
  if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return fail("invalid port number");
  // Leading zeros go before the length test, so "00080" is read as 80. For "000" the min keeps one
  // digit, since stoul throws on an empty text; at most five digits reach it, so it cannot
  // overflow.
  std::string_view trimmed = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (trimmed.size() > 5) return fail("invalid port number");
  unsigned long value = std::stoul(std::string(trimmed));
  if (value > 65535) return fail("invalid port number");
  auto port = static_cast<std::uint16_t>(value);
  if (default_port(scheme) == port) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(port);
}

// Fills userinfo, host and port from the authority text.
Result<void> read_authority(WebUrl& url, std::string_view authority, bool special) {
  // The last "@" ends the userinfo and earlier ones are encoded: "a@b@c" gives the userinfo
  // "a%40b" and the host "c".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = encode(authority.substr(0, at), Set::userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  // An IPv6 address holds colons of its own, so the port is looked for only behind the "]".
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return fail("invalid port number");
    port = rest.empty() ? rest : rest.substr(1);
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  url.port = TAMLIX_TRY(read_port(port, url.scheme));
  if (special) {
    if (host.empty()) return fail("empty host");
    url.host = TAMLIX_TRY(parse_special_host(host));
  } else if (!host.empty()) {
    url.host = TAMLIX_TRY(parse_opaque_host(host));
  }
  return {};
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> WebUrl::port_or_default() const { return port ? port : default_port(scheme); }

std::string WebUrl::text() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (port) out += fmt::format(":{}", *port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<WebUrl> parse_web_url(std::string_view given) {
  // Leading and trailing controls and spaces go; tabs and line breaks anywhere go.
  while (!given.empty() && static_cast<unsigned char>(given.front()) <= 0x20) given.remove_prefix(1);
  while (!given.empty() && static_cast<unsigned char>(given.back()) <= 0x20) given.remove_suffix(1);
  std::string s;
  s.reserve(given.size());
  for (char c : given)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  const std::size_t colon = s.find(':');
  if (s.empty() || !is_ascii_alpha(s[0]) || colon == std::string::npos) return fail("relative URL without a base");
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_ascii_alnum(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return fail("relative URL without a base");
  WebUrl url;
  url.scheme = ascii_lower(std::string_view(s).substr(0, colon));
  std::string rest = s.substr(colon + 1);
  const bool special = is_special_scheme(url.scheme);

  // The fragment and the query come off first; backslashes before them are slashes.
  if (std::size_t hash = rest.find('#'); hash != std::string::npos) {
    // Cut off before a "?" is looked for, so in "#a?b" the question mark belongs to the fragment
    // and sets no query.
    url.fragment = encode(std::string_view(rest).substr(hash + 1), Set::fragment);
    rest.resize(hash);
  }
  std::optional<std::string> raw_query;
  if (std::size_t q = rest.find('?'); q != std::string::npos) {
    raw_query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  std::string_view r = rest;
  if (url.scheme == "file") {
    url.has_authority = true;
    if (r.starts_with("//")) {
      r.remove_prefix(2);
      std::string_view authority = r.substr(0, r.find('/'));
      r.remove_prefix(authority.size());
      if (!authority.empty()) {
        // The whole authority is taken as a host here, so a port or userinfo in a file address is
        // refused: ":" and "@" are forbidden host characters.
        url.host = TAMLIX_TRY(parse_special_host(authority));
        if (url.host == "localhost") url.host.clear();
      }
    }
    // Encoding leaves "/", "." and "%" alone, so the dot steps are still recognised afterwards.
    url.path = resolve_dots(encode(r, Set::path));
    if (url.path.empty()) url.path = "/";
  } else if (special) {
    url.has_authority = true;
    while (r.starts_with('/')) r.remove_prefix(1);
    std::string_view authority = r.substr(0, r.find('/'));
    r.remove_prefix(authority.size());
    TAMLIX_TRY(read_authority(url, authority, true));
    url.path = resolve_dots(encode(r, Set::path));
    if (url.path.empty()) url.path = "/";
  } else if (r.starts_with("//")) {
    url.has_authority = true;
    r.remove_prefix(2);
    std::string_view authority = r.substr(0, r.find('/'));
    r.remove_prefix(authority.size());
    TAMLIX_TRY(read_authority(url, authority, false));
    // Unlike with the special schemes, an empty path stays empty here.
    url.path = resolve_dots(encode(r, Set::path));
  } else if (r.starts_with('/')) {
    url.path = resolve_dots(encode(r, Set::path));
  } else {
    url.path = encode(r, Set::controls);  // an opaque path: mailto:, about:, javascript:
  }
  if (raw_query) url.query = encode(*raw_query, special ? Set::special_query : Set::query);
  return url;
}

std::optional<std::filesystem::path> file_url_path(const WebUrl& url) {
  if (url.scheme != "file" || !url.host.empty() || !url.path.starts_with('/')) return std::nullopt;
  std::string bytes = percent_decoded_bytes(url.path);
  // System calls take a path as text ended by a zero byte, so one decoded from "%00" would cut the
  // name short.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(bytes);
}

std::optional<std::string> file_url_of(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::string text = uri;
  g_free(uri);
  // Sent through the parser so that the path follows the same rules as that of any other address.
  auto parsed = parse_web_url(text);
  if (!parsed) return std::nullopt;
  return parsed->text();
}

std::string host_of(const WebUrl& url) {
  std::string_view host = url.host;
  while (host.ends_with('.')) host.remove_suffix(1);
  return ascii_lower(host);
}

// A domain with a dot must match whole or behind a dot: "a.example.com" lies in "example.com",
// "notexample.com" does not. The size test comes first so that the character before the domain
// exists. The domain itself is compared as given, without lower-casing.
bool host_in_domain(std::string_view host, std::string_view domain) {
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string h = ascii_lower(host);
  if (domain.find('.') != std::string_view::npos)
    return h == domain || (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.');
  for (auto label : split_dots(h))
    if (label == domain) return true;
  return false;
}

// Userinfo, path, query and fragment are left out. The parser has already dropped the scheme's own
// port, so a port that is set gets written.
std::string page_origin(std::string_view address) {
  if (address.empty()) return "";
  auto url = parse_web_url(address);
  if (!url) return "(not an address)";
  if (url->host.empty()) return url->scheme + ":";
  if (url->port) return fmt::format("{}://{}:{}", url->scheme, url->host, *url->port);
  return fmt::format("{}://{}", url->scheme, url->host);
}

// Scheme and host are tested first, so page_origin, which parses the same text again, can only
// reach its last two returns, and its texts for hostless or unreadable addresses are not given out
// as origins.
std::optional<std::string> web_origin(std::string_view address) {
  auto url = parse_web_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return std::nullopt;
  return page_origin(address);
}

}  // namespace tamlix::core
