/*
 * Reads and writes phone.json, builds the panel's status from it, names the current network by its
 * router, and tries the public address through the tunnel. Reading and writing take no file lock
 * here, so a caller that changes the record must hold one across both. The network's identity is
 * cached until forget_home_network. road_check does the slow request and leaves its verdict in
 * road.json, where phone_status picks it up without waiting for curl.
 */
#include "dispatch/phone_settings.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::dispatch {

std::atomic<std::int64_t> LINK_LAST_SEEN{0};
ApnsTokenCache APNS_TOKEN_CACHE;

namespace {

// Cloudflare Access's sign-in service: a redirect there means the key was not taken.
constexpr std::string_view ACCESS_SIGN_IN_HOST = "cloudflareaccess.com";

std::mutex network_mutex;
// The outer optional is empty until the first look; an empty inner one means a look found no
// router. Callers must hold network_mutex for as long as they use the reference. The object is
// never deleted, so it stays usable while the program exits.
std::optional<std::optional<NetworkId>>& network_cache() {
  static auto* cache = new std::optional<std::optional<NetworkId>>();
  return *cache;
}


// The fields are views into the line, so they last only as long as its text. Runs of blanks count
// as one separator, and no field is empty.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

void clear_apns_token_cache() {
  std::lock_guard guard(APNS_TOKEN_CACHE.lock);
  APNS_TOKEN_CACHE.tokens.clear();
}

std::filesystem::path phone_config_path(const std::filesystem::path& data_dir) { return data_dir / "phone.json"; }

// A missing, empty or unparsable file gives the default record without an error, so a caller can't
// tell these cases apart; write_phone_config tests the file again before replacing it.
PhoneConfig read_phone_config(const std::filesystem::path& data_dir) {
  auto text = core::read_text_or_error(phone_config_path(data_dir));
  if (!text || text->empty()) return PhoneConfig{};
  auto config = core::json::read_text<PhoneConfig>(*text);
  return config ? std::move(*config) : PhoneConfig{};
}

Result<void> write_phone_config(const std::filesystem::path& data_dir, const PhoneConfig& config) {
  std::filesystem::path file = phone_config_path(data_dir);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto text = core::read_text_or_error(file);
    bool readable = text && !text->empty() && core::json::read_text<PhoneConfig>(*text).has_value();
    if (!readable) {
      std::filesystem::path aside = file;
      aside += fmt::format(".bad-{}", core::unix_now_secs());
      // The rename has to succeed before the write below; if it fails, the function returns with
      // the unreadable file still in place. An existing empty file is moved aside too.
      std::filesystem::rename(file, aside, ec);
      if (ec)
        return fail(fmt::format("{} could not be read and could not be kept aside: {}", file.string(), ec.message()));
      core::debug_line(fmt::format("phone: {} could not be read; kept it as {}", file.string(), aside.string()));
    }
  }
  return core::write_private_file_atomic(file, core::json::write_pretty(config));
}

void start_phone_link(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                      const PhoneLinkHooks& link) {
  if (link.start) link.start(data_dir, home);
}

PhoneStatus phone_status(const std::filesystem::path& data_dir, const PhoneLinkHooks& link) {
  PhoneConfig config = read_phone_config(data_dir);
  PhoneStatus status;
  status.enabled = config.enabled;
  if (config.public_url) {
    status.public_address = config.public_url;
    // A saved address that fails the check still shows as public_address, but without a link.
    status.public_link = check_public_url(*config.public_url, config.token);
  }
  status.access_set = config.access && !config.access->client_id.empty() && !config.access->client_secret.empty();
  if (config.apns_key) status.apns_key = config.apns_key->key_id;
  status.apns_phones = static_cast<std::uint32_t>(config.apns.size());
  if (config.lan_road) status.lan_road = *config.lan_road;
  if (config.home_networks) status.home_networks = *config.home_networks;
  if (auto here = home_network_id()) status.this_network = here->id;
  if (config.tunnel) status.tunnel = *config.tunnel;
  status.walled_own = config.walled_own;
  if (auto road = core::read_json_file(data_dir / "road.json")) status.road = *road;
  std::int64_t seen = LINK_LAST_SEEN.load();
  // The time noted in this run wins; 0 means no request yet, and then the time saved in phone.json
  // is shown.
  status.seen = seen > 0 ? std::optional<std::int64_t>(seen) : config.seen;
  // Called last, so the running link sees the members filled from the files and can replace them.
  if (link.fill_status) link.fill_status(data_dir, status);
  return status;
}

