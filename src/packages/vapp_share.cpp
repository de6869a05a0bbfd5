/*
 * Reads the record of a private share and, from it, recovers the key and nonces of the package's
 * encrypted files. The share is read first: its payload must carry the signature of the key that
 * signed the app, match the app's id, version, build and checksums, and give each person exactly
 * the package's keys. Unlocking then relies on that result: it finds this device among the people,
 * opens the key sealed for it and collects a nonce for each encrypted file. Refusals come back as
 * sentences to show.
 */
#include "packages/vapp_share.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::packages {
namespace {

Result<ReceivedShare> damaged(std::string_view reason) {
  return fail(fmt::format("This private share is damaged: {}", reason));
}

// The pointer leads into `obj` and is good only while that lives. A member that is JSON null gives
// a pointer, and just a missing one gives nullptr.
const core::json::Json* member(const core::json::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// None for a missing member and for one that isn't text. Compared with a string, none is unequal,
// so the `!=` tests in read_share refuse both cases without a test of their own.
std::optional<std::string> string_member(const core::json::Json& obj, const char* key) {
  const core::json::Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A member as the share compares it: a missing one is null.
core::json::Json or_null(const core::json::Json& obj, const char* key) {
  // Two missing members compare equal, and types count: a build of 12 does not match "12".
  const core::json::Json* v = member(obj, key);
  return v ? *v : core::json::Json();
}

// An integer written without a fraction or an exponent, within 64 signed bits.
std::optional<std::int64_t> whole_number(const core::json::Json* v) {
  if (!v) return std::nullopt;
  // Must come before the signed test, because an unsigned number also answers yes to
  // is_number_integer; read as signed, 2^63 and above would turn negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// The ids of the package's content keys, from signature/encryption.json.
std::set<std::string> content_key_ids(const Package& package) {
  // Stays empty when the record is missing or doesn't parse, and in that case read_share accepts
  // just people who hold no keys.
  std::set<std::string> ids;
  auto file = package.files.find("signature/encryption.json");
  if (file == package.files.end()) return ids;
  auto parsed = core::json::parse_text(file->second);
  if (!parsed) return ids;
  if (const core::json::Json* keys = member(*parsed, "keys"); keys && keys->is_array())
    for (const core::json::Json& k : *keys)
      if (auto id = string_member(k, "id")) ids.insert(*id);
  return ids;
}

bool paid(const core::json::Json& manifest) {
  const core::json::Json* price = member(manifest, "price");
  const core::json::Json* amount = price ? member(*price, "amount") : nullptr;
  // A missing price, an amount that isn't a number and 0 all count as free; 0.5 counts as paid.
  return amount && amount->is_number() && amount->get<double>() > 0;
}

std::string maker_name(const core::json::Json& payload) {
  auto by = string_member(payload, "by");
  if (!by) return "its maker";
  const std::string name(core::trim_text(*by));
  // Counted in characters after trimming, so a name of spaces alone has 0 and falls back, as does
  // one of 81. An unfit name never refuses the share.
  const std::size_t chars = core::char_count(name);
  if (chars < 1 || chars > 80) return "its maker";
  return name;
}

}  // namespace

// The steps go from outside in: the wrapper's format and key id, then the signature, and only then
// is the payload parsed. Nothing inside the payload is used before the signature over it holds.
Result<ReceivedShare> read_share(const Package& package, std::string_view share_json) {
  auto parsed = core::json::parse_text(share_json);
  if (!parsed) return damaged("share.json is not JSON");
  const core::json::Json& share = *parsed;
  if (string_member(share, "format") != "tamlix.share/1") return damaged("share.json isn't tamlix.share/1");
  if (!package.signed_by) return damaged("a private share must be signed by its maker");
  // Ties the wrapper to the app's signer; `package.signed_by` is read here only because the line
  // above has shown that it is set.
  if (string_member(share, "keyId") != *package.signed_by) return damaged("it is signed by another key than the app");
  auto payload_text = string_member(share, "payload");
  auto payload_bytes = payload_text ? core::base64_decode(*payload_text) : std::nullopt;
  if (!payload_bytes) return damaged("no payload");
  auto signature_text = string_member(share, "signature");
  auto signature = signature_text ? core::base64_decode(*signature_text) : std::nullopt;
  // An Ed25519 signature is 64 bytes long, so any other size is refused before the verify call.
  if (!signature || signature->size() != 64) return damaged("no signature");
  auto key = signature_public_key(package.files);
  if (!key) return damaged("the app's key can't be read");
  // Verified over the decoded bytes as they came, not over JSON written out again, which could
  // differ in spacing or order.
  if (!core::ed25519_verify(*key, *payload_bytes, *signature))
    return damaged("its list of people was changed after it was signed");
  auto payload_parsed = core::json::parse_text(*payload_bytes);
  if (!payload_parsed) return damaged("the payload is not JSON");
  const core::json::Json& payload = *payload_parsed;
  const core::json::Json& manifest = package.manifest;
  // Keeps a share that was rightly signed for one app, version or build from being used with
  // another.
  if (string_member(payload, "format") != "tamlix.share/1" || or_null(payload, "id") != or_null(manifest, "id") ||
      or_null(payload, "version") != or_null(manifest, "version") ||
      or_null(payload, "build") != or_null(manifest, "build"))
    return damaged("it is for another app or build");
  // The digest of checksums.json stands for the files it lists, so a change to any digest in it
  // breaks the match.
  auto checksums = package.files.find("signature/checksums.json");
  if (checksums == package.files.end() ||
      string_member(payload, "checksums") != core::sha256_hex(checksums->second) ||
      string_member(payload, "developerKey") != *package.signed_by)
    return damaged("it names other files: the app changed after it was shared");
  if (paid(manifest)) return damaged("a paid app can't be shared privately");

  ReceivedShare out;
  auto issued = whole_number(member(payload, "issuedAt"));
  if (!issued) return damaged("no date");
  out.issued_at = *issued;
  // No end date, or null, means the share doesn't end. Whether the end has passed is not looked at
  // here.
  if (const core::json::Json* e = member(payload, "expiresAt"); e && !e->is_null()) {
    // The end must come after the issue: an end equal to it is refused. As that is tested first,
    // the unsigned distance can't wrap; issued at 100 and ending at 160, it is 60.
    auto ends = whole_number(e);
    // Compared as a distance so that no sum can overflow.
    if (!ends || *ends <= *issued || static_cast<std::uint64_t>(*ends) - static_cast<std::uint64_t>(*issued) >
                                         static_cast<std::uint64_t>(kShareMaxSeconds))
      return damaged("its end date isn't one Tamlix takes");
    out.expires_at = *ends;
  }
  const core::json::Json* people = member(payload, "recipients");
  if (!people || !people->is_array()) return damaged("no people");
  if (people->empty() || people->size() > kShareMaxPeople)
    return damaged(fmt::format("a private share is for 1 to {} people", kShareMaxPeople));

  const std::set<std::string> package_keys = content_key_ids(package);
  std::set<std::string> seen;
  for (const core::json::Json& person : *people) {
    ShareRecipient r;
    // A missing id becomes empty text, so two people without one count as the same person and are
    // refused below.
    r.install_id = string_member(person, "installId").value_or("");
    auto key_text = string_member(person, "key");
    auto person_key = key_text ? core::base64_decode(*key_text) : std::nullopt;
    if (!person_key || person_key->size() != 33) return damaged("a person's key is missing");
    r.key = std::move(*person_key);
    // insert reports false for an id already present. unlock_share relies on this when it looks
    // for its one match.
    if (!seen.insert(r.install_id).second) return damaged("a person is listed twice");
    if (const core::json::Json* keys = member(person, "keys"); keys && keys->is_object())
      for (const auto& [id, sealed] : keys->items()) {
        // A value that isn't text takes the same way out as text that doesn't decode.
        auto bytes = sealed.is_string() ? core::base64_decode(sealed.get<std::string>()) : std::nullopt;
        if (!bytes) return damaged("a sealed key is damaged");
        r.keys.insert_or_assign(id, std::move(*bytes));
      }
    std::set<std::string> held;
    for (const auto& [id, _] : r.keys) held.insert(id);
    // The sets must be equal, so an extra key is refused as well as a missing one: for a package
    // with k1, a person holding k1 and k2 fails.
    if (held != package_keys) return damaged("a person doesn't hold the app's keys");
    out.recipients.push_back(std::move(r));
  }
  out.by = maker_name(payload);
  return out;
}

// Text that binds a sealed key to one app, build and key. App "notes", build 7 and key "k1" give
// "tamlix.share/1 notes 7 k1". Opening needs the very text used for sealing, so a change to its
// form leaves existing shares unopenable.
std::string share_key_info(std::string_view app_id, std::uint64_t build, std::string_view key_id) {
  return fmt::format("tamlix.share/1 {} {} {}", app_id, build, key_id);
}

// Clears the key's bytes from memory before they are freed. It also runs when unlock_share fails
// after the key was opened, for example on a bad nonce.
ShareLock::~ShareLock() { core::wipe(key.data(), key.size()); }

// Told both to a device that isn't on the list and to one that is listed but can't open its sealed
// key.
std::string not_shared_here_text(std::string_view app_name) {
  return fmt::format(
      "{} was shared privately with other people, not with this Tamlix, so it won't open here. Ask its maker to "
      "share it with your sharing code (Settings → Apps & stores).",
      app_name);
}

// Expects a share that read_share has accepted. Success with none means the package isn't
// encrypted; this device is looked for just when there is an encryption record.
Result<std::optional<ShareLock>> unlock_share(const Package& package, const ReceivedShare& share,
                                              const DeviceKey& device) {
  auto file = package.files.find("signature/encryption.json");
  if (file == package.files.end()) return std::optional<ShareLock>();
  const core::json::Json& m = package.manifest;
  const std::string app_id = string_member(m, "id").value_or("");
  const std::string name = string_member(m, "name").value_or(app_id);
  const ShareRecipient* me = nullptr;
  for (const ShareRecipient& r : share.recipients)
    if (r.install_id == device.install_id) me = &r;
  if (!me) return fail(not_shared_here_text(name));
  auto parsed = core::json::parse_text(file->second);
  const core::json::Json* keys = parsed ? member(*parsed, "keys") : nullptr;
  const core::json::Json* files = parsed ? member(*parsed, "files") : nullptr;
  // Exactly one content key is taken, because the lock has room for one key and every file must
  // name it.
  if (!keys || !keys->is_array() || keys->size() != 1 || !files || !files->is_object())
    return fail("This private share is damaged: its encryption record doesn't read");
  const std::string key_id = string_member((*keys)[0], "id").value_or("");
  auto sealed = me->keys.find(key_id);
  const core::json::Json* build = member(m, "build");
  // The build has to be an unsigned number, as it is read as one for the text the key was sealed
  // with.
  if (sealed == me->keys.end() || !build || !build->is_number_unsigned())
    return fail("This private share is damaged: a person doesn't hold the app's keys");
  ShareLock lock;
  auto opened = open_sealed_key(device, share_key_info(app_id, build->get<std::uint64_t>(), key_id), sealed->second);
  if (!opened) return fail(not_shared_here_text(name));
  lock.key = std::move(*opened);
  for (const auto& [path, entry] : files->items()) {
    auto nonce_text = string_member(entry, "nonce");
    auto nonce = nonce_text ? core::base64_decode(*nonce_text) : std::nullopt;
    // Each file must name the key just opened and carry a 12-byte nonce, the usual size for
    // AES-GCM. One bad entry refuses the whole package, so no file is left out unnoticed.
    if (string_member(entry, "key") != key_id || !nonce || nonce->size() != 12)
      return fail("This private share is damaged: its encryption record doesn't read");
    // Kept by the file's path in the package, the same form the walk of an installed build gives,
    // so that check can look a nonce up directly.
    lock.nonces.emplace(path, std::move(*nonce));
  }
  return std::optional(std::move(lock));
}

std::string sharing_code(std::string_view install_id, std::string_view compressed_key) {
  // The base64url alphabet has no dot, so the last dot in the code marks where the key begins.
  return fmt::format("{}.{}.{}", kSharingCodePrefix, install_id, core::base64url_encode(compressed_key));
}

}  // namespace tamlix::packages
