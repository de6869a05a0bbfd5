#include "frontend/asset_table.hpp"

#include <brotli/decode.h>

namespace tamlix::frontend {

std::optional<std::string> embedded_file(std::string_view path) {
  std::string key(path);
  if (!key.starts_with('/')) key.insert(0, "/");
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& f = kEmbeddedFiles[i];
    if (key != f.path) continue;
    std::string out(f.size, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(f.body_size, f.body, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != f.size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> script_hashes() { return {kScriptHashes, kScriptHashes + kScriptHashCount}; }

}  // namespace tamlix::frontend
