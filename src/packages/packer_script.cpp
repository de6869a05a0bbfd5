#include "packages/packer_script.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace tamlix::packages {

const std::string& packer_script_text() {
  static const std::string text = [] {
    std::string out(kPackerScript.size, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(kPackerScript.body_size, kPackerScript.body, &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != kPackerScript.size)
      out.clear();
    return out;
  }();
  return text;
}

}  // namespace tamlix::packages
