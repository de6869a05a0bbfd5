/*
 * Fetches a product's picture for a card from a seller's page or a direct picture address.
 * fetch_product_picture downloads the page, product_picture_address picks the picture out of its
 * HTML, and fetch_picture downloads that and judges it by its bytes. Both downloads go through
 * fetch_public, which checks the address anew before each hop and hands it to fetch_hop for one
 * curl run. A named host is resolved here first, and curl is pinned to those results. The one
 * shared state is the table of host overrides, kept under its own lock.
 */
#include "shop_picture/shop_picture.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calendar/pictures.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "store/shop.hpp"

namespace tamlix::shop_picture {

namespace {

constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";
constexpr int kMaxRedirects = 5;
constexpr std::uint64_t kPageSecs = 12;
// Limits are in plain bytes, and the seconds cover a whole redirect chain: fetch_public turns them
// into one deadline.
constexpr std::uint64_t kPageBytes = 8'000'000;
constexpr std::uint64_t kPictureSecs = 10;
constexpr std::uint64_t kPictureBytes = 6'000'000;
constexpr std::size_t kSmallestPicture = 1000;

bool starts_https(std::string_view v) { return v.size() >= 8 && v.starts_with("https://"); }

// A URL writes an IPv6 host as "[::1]", but inet_pton takes it only without the brackets, so both
// callers strip them before testing for a literal.
std::string_view without_brackets(std::string_view h) {
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  return h;
}

bool is_ip_literal(const std::string& host) {
  // Sixteen bytes hold either family's result: IPv4 fills four of them, IPv6 all.
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// Guards test_hosts, which set_host_addresses may replace while a fetch on another thread reads
// it.
std::mutex hosts_lock;
std::map<std::string, std::vector<std::string>> test_hosts;

// The addresses curl must connect to for a named host: all it resolves to,
// every one public; none when the lookup fails or gives any other.
std::optional<std::vector<std::string>> pinned_addresses(const std::string& host) {
  {
    // The lock covers just this block, so a slow system lookup below does not hold up other
    // threads. An override is returned as a copy.
    std::lock_guard hold(hosts_lock);
    if (auto it = test_hosts.find(host); it != test_hosts.end()) return it->second;
  }
  // An international name is turned into its ASCII form for the lookup, so "bücher.example"
  // becomes "xn--bcher-kva.example". The result belongs to us and is freed once copied.
  gchar* ascii = g_hostname_to_ascii(host.c_str());
  if (ascii == nullptr) return std::nullopt;
  const std::string name = ascii;
  g_free(ascii);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::vector<std::string> out;
  bool all_public = true;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                      : a->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                                 : nullptr;
    if (raw == nullptr || inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr || !is_public_ip(text)) {
      all_public = false;
      break;
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  // The loop leaves with break, not return, so that the list is freed on the refusing path too.
  freeaddrinfo(found);
  if (!all_public || out.empty()) return std::nullopt;
  return out;
}

// One answer as curl reported it: the body, the status, and the target of a redirect, which is
// empty when there is none.
struct Hop {
  std::uint16_t status = 0;
  std::string body;
  std::string redirect;
};

// One request, no redirect followed: what curl wrote with
// -w "\n%{http_code} %{redirect_url}" after the body.
std::optional<Hop> fetch_hop(std::string_view address, std::uint64_t secs, std::uint64_t size_limit,
                             const std::vector<std::string>& extra_headers) {
  const auto url = store::plain_https_address(address);
  if (!url) return std::nullopt;
  const std::string host = core::ascii_lower(without_brackets(url->host));
  // A port of -1 means the address named none. The --resolve entry below must carry the port
  // really used, or curl would not apply it.
  const int port = url->port == -1 ? 443 : url->port;
  core::Command c = core::curl_command({"-sS", "--compressed", "--retry", "1", "--retry-delay", "1", "--proto",
                                        "=https", "--max-time", std::to_string(secs), "-A", std::string(kBrowserAgent),
                                        "--max-filesize", std::to_string(size_limit), "-w",
                                        "\n%{http_code} %{redirect_url}"});
  // A literal address needs no lookup, so there is nothing to pin. Whether it is public was
  // settled by fetch_public before this call.
  if (!is_ip_literal(host)) {
    const auto pins = pinned_addresses(host);
    if (!pins) return std::nullopt;
    std::string entry = fmt::format("{}:{}:", host, port);
    for (std::size_t i = 0; i < pins->size(); ++i) {
      const std::string& pin = (*pins)[i];
      entry += (i ? "," : "") + (pin.find(':') != std::string::npos ? "[" + pin + "]" : pin);
    }
    c.args.insert(c.args.end(), {"--resolve", entry});
  }
  for (const auto& h : extra_headers) c.args.insert(c.args.end(), {"-H", h});
  // Ends the options, so the address can't be read as one.
  c.args.push_back("--");
  c.args.emplace_back(address);
  // Room for the body, one byte over its limit, and curl's closing line.
  c.output_cap = static_cast<std::size_t>(size_limit) + 4096;
  c.kill_group_on_exit = true;
  // --max-time applies to each try, so two tries may take twice secs. The 15 seconds on top leave
  // room for the retry delay and start-up: 12 seconds give a limit of 39.
  auto run = core::run_command_bytes(c, "curl", secs * 2 + 15);
  // Curl runs without its fail option, so a 404 still counts as success here. fetch_public judges
  // the status.
  if (!run || !run->success) return std::nullopt;
  const std::string& out = run->out;
  const auto line = out.rfind('\n');
  if (line == std::string::npos) return std::nullopt;
  const std::string_view tail = std::string_view(out).substr(line + 1);
  Hop hop;
  const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), hop.status);
  if (ec != std::errc{} || end == tail.data() + tail.size() || *end != ' ') return std::nullopt;
  hop.redirect = std::string(tail.substr(static_cast<std::size_t>(end - tail.data()) + 1));
  hop.body = out.substr(0, line);
  return hop;
}

}  // namespace

bool is_public_ip(std::string_view address) {
  const std::string text(address);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    // Matches a /24 by its first three bytes, used below for the three documentation ranges.
    const auto in = [&](unsigned a, unsigned b, unsigned c) { return v4[0] == a && v4[1] == b && v4[2] == c; };
    const bool zero = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
    const bool broadcast = v4[0] == 255 && v4[1] == 255 && v4[2] == 255 && v4[3] == 255;
    const bool shared = v4[0] == 100 && (v4[1] & 0xC0) == 64;  // 100.64/10, the carriers' own network
    return !zero && !broadcast && !shared && !core::is_local_network_host(text) && !in(192, 0, 2) &&
           !in(198, 51, 100) && !in(203, 0, 113);
  }
  unsigned char v6[16];
  // The top three bits must be 001, which admits first bytes 0x20 to 0x3f. That leaves out ::1,
  // fe80:: and IPv4 addresses mapped into IPv6, whose first byte is 0.
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) return (v6[0] & 0xE0) == 0x20;
  return false;
}