bool is_link_token(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), core::is_hex_digit);
}

std::optional<std::string> check_public_url(std::string_view address, std::string_view token) {
  std::string_view text = core::trim_text(address);
  while (text.ends_with('/')) text.remove_suffix(1);
  // The scheme takes 8 characters, which leaves 1 to 253 for the host. It must be in lower case.
  if (!text.starts_with("https://") || text.size() < 9 || text.size() > 261) return std::nullopt;
  std::string_view host = text.substr(8);
  // With ":", "/", "@" and "?" shut out, the address can't carry a port, path, user name or query.
  bool plain = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  if (!plain || host.starts_with('.') || host.find('.') == std::string_view::npos) return std::nullopt;
  return fmt::format("{}/p/{}", text, token);
}

// Takes the first usable default route, without comparing metrics. The gateway "0101A8C0" reads as
// 0x0101A8C0, whose lowest byte comes first: C0, A8, 01, 01, so 192.168.1.1. The table's heading
// line fails the destination test.
std::optional<std::string> default_gateway(std::string_view route_table) {
  for (std::string_view line : core::split_lines(route_table)) {
    auto f = fields_of(line);
    // Iface Destination Gateway Flags ...; the gateway flag is 0x2.
    if (f.size() < 4 || f[1] != "00000000") continue;
    unsigned long gateway = 0, flags = 0;
    if (std::sscanf(std::string(f[2]).c_str(), "%lx", &gateway) != 1) continue;
    if (std::sscanf(std::string(f[3]).c_str(), "%lx", &flags) != 1 || !(flags & 0x2) || gateway == 0) continue;
    // The kernel writes the address in host (little-endian) byte order.
    return fmt::format("{}.{}.{}.{}", gateway & 0xff, (gateway >> 8) & 0xff, (gateway >> 16) & 0xff, (gateway >> 24) & 0xff);
  }
  return std::nullopt;
}

std::optional<std::string> hardware_address(std::string_view arp_table, std::string_view ip) {
  for (std::string_view line : core::split_lines(arp_table)) {
    auto f = fields_of(line);
    // IP HW-type Flags HW-address Mask Device
    if (f.size() < 4 || f[0] != ip) continue;
    std::string mac(f[3]);
    // The kernel lists a neighbour it hasn't resolved with zeros, which would give unrelated
    // routers the same id.
    if (mac == "00:00:00:00:00:00") continue;
    // One letter case, so that the ids built from this address compare equal as text.
    for (char& c : mac)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return mac;
  }
  return std::nullopt;
}

// Finds the default gateway, then its hardware address in the ARP table. The lock is held during
// both reads, so callers arriving together wait and share one look.
std::optional<NetworkId> home_network_id() {
  std::lock_guard guard(network_mutex);
  auto& cache = network_cache();
  if (cache) return *cache;
  std::optional<NetworkId> found;
  auto route = core::read_file_or_empty("/proc/net/route");
  if (route)
    if (auto gateway = default_gateway(*route)) {
      auto arp = core::read_file_or_empty("/proc/net/arp");
      if (arp)
        if (auto mac = hardware_address(*arp, *gateway)) found = NetworkId{"gw:" + *mac, *gateway};
    }
  // Stores a failed look as well: later calls answer none until forget_home_network clears the
  // cache.
  cache = found;
  return found;
}

void forget_home_network() {
  std::lock_guard guard(network_mutex);
  network_cache().reset();
}

namespace {

struct Answered {
  int status = 0;
  std::string redirect;
};

// One look at the link's state page through the tunnel. The address (the
// link's own token is in it) and the Access key ride in curl's configuration
// on its standard input: none of them stands on a command line or in a file
// of the temporary folder, where agents can look.
Result<Answered> tunnel_state(const std::string& address, const std::optional<AccessToken>& access) {
  core::CurlCall call;
  call.address = address;
  call.method = "GET";
  // curl gives up after 12 seconds, well inside the 30 allowed for the whole call.
  call.limits = {"--max-time", "12"};
  call.time_limit_secs = 30;
  call.proto = "=https";
  // Only the status and the redirect address are used, so the page itself is thrown away.
  call.output = "/dev/null";
  if (access) {
    call.headers = {fmt::format("CF-Access-Client-Id: {}", access->client_id)};
    call.token_header = "CF-Access-Client-Secret: ";
    call.token = access->client_secret;
  }
  call.connect_to = core::loopback_connect_to("TAMLIX_TUNNEL_CONNECT_TO");
  call.redirect_url = true;
  const core::CurlReply reply = TAMLIX_TRY(core::curl_call_saying(call));
  // Wipes this copy of the secret before the reply is examined, so a missing answer doesn't skip
  // it. The caller's AccessToken keeps its own copy.
  if (call.token) std::fill(call.token->begin(), call.token->end(), '\0');
  if (!reply.answer) return fail(fmt::format("couldn't reach the tunnel: {}", reply.said));
  return Answered{reply.answer->status, reply.answer->redirect};
}

Result<std::string> words_for(const Answered& answered);

}  // namespace

