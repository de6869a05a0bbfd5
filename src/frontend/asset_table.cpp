/*
 * Finds files in the embedded table by a linear scan and unpacks a body only when its bytes are
 * asked for.
 */
#include "frontend/asset_table.hpp"

#include <brotli/decode.h>

namespace tamlix::frontend {

namespace {

const EmbeddedFile* find_embedded(std::string_view path) {
  const bool rooted = path.starts_with('/');
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    std::string_view name = kEmbeddedFiles[i].path;
    // Without its "/", the table's "/index.html" equals a request for "index.html".
    if (!rooted) name.remove_prefix(1);
    if (name == path) return &kEmbeddedFiles[i];
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> embedded_file(std::string_view path) {
  const EmbeddedFile* f = find_embedded(path);
  if (f == nullptr) return std::nullopt;
  std::string out(f->size, '\0');
  std::size_t size = out.size();
  // `size` goes in as the buffer's capacity and comes back as the bytes written, so a body shorter
  // than recorded is refused too.
  if (BrotliDecoderDecompress(f->body_size, f->body, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != f->size)
    return std::nullopt;
  return out;
}

bool has_embedded_file(std::string_view path) { return find_embedded(path) != nullptr; }

std::vector<std::string> script_hashes() { return {kScriptHashes, kScriptHashes + kScriptHashCount}; }

}  // namespace tamlix::frontend