// Judges the text alone, without any lookup. What a name resolves to is checked later, in
// pinned_addresses.
bool is_public_https_address(std::string_view text) {
  const auto url = store::plain_https_address(text);
  if (!url || url->host.empty()) return false;
  const std::string host = core::ascii_lower(without_brackets(url->host));
  if (host.empty() || host.ends_with(".localhost") || host.ends_with(".local") || core::is_local_network_host(host))
    return false;
  for (std::string_view suffix : {".internal", ".lan", ".home.arpa"})
    if (host.ends_with(suffix)) return false;
  // Literals must be decided before the dot test, since an IPv6 address has no dot. For names, a
  // missing dot means a bare name such as "router", which a local network may answer.
  if (is_ip_literal(host)) return is_public_ip(host);
  return host.find('.') != std::string::npos;
}

std::optional<std::string> fetch_public(std::string_view address, std::uint64_t time_limit_secs,
                                        std::uint64_t size_limit, const std::vector<std::string>& extra_headers) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(time_limit_secs);
  std::string current(address);
  // Hop 0 is the first request, so up to six requests cover five redirects.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (!is_public_https_address(current)) return std::nullopt;
    // Rounds up because curl is given whole seconds: with 8.6 seconds left it gets 9. Rounding
    // down could yield 0, which curl takes as no limit at all.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto answer = fetch_hop(current, static_cast<std::uint64_t>(left), size_limit, extra_headers);
    if (!answer) return std::nullopt;
    if (answer->status >= 200 && answer->status < 300) {
      // An empty body counts as a failure, so callers can rely on at least one byte.
      if (answer->body.empty() || answer->body.size() > size_limit) return std::nullopt;
      return std::move(answer->body);
    }
    if (answer->status < 300 || answer->status >= 400 || answer->redirect.empty()) return std::nullopt;
    // curl reports the target as an absolute address, so it can go straight back to the check at
    // the top of the loop.
    current = std::move(answer->redirect);
  }
  return std::nullopt;
}

