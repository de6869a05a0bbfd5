#pragma once
// This installation's device key: a P-256 key pair with an install id, kept
// in apps/device.json, to which private shares seal their content keys; the
// sealing and opening of such a key, and the AES-256-GCM of a shared file.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::packages {

// apps/device.json, compact, in this order.
struct DeviceFile {
  std::string format;
  std::string install_id;
  std::string key;  // standard Base64 of the 32-byte big-endian private scalar
};
TAMLIX_RECORD(DeviceFile,
  (format, req),
  (install_id, "installId", req),
  (key, req));

Result<DeviceFile> read_device_file(std::string_view text);
std::string write_device_file(const DeviceFile& file);

// The key as it is used: wiped when dropped.
struct DeviceKey {
  std::string install_id;
  std::array<unsigned char, 32> secret{};
  DeviceKey() = default;
  DeviceKey(const DeviceKey&) = default;
  DeviceKey& operator=(const DeviceKey&) = default;
  ~DeviceKey();
};

std::filesystem::path device_key_path(const std::filesystem::path& data_dir);

// This installation's key, made on first use; a damaged file is named and
// never replaced.
Result<DeviceKey> load_or_make_device_key(const std::filesystem::path& data_dir);

// The device's public key in SEC1 form (65 bytes uncompressed, 33 compressed).
std::string device_public_key(const DeviceKey& key, bool compressed = false);

// Whether the bytes are a P-256 point in SEC1 form (not the point at infinity).
bool is_p256_public_key(std::string_view sec1);

// SEC 1 Diffie-Hellman: the 32-byte X coordinate of secret × point.
Result<std::string> p256_shared_secret(const std::array<unsigned char, 32>& secret, std::string_view public_key);

// A 32-byte key sealed to a person's P-256 key: 125 bytes (a one-time public
// key, the nonce, the key encrypted with its tag).
Result<std::string> seal_key_to(std::string_view public_key, std::string_view salt, std::string_view info,
                                std::string_view key);
// The key sealed to this device, the salt being its install id.
Result<std::string> open_sealed_key(const DeviceKey& device, std::string_view info, std::string_view sealed);

// AES-256-GCM: the ciphertext followed by its 16-byte tag.
std::string seal_with_aes_gcm(std::string_view key, std::string_view nonce, std::string_view aad,
                              std::string_view plain);
// The same a piece at a time, for a file too large to hold: each piece's
// ciphertext as it comes (valid until the next piece), then the tag. Refused
// for a key that is not 32 bytes or a nonce that is not 12.
struct GcmSealing;
struct GcmSealer {
  std::shared_ptr<GcmSealing> state;
  static Result<GcmSealer> start(std::string_view key, std::string_view nonce, std::string_view aad);
  Result<std::string_view> update(std::string_view plain);
  Result<std::string> finish();
};
// A shared file, its relative path being the additional data.
Result<std::string> decrypt_file(std::string_view key, std::string_view nonce, std::string_view path,
                                 std::string_view encrypted);

// Whether a file of a shared app stays unencrypted: everything outside app/
// and docs/, the chat cards the host reads, and the names the share passes.
bool is_chat_cards_path(std::string_view path, const std::vector<std::string>& extra);

}  // namespace tamlix::packages
