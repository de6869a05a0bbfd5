/*
 * Decompresses Brotli texts built into the program, each on its first request, and hands later
 * callers the same string by reference.
 */
#include "packages/packer_script.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace tamlix::packages {

std::string unpack_blob(const EmbeddedBlob& blob) {
  std::string out(blob.size, '\0');
  // Goes in as the room in `out` and comes back as the bytes written, so output shorter than
  // declared is emptied too.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(blob.body_size, blob.body, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != blob.size)
    out.clear();
  return out;
}

const std::string& packer_script_text() {
  static const std::string text = unpack_blob(kPackerScript);
  return text;
}

const std::string& app_guide_text() {
  static const std::string text = unpack_blob(kAppGuide);
  return text;
}

const std::string& app_runtime_text() {
  static const std::string text = unpack_blob(kAppRuntime);
  return text;
}

}  // namespace tamlix::packages