std::optional<calendar::Picture> fetch_picture(std::string_view address) {
  if (!is_public_https_address(address)) return std::nullopt;
  auto bytes = fetch_public(address, kPictureSecs, kPictureBytes, {});
  if (!bytes || bytes->size() < kSmallestPicture) return std::nullopt;
  // The type comes from the bytes and not from what the server claims. AVIF is recognised but
  // turned down.
  auto type = calendar::image_mime_sniff(*bytes);
  if (!type || *type == "image/avif") return std::nullopt;
  return calendar::Picture{std::move(*type), std::move(*bytes)};
}

std::optional<calendar::Picture> fetch_product_picture(std::string_view page_address) {
  if (!is_public_https_address(page_address)) return std::nullopt;
  const auto page = fetch_public(page_address, kPageSecs, kPageBytes,
                                 {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                                  "Accept-Language: en-US,en;q=0.9"});
  if (!page) return std::nullopt;
  // The page may be in any encoding, so it is made valid UTF-8 before the search. The address
  // found is the page's own claim and passes the public check again in fetch_picture.
  const auto picture = product_picture_address(core::lossy_utf8(*page));
  if (!picture) return std::nullopt;
  return fetch_picture(*picture);
}

// Replaces the whole table, so names from an earlier call no longer apply.
void set_host_addresses(std::map<std::string, std::vector<std::string>> hosts) {
  std::lock_guard hold(hosts_lock);
  test_hosts = std::move(hosts);
}

std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  const std::string mark = std::string(name) + "=\"";
  const auto at = tag.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + mark.size();
  const auto end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return core::unescape_html(tag.substr(start, end - start));
}

std::optional<std::string> product_picture_address(std::string_view html) {
  if (auto shared = calendar::page_image_url(html)) return shared;
  auto mark = html.find("id=\"landingImage\"");
  if (mark == std::string_view::npos) mark = html.find("id=\"imgBlkFront\"");
  if (mark == std::string_view::npos) return std::nullopt;
  // The id may stand anywhere among the attributes, so the tag's start is sought backwards from it
  // and its end forwards. If the closing bracket is missing, the rest of the page is taken.
  const auto open = html.rfind('<', mark);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = html.find('>', mark);
  const std::string_view tag = html.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
  // This attribute may be present but empty, so it wins only if it holds an https address.
  if (auto hires = tag_attribute(tag, "data-old-hires"); hires && starts_https(*hires)) return hires;
  if (auto dynamic = tag_attribute(tag, "data-a-dynamic-image")) {
    // Written order matters: the first https picture the seller lists wins.
    // Not the strict reader: a page that lists one picture twice still has its pictures.
    const auto sizes = nlohmann::ordered_json::parse(*dynamic, nullptr, false);
    // The JSON object's keys are the picture addresses. Text that doesn't parse gives a discarded
    // value instead of an exception, fails this test, and leaves the src attribute to be tried.
    if (sizes.is_object())
      for (const auto& [address, size] : sizes.items())
        if (starts_https(address)) return address;
  }
  if (auto src = tag_attribute(tag, "src"); src && src->starts_with("https://")) return src;
  return std::nullopt;
}

}  // namespace tamlix::shop_picture
