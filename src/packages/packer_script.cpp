#include "packages/packer_script.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace tamlix::packages {

namespace {

std::string unpacked(const EmbeddedBlob& blob) {
  std::string out(blob.size, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(blob.body_size, blob.body, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != blob.size)
    out.clear();
  return out;
}

}  // namespace

const std::string& packer_script_text() {
  static const std::string text = unpacked(kPackerScript);
  return text;
}

const std::string& app_guide_text() {
  static const std::string text = unpacked(kAppGuide);
  return text;
}

const std::string& app_runtime_text() {
  static const std::string text = unpacked(kAppRuntime);
  return text;
}

}  // namespace tamlix::packages
