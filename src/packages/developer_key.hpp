#pragma once
// The owner's developer key: one Ed25519 key a data folder, made on first
// use and kept in apps/signing-key.json for good, that signs the checksums of
// the packages made from the owner's own folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::packages {

// apps/signing-key.json, as written: compact, "format" first.
struct KeyFile {
  std::string format;
  std::string seed;  // standard Base64 of the 32-byte seed
};
TAMLIX_RECORD(KeyFile,
  (format, req),
  (seed, req));

std::filesystem::path signing_key_path(const std::filesystem::path& data_dir);

// The key of a key file; none when it does not read, is no KeyFile or its
// seed is not exactly 32 bytes of strict Base64.
std::optional<core::Ed25519Seed> read_signing_key(const std::filesystem::path& file);

// The owner's key, made and kept when there is none yet; a damaged file is
// left as it is and named.
Result<core::Ed25519Seed> make_signing_key(const std::filesystem::path& data_dir);

// signature/signature.json over the bytes, compact: algorithm, keyId,
// publicKey, signature.
std::string sign_with_developer_key(const core::Ed25519Seed& key, std::string_view bytes);

// The same with the owner's key: what the packer signs folders with.
Result<std::string> sign_with_owner_key(const std::filesystem::path& data_dir, std::string_view bytes);

}  // namespace tamlix::packages
