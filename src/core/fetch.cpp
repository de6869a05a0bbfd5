#include "core/fetch.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace {

constexpr const char* kCurl = "/usr/bin/curl";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%XX" escapes; a bad escape gives nothing (strict) or stays (lenient).
std::optional<std::string> decode_escapes(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      if (strict) return std::nullopt;
      out += '%';
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// ---- Hosts, by the WHATWG URL rules ----

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// "[...]" with the address written the WHATWG way: lower-case hex pieces, the
// first longest run of two or more zero pieces as "::", never dotted.
std::optional<std::string> parse_ipv6_host(std::string_view bracketed) {
  if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']') return std::nullopt;
  std::string inner(bracketed.substr(1, bracketed.size() - 2));
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, inner.c_str(), bytes) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int k = 0; k < 8; ++k) pieces[k] = (bytes[2 * k] << 8) | bytes[2 * k + 1];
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

// One part of a WHATWG IPv4 address: decimal, 0x hex or 0-led octal.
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
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // too large either way; stop growing
  }
  return v;
}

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
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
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

std::optional<std::string> parse_special_host(std::string_view raw) {
  if (raw.starts_with('[')) return parse_ipv6_host(raw);
  std::string decoded = *decode_escapes(raw, false);
  if (!is_valid_utf8(decoded)) return std::nullopt;
  std::string ascii;
  if (std::any_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    gchar* converted = g_hostname_to_ascii(decoded.c_str());
    if (!converted) return std::nullopt;
    ascii = converted;
    g_free(converted);
  } else {
    ascii = decoded;
  }
  ascii = ascii_lower(ascii);
  if (ascii.empty()) return std::nullopt;
  for (char c : ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(ascii)) return parse_ipv4_host(ascii);
  return ascii;
}

std::optional<std::string> parse_opaque_host(std::string_view raw) {
  if (raw.starts_with('[')) return parse_ipv6_host(raw);
  std::string out;
  for (char c : raw) {
    auto u = static_cast<unsigned char>(c);
    if (u != '%' && is_forbidden_host_char(u)) return std::nullopt;
    if (u <= 0x1F || u >= 0x7F) out += fmt::format("%{:02X}", u);
    else out += c;
  }
  return out;
}

// The host of an authority ("user@host:port"), or nothing for a bad host or port.
std::optional<std::string> authority_host(std::string_view authority, bool special) {
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    port = rest.empty() ? rest : rest.substr(1);
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return std::nullopt;
  std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  if (digits.size() > 5 || (digits.size() == 5 && digits > "65535")) return std::nullopt;
  if (special) {
    if (host.empty()) return std::nullopt;
    return parse_special_host(host);
  }
  if (host.empty()) return std::string();
  return parse_opaque_host(host);
}

