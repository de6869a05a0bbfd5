/*
 * Carries out the phone commands by editing the PhoneConfig kept in the data folder. A setter
 * checks its input first, then passes its change to change_phone_config, which reads, alters and
 * writes the file under one lock. phone_set, phone_new_link and the network and road setters then
 * call start_phone_link; the public address and access key setters don't. These all finish with
 * phone_status. phone_apns_add takes the longest path: it finds a key file in Downloads, checks
 * it, cuts out the private scalar and stores that with its key id.
 */
#include "dispatch/phone_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/text.hpp"

namespace tamlix::dispatch {
namespace {


// Reads, changes and writes phone.json holding its lock; a change that fails
// writes nothing.
Result<void> change_phone_config(const std::filesystem::path& data_dir,
                                 const std::function<Result<void>(PhoneConfig&)>& change) {
  // The lock is kept until the function returns, so the read and the write form one step; taking
  // it only for the write would let stale settings overwrite another writer's change.
  auto lock = TAMLIX_TRY(core::with_file_lock(phone_config_path(data_dir)));
  PhoneConfig config = read_phone_config(data_dir);
  TAMLIX_TRY(change(config));
  return write_phone_config(data_dir, config);
}

// The P-256 group order: a private scalar lies in [1, n).
constexpr unsigned char P256_ORDER[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                          0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Compares 32 big-endian bytes with the group order, most significant first, so the first
// differing byte decides. A value starting FF FF FF FF 01 is refused whatever follows, because 01
// exceeds the order's 00 in fifth place.
bool is_p256_scalar(std::string_view bytes) {
  if (bytes.size() != 32) return false;
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; })) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b != P256_ORDER[i]) return b < P256_ORDER[i];
  }
  return false;  // equal to the order
}

// What OpenSSL makes of a key file's PKCS#8 body.
enum class KeyKind { unreadable, not_elliptic, other_curve, p256 };

// Parses the DER, turns it into an OpenSSL key, then asks for its type and its curve name. The
// unique_ptrs free the OpenSSL objects on whichever return is taken.
KeyKind pkcs8_key_kind(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())), PKCS8_PRIV_KEY_INFO_free);
  // d2i moves p past what it consumed, so a p short of the end means extra bytes follow the
  // structure, and such a body counts as unreadable.
  if (!info || p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) return KeyKind::unreadable;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
  if (!key) return KeyKind::unreadable;
  if (!EVP_PKEY_is_a(key.get(), "EC")) return KeyKind::not_elliptic;
  // Every other 256-bit curve (secp256k1, brainpool) has a scalar of the same
  // size; only the named P-256 curve signs for the push service.
  char curve[80];
  std::size_t size = 0;
  // A curve whose name OpenSSL can't report is treated as another curve rather than as unreadable.
  if (EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, &size) != 1) return KeyKind::other_curve;
  return OBJ_sn2nid(curve) == NID_X9_62_prime256v1 ? KeyKind::p256 : KeyKind::other_curve;
}

struct KeyFile {
  std::filesystem::path path;
  std::string name;
};

}  // namespace

Result<PhoneStatus> phone_set(const std::filesystem::path& data_dir, const std::filesystem::path& home, bool enabled,
                              const PhoneLinkHooks& link) {
  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    config.enabled = enabled;
    // A valid token survives switching off and on again; a new one is drawn only when enabling
    // with a missing or malformed one.
    if (enabled && !is_link_token(config.token)) {
      config.token = TAMLIX_TRY(core::random_hex_token());
    }
    return {};
  }));
  // Called for off as well as on, and after the write, so the new setting is already saved when
  // the restart begins.
  start_phone_link(data_dir, home, link);
  return phone_status(data_dir, link);
}

Result<PhoneStatus> phone_new_link(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   const PhoneLinkHooks& link) {
  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    // Drawn before the last-seen marks are cleared, so a failure here leaves them as they were.
    config.token = TAMLIX_TRY(core::random_hex_token());
    config.seen.reset();
    // The saved mark and the one in memory are cleared together, so neither carries over to the
    // new token.
    LINK_LAST_SEEN.store(0);
    return {};
  }));
  start_phone_link(data_dir, home, link);
  return phone_status(data_dir, link);
}

