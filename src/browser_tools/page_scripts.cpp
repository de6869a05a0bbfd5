/*
 * Looks a script up by name in the compiled-in table, decompresses it with Brotli on first use and
 * serves it from a map afterwards, with one mutex covering lookup and filling.
 */
#include "browser_tools/page_scripts.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace tamlix::browser_tools {

const std::string& page_script(std::string_view name) {
  static std::mutex lock;
  // The map is never freed and std::map does not move its entries, so a returned reference stays
  // valid after the lock is released.
  static auto* texts = new std::map<std::string, std::string, std::less<>>();
  std::lock_guard guard(lock);
  if (auto it = texts->find(name); it != texts->end()) return it->second;
  std::string text;
  for (std::size_t i = 0; i < kPageScriptCount; ++i) {
    if (kPageScripts[i].name == nullptr || name != kPageScripts[i].name) continue;
    text.resize(kPageScripts[i].size);
    std::size_t size = text.size();
    if (BrotliDecoderDecompress(kPageScripts[i].body_size, kPageScripts[i].body, &size,
                                reinterpret_cast<std::uint8_t*>(text.data())) != BROTLI_DECODER_RESULT_SUCCESS)
      text.clear();
    text.resize(size);
  }
  return texts->emplace(std::string(name), std::move(text)).first->second;
}

}  // namespace tamlix::browser_tools