std::optional<std::string> parse_host_of(std::string_view address) {
  // Leading and trailing controls and spaces go; tabs and line breaks anywhere go.
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
  std::string s;
  for (char c : address)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(s[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_ascii_alnum(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return std::nullopt;
  std::string scheme = ascii_lower(std::string_view(s).substr(0, colon));
  std::string rest = s.substr(colon + 1);
  bool special = is_special_scheme(scheme);
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  auto authority_of = [](std::string_view r) { return r.substr(0, r.find_first_of("/?#")); };
  if (scheme == "file") {
    if (!rest.starts_with("//")) return std::string();
    std::string_view authority = authority_of(std::string_view(rest).substr(2));
    if (authority.empty()) return std::string();
    auto host = parse_special_host(authority);
    if (host && *host == "localhost") return std::string();
    return host;
  }
  if (special) {
    std::string_view r = rest;
    while (r.starts_with('/')) r.remove_prefix(1);
    return authority_host(authority_of(r), true);
  }
  if (!rest.starts_with("//")) return std::string();
  return authority_host(authority_of(std::string_view(rest).substr(2)), false);
}

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr std::array<MimeEntry, 50> kMimeTable = {{
    {"js", "text/javascript; charset=utf-8"},   {"mjs", "text/javascript; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},        {"rs", "text/plain; charset=utf-8"},
    {"py", "text/plain; charset=utf-8"},        {"kt", "text/plain; charset=utf-8"},
    {"sh", "text/plain; charset=utf-8"},        {"ts", "text/plain; charset=utf-8"},
    {"go", "text/plain; charset=utf-8"},        {"rb", "text/plain; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},       {"log", "text/plain; charset=utf-8"},
    {"yml", "text/plain; charset=utf-8"},       {"tsx", "text/plain; charset=utf-8"},
    {"toml", "text/plain; charset=utf-8"},      {"yaml", "text/plain; charset=utf-8"},
    {"swift", "text/plain; charset=utf-8"},     {"markdown", "text/plain; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},       {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},         {"csv", "text/csv; charset=utf-8"},
    {"json", "application/json"},               {"map", "application/json"},
    {"xml", "application/xml"},                 {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},                 {"svg", "image/svg+xml"},
    {"png", "image/png"},                       {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},                     {"gif", "image/gif"},
    {"webp", "image/webp"},                     {"avif", "image/avif"},
    {"ico", "image/x-icon"},                    {"bmp", "image/bmp"},
    {"woff", "font/woff"},                      {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},                        {"otf", "font/otf"},
    {"mp4", "video/mp4"},                       {"m4v", "video/mp4"},
    {"webm", "video/webm"},                     {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},                      {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},                       {"m4a", "audio/mp4"},
    {"gltf", "model/gltf+json"},                {"glb", "model/gltf-binary"},
}};

}  // namespace

std::optional<std::string> http_fetch(std::string_view address, std::uint64_t time_limit_secs,
                                      std::string_view user_agent, std::uint64_t size_limit,
                                      const std::vector<std::string>& extra_headers) {
  if (address.size() < 8 || !address.starts_with("https://")) return std::nullopt;
  Command c = curl_command({"-fsSL",         "--compressed", "--retry",     "1",       "--retry-delay",
                            "1",             "--proto",      "=https",      "--proto-redir", "=https",
                            "--max-redirs",  "5",            "--max-time",  std::to_string(time_limit_secs),
                            "-A",            std::string(user_agent),       "--max-filesize", std::to_string(size_limit)});
  for (const auto& h : extra_headers) {
    c.args.push_back("-H");
    c.args.push_back(h);
  }
  c.args.push_back("--");
  c.args.emplace_back(address);
  // One byte over the limit is enough to refuse the body; curl leaves nothing behind.
  c.output_cap = static_cast<std::size_t>(std::min<std::uint64_t>(size_limit, kDefaultOutputCap * 64)) + 1;
  c.kill_group_on_exit = true;
  // curl's own limit ends it; this one only guards against a curl that hangs
  // (two tries, one second apart).
  auto run = run_command_bytes(c, "curl", std::min<std::uint64_t>(time_limit_secs, 86'400) * 2 + 15);
  if (!run || !run->success || run->out.empty()) return std::nullopt;
  if (run->out.size() > size_limit) return std::nullopt;
  return std::move(run->out);
}

std::string escape_curl_config_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string url_host(std::string_view address) { return parse_host_of(address).value_or(""); }

std::string address_host(std::string_view address) {
  std::string host = url_host(address);
  return host.empty() ? "?" : host;
}

bool is_local_network_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (ascii_lower(host) == "localhost") return true;
  std::string text(host);
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(std::begin(v6), std::end(v6), std::begin(loopback));
  }
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) != 1) return false;
  return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168) ||
         (v4[0] == 169 && v4[1] == 254);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += c;
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto bytes = decode_escapes(text, true);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::string decode_percent_text(std::string_view text) { return lossy_utf8(*decode_escapes(text, false)); }

std::string mime_for_path(const std::filesystem::path& path) {
  std::string_view s = path.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  std::string_view name = s.substr(s.rfind('/') == std::string_view::npos ? 0 : s.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext = lower_text(name.substr(dot + 1));
  for (const auto& e : kMimeTable)
    if (e.ext == ext) return std::string(e.type);
  return "application/octet-stream";
}

Command curl_command(std::vector<std::string> args) {
  Command c;
  c.program = kCurl;
  c.args = {"-q"};
  c.args.insert(c.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  for (const char* name : {"CURL_HOME", "XDG_CONFIG_HOME"}) c.env_set.emplace_back(name, "/dev/null");
  // Nothing of a shell's or an agent's steers where it sends or what it logs.
  c.env_unset = {"SSLKEYLOGFILE", "CURL_CA_BUNDLE", "CURLOPT_COOKIEFILE"};
  return c;
}

}  // namespace tamlix::core