Result<PhoneStatus> phone_set_public(const std::filesystem::path& data_dir, const std::optional<std::string>& url,
                                     const PhoneLinkHooks& link) {
  std::optional<std::string> public_url;
  // Missing and blank input both leave public_url empty, and saving that removes the stored
  // address.
  std::string_view text = url ? core::trim_text(*url) : std::string_view{};
  if (!text.empty()) {
    if (text.starts_with("http://")) return fail("use the https:// address (a tunnel gives one); plain http would send the link in the clear");
    // The prefix is 8 characters long; input without a scheme is accepted as it stands.
    if (text.starts_with("https://")) text.remove_prefix(8);
    auto slash = text.find('/');
    // Without a slash, find gives npos and substr takes the whole text as the host. From
    // Home.Example/p/abc the host becomes home.example, and the rest, /p/abc, is accepted but not
    // saved.
    std::string host(text.substr(0, slash));
    for (char& c : host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view after = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    if (!after.empty() && after != "/" && !after.starts_with("/p/"))
      return fail(fmt::format("just the address, like https://{}", PUBLIC_URL_EXAMPLE));
    std::string candidate = "https://" + host;
    if (!check_public_url(candidate, ""))
      return fail(fmt::format("that isn't a web address like https://{}", PUBLIC_URL_EXAMPLE));
    public_url = candidate;
  }
  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    config.public_url = public_url;
    // Cleared on every save, even when the address stays the same.
    config.walled_own.reset();
    return {};
  }));
  return phone_status(data_dir, link);
}

bool is_access_client_id(std::string_view id) {
  constexpr std::string_view suffix = ".access";
  // The suffix is 7 characters, so a total of 8 to 135 means 1 to 128 hex digits before it.
  if (id.size() < 8 || id.size() > 135 || !id.ends_with(suffix)) return false;
  std::string_view before = id.substr(0, id.size() - suffix.size());
  return std::all_of(before.begin(), before.end(), core::is_hex_digit);
}

bool is_access_client_secret(std::string_view secret) {
  return !secret.empty() && secret.size() <= 128 && std::all_of(secret.begin(), secret.end(), core::is_hex_digit);
}

Result<PhoneStatus> phone_set_access(const std::filesystem::path& data_dir, const std::string& client_id,
                                     const std::string& client_secret, const PhoneLinkHooks& link) {
  std::string id(core::trim_text(client_id));
  std::string secret(core::trim_text(client_secret));
  std::optional<AccessToken> access;
  // Two blank strings leave access empty, which removes the saved key; one blank and one filled
  // goes on to the checks and fails there.
  if (!id.empty() || !secret.empty()) {
    if (!is_access_client_id(id)) return fail("the Client ID ends in .access (Zero Trust → Access → Service Auth)");
    if (!is_access_client_secret(secret)) return fail("the Client Secret is the long hex string Cloudflare shows once");
    access = AccessToken{id, secret};
  }
  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    config.access = access;
    return {};
  }));
  return phone_status(data_dir, link);
}

Result<PhoneStatus> phone_trust_network(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                        const std::optional<NetworkId>& network, const PhoneLinkHooks& link) {
  // Refused before the lock is taken, so the saved list and the running link stay as they are.
  if (!network) return fail("this computer can't name the network it's on (no router answered)");
  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    // value_or builds a copy before emplace destroys the old list. The optional then holds a list
    // even when none was saved, so it can be edited in place.
    auto& list = config.home_networks.emplace(config.home_networks.value_or(std::vector<HomeNetwork>{}));
    bool known = std::any_of(list.begin(), list.end(), [&](const HomeNetwork& n) { return n.id == network->id; });
    // A known id keeps its first entry, with that entry's gateway and time; trusting the same
    // network twice adds nothing.
    if (!known) list.push_back(HomeNetwork{network->id, network->gateway, core::unix_now_secs()});
    return {};
  }));
  start_phone_link(data_dir, home, link);
  return phone_status(data_dir, link);
}

Result<PhoneStatus> phone_forget_network(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                         const std::string& id, const PhoneLinkHooks& link) {
  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    auto& list = config.home_networks.emplace(config.home_networks.value_or(std::vector<HomeNetwork>{}));
    // An id that isn't in the list removes nothing and is no error; the link is still restarted.
    std::erase_if(list, [&](const HomeNetwork& n) { return n.id == id; });
    return {};
  }));
  start_phone_link(data_dir, home, link);
  return phone_status(data_dir, link);
}

Result<PhoneStatus> phone_set_lan_road(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                       const std::string& road, const PhoneLinkHooks& link) {
  if (road != "off" && road != "home" && road != "any")
    return fail("the same-Wi-Fi road is off, home (on your home networks) or any (on every network)");
  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    // Only the words checked above reach the file, stored as a JSON string.
    config.lan_road = Json(road);
    return {};
  }));
  start_phone_link(data_dir, home, link);
  return phone_status(data_dir, link);
}

