#include "app_runtime/life_script.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace tamlix::app_runtime {

const std::string& life_script_text() {
  static const std::string text = [] {
    std::string out(kLifeScript.size, '\0');
    std::size_t size = out.size();
    auto* into = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(kLifeScript.body_size, kLifeScript.body, &size, into) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != kLifeScript.size)
      out.clear();
    return out;
  }();
  return text;
}

}  // namespace tamlix::app_runtime
