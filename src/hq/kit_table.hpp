#pragma once
// The HQ tool kit, carried inside the program: generated from kit/ when the
// program is built, each body compressed with Brotli.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::hq {

struct KitBlob {
  const char* path;  // inside the kit folder: "scripts/queue.sh", "schema.sql", "seed/VIVIRO.md"
  const unsigned char* body;
  std::size_t body_size;
  std::size_t size;  // uncompressed
};

extern const KitBlob kKitBlobs[];
extern const std::size_t kKitBlobCount;
// Written only into the laying-out log line.
extern const char* const kBuildIdentifier;
extern const char* const kBuildFingerprint;

// The file's bytes (decompressed once, then kept), or none when the kit has
// no such file.
const std::string* kit_blob(std::string_view path);

}  // namespace tamlix::hq
