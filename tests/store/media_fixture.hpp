#pragma once
// The first bytes of a PNG of a given size: all the media checks read of one.
#include <cstdint>
#include <string>

namespace tamlix::store::test_media {

inline std::string png(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n";
  b += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (std::uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  return b + std::string(8, '\0');
}

}  // namespace tamlix::store::test_media