Result<std::string> phone_apns_add(const std::filesystem::path& downloads, const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(downloads, ec);
  if (ec) return fail("couldn't look in your Downloads folder");

  std::optional<KeyFile> chosen;
  std::optional<std::filesystem::file_time_type> chosen_time;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("couldn't look in your Downloads folder");
    const auto& entry = *it;
    std::string name = core::lossy_utf8(entry.path().filename().native());
    // The prefix takes 8 characters and the suffix 3, so a length of at least 11 keeps the
    // subtraction for the key id below from wrapping.
    if (!name.starts_with("AuthKey_") || !name.ends_with(".p8") || name.size() < 11) continue;
    std::error_code e;
    // symlink_status looks at the entry itself, so a symbolic link is skipped even when it points
    // to a regular file.
    auto status = entry.symlink_status(e);
    if (e || !std::filesystem::is_regular_file(status)) continue;
    auto size = entry.file_size(e);
    // Larger files are passed over here, before any contents are read.
    if (e || size > 8192) continue;
    // A failed time lookup doesn't drop the file; it stays eligible with an unknown time.
    std::error_code te;
    auto time = entry.last_write_time(te);
    std::optional<std::filesystem::file_time_type> when;
    if (!te) when = time;
    // The newest wins; a later entry wins a tie; an unknown time never
    // displaces a known one.
    bool take = !chosen || (when && (!chosen_time || *when >= *chosen_time)) || (!when && !chosen_time);
    // With times 5, unknown, 5 and 3 in turn, the third entry ends up chosen: the unknown one
    // can't displace a known time, the equal one can, and the older one can't.
    if (take) {
      chosen = KeyFile{entry.path(), name};
      chosen_time = when;
    }
  }
  if (!chosen) return fail("no AuthKey_….p8 in your Downloads yet: download it from Apple, then press this again");

  const std::string text = TAMLIX_TRY(core::read_text_or_error(chosen->path));

  // AuthKey_ab12cd34ef.p8 has 21 characters, so 21 - 8 - 3 = 10 are taken from position 8; the
  // loop then makes them AB12CD34EF.
  std::string key_id = chosen->name.substr(8, chosen->name.size() - 8 - 3);
  for (char& c : key_id)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool id_ok = key_id.size() == 10 && std::all_of(key_id.begin(), key_id.end(), [](char c) {
                 return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
  if (!id_ok) return fail("pick the file Apple gave you, named AuthKey_<key id>.p8");
  if (text.find("BEGIN PRIVATE KEY") == std::string::npos) return fail("that file isn't a private key");

  std::string body;
  std::string_view rest = text;
  // Joins the base64 lines into one string, leaving out the dashed lines, line ends and
  // surrounding white space. A last line without a newline is still read, after which rest is
  // empty and the loop ends.
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("-----")) continue;
    body += core::trim_text(line);
  }
  auto der = core::base64_decode(body);
  if (!der) return fail("that key file isn't readable");
  constexpr std::string_view marker("\x02\x01\x01\x04\x20", 5);
  // The scalar is taken by position: the 32 bytes right after the first occurrence of marker. A
  // hit means the whole marker fits, so the subtraction below can't wrap.
  auto at = der->find(marker);
  if (at == std::string::npos) return fail("that key isn't an Apple push key (P-256)");
  if (der->size() - (at + marker.size()) < 32) return fail("that key is cut short");
  // The kind is worked out once but checked in stages. unreadable is reported last, so a body with
  // an out-of-range scalar gets the more exact P-256 sentence even if OpenSSL could not load it.
  const KeyKind kind = pkcs8_key_kind(*der);
  if (kind == KeyKind::not_elliptic) return fail("that key isn't an Apple push key (P-256)");
  if (kind == KeyKind::other_curve) return fail("that key is on another curve, not P-256");
  std::string scalar = der->substr(at + marker.size(), 32);
  if (!is_p256_scalar(scalar)) return fail("that key isn't a P-256 key");
  if (kind == KeyKind::unreadable) return fail("that key file isn't readable");
  std::string key = core::base64url_encode(scalar);

  TAMLIX_TRY(change_phone_config(data_dir, [&](PhoneConfig& config) -> Result<void> {
    ApnsKey saved{key_id, key, std::nullopt};
    // The team is copied from the last apns entry when that is an object with a string team;
    // otherwise the key is saved without one.
    if (!config.apns.empty() && config.apns.back().is_object()) {
      auto team = config.apns.back().find("team");
      if (team != config.apns.back().end() && team->is_string()) saved.team = team->get<std::string>();
    }
    config.apns_key = std::move(saved);
    return {};
  }));
  // Runs after the new key is saved; a failed save returns earlier and doesn't reach this call.
  clear_apns_token_cache();
  return key_id;
}

// Succeeds even when no key is saved, and leaves the apns entries in place.
Result<void> phone_apns_clear(const std::filesystem::path& data_dir) {
  return change_phone_config(data_dir, [](PhoneConfig& config) -> Result<void> {
    config.apns_key.reset();
    return {};
  });
}

}  // namespace tamlix::dispatch