// Only 200 is a success. A redirect counts as the sign-in only if its address shows Cloudflare
// Access: a 302 to any other place ends as "unexpected answer through the tunnel (302)".
Result<std::string> access_check_words(int status, std::string_view redirect) {
  if (status == 200) return std::string("Cloudflare let the key through: the Action Button works away from home");
  if (status == 401 || status == 403)
    return fail("Cloudflare refused the key: check both halves, and that the Service Auth policy names this token");
  if (status == 404) return fail("the key got through Cloudflare, but this computer didn't know the link: is the phone check-in on?");
  if (status == 502 || status == 503 || status == 530) return fail(fmt::format("the tunnel isn't reaching this computer ({})", status));
  if (status >= 300 && status < 400 &&
      (redirect.find(ACCESS_SIGN_IN_HOST) != std::string_view::npos || redirect.find("/cdn-cgi/access/") != std::string_view::npos))
    return fail(
        "Cloudflare still sends the key to the email sign-in: check both halves, and that the phone's Access application "
        "has a policy with Action \"Service Auth\" that includes this token");
  return fail(fmt::format("unexpected answer through the tunnel ({})", status));
}

namespace {

Result<std::string> words_for(const Answered& answered) { return access_check_words(answered.status, answered.redirect); }

}  // namespace

Result<std::string> check_access_key(const std::filesystem::path& data_dir) {
  PhoneConfig config = read_phone_config(data_dir);
  if (!config.access || config.access->client_id.empty() || config.access->client_secret.empty())
    return fail("no service token saved");
  // check_public_url serves only as a test here; the link it builds is dropped.
  if (!config.public_url || !check_public_url(*config.public_url, config.token)) return fail("no address from anywhere set");
  std::string_view base = core::trim_text(*config.public_url);
  while (base.ends_with('/')) base.remove_suffix(1);

  return words_for(TAMLIX_TRY(tunnel_state(fmt::format("{}/api/state", base), config.access)));
}

namespace {

// The link's state page through the tunnel without an Access key.
Result<std::string> plain_road_check(const PhoneConfig& config) {
  // public_url is read without a test, so the caller must have made sure it is set, as road_check
  // does.
  const auto link = check_public_url(*config.public_url, config.token);
  if (!link) return fail("no address from anywhere set");
  const Answered answered = TAMLIX_TRY(tunnel_state(fmt::format("{}/api/state", *link), std::nullopt));
  // Has its own sentence because the success words of access_check_words speak of a key, and none
  // was sent.
  if (answered.status == 200) return std::string("the phone reaches this computer from anywhere");
  return words_for(answered);
}

}  // namespace

// The early return leaves an earlier road.json as it was. A failed check is still recorded, with
// the error as its words; a failed write is only logged.
void road_check(const std::filesystem::path& data_dir, std::int64_t now) {
  const PhoneConfig config = read_phone_config(data_dir);
  if (!config.enabled || !config.public_url) return;
  // With just one half of the key saved, the plain request is made; check_access_key would stop at
  // "no service token saved" without trying the tunnel.
  const bool keyed = config.access && !config.access->client_id.empty() && !config.access->client_secret.empty();
  const Result<std::string> verdict = keyed ? check_access_key(data_dir) : plain_road_check(config);
  Json road = Json::object();
  road["at"] = now;
  road["ok"] = verdict.has_value();
  road["words"] = verdict ? *verdict : verdict.error();
  if (auto written = core::write_private_file_atomic(data_dir / "road.json", road.dump()); !written)
    core::debug_linef("phone road: could not keep the check: {}", written.error());
}

}  // namespace tamlix::dispatch
