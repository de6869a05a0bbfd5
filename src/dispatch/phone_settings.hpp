#pragma once
// The phone link's settings as the Settings panel changes them: the record in
// phone.json, the status the panel paints, the address checks, the home
// network's identification and the Access key check. The link server itself
// plugs in through the PhoneLinkHooks its callers pass.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::dispatch {

using Json = nlohmann::ordered_json;

struct AccessToken {
  std::string client_id;
  std::string client_secret;
};
TAMLIX_RECORD(AccessToken, (client_id), (client_secret));

struct ApnsKey {
  std::string key_id;
  std::string key;  // the P-256 private scalar, URL-safe Base64 without padding
  std::optional<std::string> team;
};
TAMLIX_RECORD(ApnsKey,
  (key_id),
  (key),
  (team, opt_def | omit_empty));

struct HomeNetwork {
  std::string id;
  std::string gateway;
  std::int64_t at = 0;
};
TAMLIX_RECORD(HomeNetwork, (id, req), (gateway), (at));

// phone.json. The members other features own are kept as the JSON they hold.
struct PhoneConfig {
  bool enabled = false;
  std::string token;
  std::optional<std::string> public_url;
  std::optional<AccessToken> access;
  std::optional<Json> vapid;
  std::vector<Json> push;
  std::optional<ApnsKey> apns_key;
  std::vector<Json> apns;
  std::optional<Json> lan_road;
  std::optional<std::vector<HomeNetwork>> home_networks;
  std::optional<Json> tunnel;
  std::optional<std::string> walled_own;
  std::optional<std::int64_t> seen;
};
TAMLIX_RECORD(PhoneConfig,
  (enabled),
  (token),
  (public_url, opt_def | omit_empty),
  (access, opt_def | omit_empty),
  (vapid, opt_def | omit_empty),
  (push),
  (apns_key, opt_def | omit_empty),
  (apns),
  (lan_road, opt_def | omit_empty),
  (home_networks, opt_def | omit_empty),
  (tunnel, opt_def | omit_empty),
  (walled_own, opt_def | omit_empty),
  (seen, opt_def | omit_empty));

// What the Settings phone panel paints. The members only the running link
// knows are filled by PhoneLinkHooks::fill_status, null without it.
struct PhoneStatus {
  bool enabled = false;
  bool running = false;
  std::optional<std::string> url;
  std::optional<std::string> public_link;
  Json overlay;
  std::optional<std::string> qr_svg;
  std::optional<std::string> error;
  std::optional<std::uint16_t> port;
  std::optional<std::string> public_address;
  bool access_set = false;
  std::optional<std::string> apns_key;
  std::uint32_t apns_phones = 0;
  Json lan_road;
  bool lan_open = false;
  std::vector<HomeNetwork> home_networks;
  std::optional<std::string> this_network;
  bool managed = false;
  Json tunnel;
  Json away;
  std::optional<std::string> walled_own;
  Json road;
  Json phone_app;
  std::optional<std::int64_t> seen;
};
TAMLIX_RECORD(PhoneStatus,
  (enabled),
  (running),
  (url, opt),
  (public_link, "public", opt),
  (overlay),
  (qr_svg, opt),
  (error, opt),
  (port, opt),
  (public_address, opt),
  (access_set),
  (apns_key, opt),
  (apns_phones),
  (lan_road),
  (lan_open),
  (home_networks),
  (this_network, opt),
  (managed),
  (tunnel),
  (away),
  (walled_own, opt),
  (road),
  (phone_app),
  (seen, opt));

// What the phone link server provides; each may be left empty (no link
// server in this run).
struct PhoneLinkHooks {
  // Stops the running link and starts it again as phone.json says.
  std::function<void(const std::filesystem::path& data_dir, const std::filesystem::path& home)> start;
  // Fills in what only the running link knows (running, url, port, QR...).
  std::function<void(const std::filesystem::path& data_dir, PhoneStatus& status)> fill_status;
};

// The Unix seconds of the phone's latest request with the link; 0 for none.
extern std::atomic<std::int64_t> LINK_LAST_SEEN;

// The push sender's signed provider tokens, emptied when a new push key is saved.
struct ApnsProviderToken {
  std::string key_id;
  std::string team;
  std::string token;
  std::int64_t issued = 0;
};
struct ApnsTokenCache {
  std::mutex lock;
  std::vector<ApnsProviderToken> tokens;
};
extern ApnsTokenCache APNS_TOKEN_CACHE;
void clear_apns_token_cache();

std::filesystem::path phone_config_path(const std::filesystem::path& data_dir);

// The record of phone.json; the default record for a missing file or one
// that does not read.
PhoneConfig read_phone_config(const std::filesystem::path& data_dir);

// Writes the record, indented, replacing the file whole and private (0600)
// from its first byte. A file there that no longer reads as the record is
// kept aside as phone.json.bad-<stamp> first, so nothing in it is lost.
Result<void> write_phone_config(const std::filesystem::path& data_dir, const PhoneConfig& config);

// Restarts the link through its step (nothing without a link server).
void start_phone_link(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                      const PhoneLinkHooks& link);

// The panel's status, with what the running link knows; never fails.
PhoneStatus phone_status(const std::filesystem::path& data_dir, const PhoneLinkHooks& link);

// Exactly 64 characters of 0-9, a-f, A-F.
bool is_link_token(std::string_view token);

// "https://" + host + "/p/" + token when the address (trimmed, trailing "/"
// off) is "https://" and a host of letters, digits, "-" and "." that does not
// begin with "." and holds a ".", 9 to 261 characters in all; else none.
std::optional<std::string> check_public_url(std::string_view address, std::string_view token);

// The network this computer is on, named by its router.
struct NetworkId {
  std::string id;       // "gw:" + the router's hardware address
  std::string gateway;  // the router's address
};
// The default route's gateway from the text of /proc/net/route.
std::optional<std::string> default_gateway(std::string_view route_table);
// The hardware address of `ip` from the text of /proc/net/arp.
std::optional<std::string> hardware_address(std::string_view arp_table, std::string_view ip);
// The current network, cached behind its own lock; none when no router answers.
std::optional<NetworkId> home_network_id();
void forget_home_network();

// The verdict of a request for the link's state page through the tunnel
// with the saved Access service token: the success sentence, or why not.
// Blocking: curl with a 12-second limit.
Result<std::string> check_access_key(const std::filesystem::path& data_dir);
// The end-to-end look at the address from anywhere that road.json keeps:
// {"at", "ok", "words"}, the words being check_access_key's verdict (or,
// without a saved Access key, what a plain request for the link's state
// page through the tunnel met). Nothing is written while the link is off or
// has no address from anywhere. Blocking.
void road_check(const std::filesystem::path& data_dir, std::int64_t now);

// The sentence for an HTTP status and redirect address.
Result<std::string> access_check_words(int status, std::string_view redirect);

}  // namespace tamlix::dispatch
