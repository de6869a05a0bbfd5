/*
 * Keeps one Ed25519 seed in a JSON file and signs bytes with it. sign_with_owner_key gets the key
 * from make_signing_key, which creates the seed on first use and reads it back afterwards, and
 * sign_with_developer_key then packs the signature with the public key and its id as JSON.
 */
#include "packages/developer_key.hpp"

#include <fcntl.h>

#include <mutex>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

// Checking for, making and reading the key is one step: two first signers
// at once make one key.
std::mutex& developer_key_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

fs::path signing_key_path(const fs::path& data_dir) { return data_dir / "apps" / "signing-key.json"; }

std::optional<core::Ed25519Seed> read_signing_key(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the file is a link, and O_NONBLOCK keeps it from hanging
  // on a FIFO.
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return std::nullopt;
  auto text = core::sys::read_all(*fd, 64 * 1024, file);
  if (!text) return std::nullopt;
  auto key_file = core::json::read_text<KeyFile>(*text);
  if (!key_file) return std::nullopt;
  auto seed = core::base64_decode(key_file->seed);
  if (!seed || seed->size() != 32) return std::nullopt;
  core::Ed25519Seed key;
  std::copy(seed->begin(), seed->end(), reinterpret_cast<char*>(key.bytes.data()));
  core::wipe(seed->data(), seed->size());
  return key;
}

Result<core::Ed25519Seed> make_signing_key(const fs::path& data_dir) {
  std::lock_guard hold(developer_key_lock());
  const fs::path file = signing_key_path(data_dir);
  // Whatever already stands at this path, even a broken link, rules out making a new key. A
  // damaged file is therefore reported and not replaced, since a new seed would bring a new key
  // id.
  if (!core::exists_no_follow(file)) {
    auto bytes = core::random_bytes(32);
    if (!bytes) return fail(fmt::format("couldn't keep your developer key: {}", bytes.error()));
    core::Ed25519Seed key;
    std::copy(bytes->begin(), bytes->end(), reinterpret_cast<char*>(key.bytes.data()));
    std::string text = core::json::write_compact(KeyFile{"tamlix.signing-key/1", core::base64_encode(*bytes)});
    core::wipe(bytes->data(), bytes->size());
    // Private from its first byte, and never put over a key another copy made meanwhile.
    auto made = core::create_private_file_once(file, text);
    // Wiping comes before the result is looked at, so the failure path leaves no encoded seed in
    // this buffer either.
    core::wipe(text.data(), text.size());
    if (!made) return fail(fmt::format("couldn't keep your developer key: {}", made.error()));
    // False means the file appeared in the meantime; the fresh key is dropped and the stored one
    // read below.
    if (*made) return key;
  }
  auto key = read_signing_key(file);
  if (!key) return fail("apps/signing-key.json is damaged");
  return std::move(*key);
}

std::string sign_with_developer_key(const core::Ed25519Seed& key, std::string_view bytes) {
  const std::string spki = developer_public_key(core::ed25519_public_of(key));
  // ordered_json writes the fields in the order given here.
  nlohmann::ordered_json sig = {{"algorithm", "ed25519"},
                                {"keyId", developer_key_id(spki)},
                                {"publicKey", core::base64_encode(spki)},
                                {"signature", core::base64_encode(core::ed25519_sign(key, bytes))}};
  return sig.dump();
}

Result<std::string> sign_with_owner_key(const fs::path& data_dir, std::string_view bytes) {
  const core::Ed25519Seed key = TAMLIX_TRY(make_signing_key(data_dir));
  return sign_with_developer_key(key, bytes);
}

}  // namespace tamlix::packages
