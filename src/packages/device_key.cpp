/*
 * Keeps one P-256 secret for a data folder and uses it to receive content keys, with OpenSSL doing
 * the AES-256-GCM. load_or_make_device_key reads apps/device.json or creates it under a
 * process-wide lock. seal_key_to pairs a one-time key with the receiver's public key, turns the
 * shared X coordinate into an AES key through HKDF and encrypts; open_sealed_key repeats the
 * derivation from the device's secret, so salt, info and byte layout must agree on both sides.
 * Encryption runs through GcmSealer: start, update for each piece, then finish.
 */
#include "packages/device_key.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/p256.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::optional<core::P256Secret> secret_of(const std::array<unsigned char, 32>& bytes) {
  return core::p256_secret_of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// OpenSSL hands out plaintext before the tag has been checked, so nothing in `plain` counts until
// EVP_DecryptFinal_ex returns 1; a failure at any step wipes it and gives none.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view aad,
                                        std::string_view sealed) {
  // OpenSSL takes key and nonce as bare pointers and reads 32 and 12 bytes from them, so the
  // lengths are settled first; the 16-byte minimum keeps the subtractions below from wrapping
  // round.
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
  std::string plain(sealed.size() - 16, '\0');
  int len = 0, tail = 0;
  std::string tag(sealed.substr(sealed.size() - 16));
  // The order matters: IV length before key and nonce, additional data before ciphertext, tag
  // before the final call. A sealed text of 16 bytes is all tag and skips the ciphertext step.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k, n) == 1 &&
      (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) == 1) &&
      (plain.empty() || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                          reinterpret_cast<const unsigned char*>(sealed.data()),
                                          static_cast<int>(plain.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + plain.size(), &tail) == 1;
  if (!ok) {
    core::wipe(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// Reading and making apps/device.json is one step: two callers at once make one key.
std::mutex& device_key_lock() {
  static std::mutex lock;
  return lock;
}

Result<DeviceKey> read_device_key(const fs::path& file) {
  const std::string damaged = "apps/device.json is damaged";
  // O_NOFOLLOW refuses a link at the last name, and O_NONBLOCK keeps the open from hanging when
  // the name is a FIFO.
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return fail(damaged);
  auto text = core::sys::read_all(*fd, 64 * 1024, file);
  if (!text) return fail(damaged);
  auto parsed = read_device_file(*text);
  if (!parsed) return fail(damaged);
  auto raw = core::base64_decode(parsed->key);
  // The copy below has no length check of its own: it relies on p256_secret_of turning away
  // whatever is not a 32-byte secret.
  if (!raw || !core::p256_secret_of(*raw)) return fail(damaged);
  DeviceKey key;
  key.install_id = parsed->install_id;
  std::copy(raw->begin(), raw->end(), reinterpret_cast<char*>(key.secret.data()));
  core::wipe(raw->data(), raw->size());
  core::wipe(parsed->key.data(), parsed->key.size());
  return key;
}

}  // namespace

DeviceKey::~DeviceKey() { core::wipe(secret.data(), secret.size()); }

Result<DeviceFile> read_device_file(std::string_view text) { return core::json::read_text<DeviceFile>(text); }

std::string write_device_file(const DeviceFile& file) { return core::json::write_compact(file); }

fs::path device_key_path(const fs::path& data_dir) { return data_dir / "apps" / "device.json"; }

Result<DeviceKey> load_or_make_device_key(const fs::path& data_dir) {
  std::lock_guard hold(device_key_lock());
  const fs::path file = device_key_path(data_dir);
  if (!core::exists_no_follow(file)) {
    // A lambda, so that a failing TAMLIX_TRY leaves just this block and its error can still get a
    // prefix below.
    auto made = [&]() -> Result<DeviceKey> {
      DeviceKey key;
      key.secret = TAMLIX_TRY(core::new_p256_key()).bytes;
      // 12 random bytes make 24 hex digits, so an id has 28 characters. It is also the HKDF salt
      // in open_sealed_key: with another id, keys already sealed to this device no longer open.
      key.install_id = "dev-" + core::hex_encode(TAMLIX_TRY(core::random_bytes(12)));
      const std::string_view secret(reinterpret_cast<const char*>(key.secret.data()), key.secret.size());
      DeviceFile record{"tamlix.device/1", key.install_id, core::base64_encode(secret)};
      std::string text = write_device_file(record);
      core::wipe(record.key.data(), record.key.size());
      // Private from its first byte, and never put over a key another copy made meanwhile.
      auto written = core::create_private_file_once(file, text);
      // Wiped before the result is looked at, so that the early return of a failed write doesn't
      // skip it.
      core::wipe(text.data(), text.size());
      TAMLIX_TRY(written);
      // False means the file appeared after the check above. The key just made is dropped for the
      // stored one, so both processes end up with the same key.
      if (!*written) return read_device_key(file);
      return key;
    }();
    // The damaged-file sentence passes through without the prefix. This literal has to stay equal
    // to the one in read_device_key.
    if (!made && made.error() != "apps/device.json is damaged")
      return fail(fmt::format("couldn't keep this device's key: {}", made.error()));
    return made;
  }
  return read_device_key(file);
}

std::string device_public_key(const DeviceKey& key, bool compressed) {
  auto d = secret_of(key.secret);
  return d ? core::p256_public_of(*d, compressed) : std::string();
}

Result<std::string> p256_shared_secret(const std::array<unsigned char, 32>& secret, std::string_view public_key) {
  auto d = secret_of(secret);
  if (!d) return fail("not a P-256 key");
  auto x = core::p256_shared_x(*d, public_key);
  if (!x) return fail("not a P-256 key");
  return std::move(*x);
}

bool is_p256_public_key(std::string_view sec1) { return core::is_p256_point(sec1); }

// The receiver rebuilds the AES key from its own secret and the one-time public key in front, so
// the one-time secret need not be kept. For open_sealed_key to take the result, the salt must be
// that device's install id and the key 32 bytes long: 65 + 12 + 32 + 16 = 125.
Result<std::string> seal_key_to(std::string_view public_key, std::string_view salt, std::string_view info,
                                std::string_view key) {
  if (!core::is_p256_point(public_key)) return fail("not a P-256 key");
  const core::P256Secret once = TAMLIX_TRY(core::new_p256_key());
  std::string shared = TAMLIX_TRY(p256_shared_secret(once.bytes, public_key));
  std::string aes = core::hkdf_sha256(salt, shared, info, 32);
  core::wipe(shared.data(), shared.size());
  const std::string nonce = TAMLIX_TRY(core::random_bytes(12));
  std::string out = core::p256_public_of(once) + nonce + seal_with_aes_gcm(aes, nonce, "", key);
  core::wipe(aes.data(), aes.size());
  return out;
}

Result<std::string> open_sealed_key(const DeviceKey& device, std::string_view info, std::string_view sealed) {
  // With exactly 125 bytes the fixed offsets below are in range: the point at 0 to 64, the nonce
  // at 65 to 76, ciphertext and tag from 77.
  if (sealed.size() != 125) return fail("a sealed key is the wrong size");
  const std::string_view sender = sealed.substr(0, 65);
  if (sealed[0] != '\x04' || !core::is_p256_point(sender)) return fail("a sealed key is damaged");
  std::string shared = TAMLIX_TRY(p256_shared_secret(device.secret, sender));
  std::string aes = core::hkdf_sha256(device.install_id, shared, info, 32);
  core::wipe(shared.data(), shared.size());
  auto plain = aes_gcm_open(aes, sealed.substr(65, 12), "", sealed.substr(77));
  core::wipe(aes.data(), aes.size());
  // Another device, a different `info` and altered bytes all show up the same way, as a tag that
  // doesn't match.
  if (!plain) return fail("this key was sealed to another device");
  if (plain->size() != 32) return fail("a sealed key is the wrong size");
  return std::move(*plain);
}

// Defined here so that the header needs no OpenSSL. Copies of a GcmSealer share this state and so
// continue one stream.
struct GcmSealing {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx{EVP_CIPHER_CTX_new()};
  std::string out;  // the last piece's ciphertext, its room kept for the next
};

// GCM loses its protection when a nonce is used twice under one key, so the caller must bring a
// fresh nonce whenever it uses a key again.
Result<GcmSealer> GcmSealer::start(std::string_view key, std::string_view nonce, std::string_view aad) {
  auto state = std::make_shared<GcmSealing>();
  EVP_CIPHER_CTX* ctx = state->ctx.get();
  int len = 0;
  const bool ok =
      ctx && key.size() == 32 && nonce.size() == 12 &&
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      (aad.empty() || EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) == 1);
  if (!ok) return fail("the file could not be encrypted");
  return GcmSealer{std::move(state)};
}

// The view points into `state->out`, which the next call resizes and overwrites: write the piece
// out or copy it first.
Result<std::string_view> GcmSealer::update(std::string_view plain) {
  std::string& out = state->out;
  out.resize(plain.size());
  // Pieces are fed in parts that an int can count.
  for (std::size_t done = 0; done < plain.size();) {
    // At most 1 GiB a turn: 2.5 GiB goes through as 1, 1 and 0.5.
    const std::size_t n = std::min<std::size_t>(plain.size() - done, 1u << 30);
    int len = 0;
    if (EVP_EncryptUpdate(state->ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &len,
                          reinterpret_cast<const unsigned char*>(plain.data() + done), static_cast<int>(n)) != 1)
      return fail("the file could not be encrypted");
    done += n;
  }
  return out;
}

// Call it once, after the last update: the tag covers the additional data and all pieces, and can
// be fetched after EVP_EncryptFinal_ex, not before.
Result<std::string> GcmSealer::finish() {
  // GCM is a stream: nothing is held back for the end but the tag.
  unsigned char rest[16];
  int tail = 0;
  std::string tag(16, '\0');
  if (EVP_EncryptFinal_ex(state->ctx.get(), rest, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(state->ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1)
    return fail("the file could not be encrypted");
  return tag;
}

std::string seal_with_aes_gcm(std::string_view key, std::string_view nonce, std::string_view aad,
                              std::string_view plain) {
  // A 32-byte key and a 12-byte nonce never fail to set up; anything else seals to nothing.
  auto sealer = GcmSealer::start(key, nonce, aad);
  // An empty result can't be mistaken for a sealed empty text, which is 16 bytes of tag.
  if (!sealer) return {};
  auto body = sealer->update(plain);
  if (!body) return {};
  auto tag = sealer->finish();
  if (!tag) return {};
  return std::string(*body) + *tag;
}

// The path is covered by the tag: bytes encrypted as app/a.js don't decrypt as app/b.js, even with
// the right key and nonce.
Result<std::string> decrypt_file(std::string_view key, std::string_view nonce, std::string_view path,
                                 std::string_view encrypted) {
  auto plain = aes_gcm_open(key, nonce, path, encrypted);
  if (!plain) return fail(fmt::format("{} doesn't decrypt: the key is wrong or the file changed", path));
  return std::move(*plain);
}

// True means the file is left unencrypted: manifest.json gives true, docs/guide.md gives false
// unless `extra` lists it.
bool is_chat_cards_path(std::string_view path, const std::vector<std::string>& extra) {
  if (path.size() < 4 || (!path.starts_with("app/") && !path.starts_with("docs/")) || path == "app/chat-cards.json")
    return true;
  return core::among(extra, path);
}

}  // namespace tamlix::packages
