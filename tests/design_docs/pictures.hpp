#pragma once
// The first bytes of a PNG of a given size, enough for the size readers.
#include <cstdint>
#include <string>

namespace tamlix::design_docs::test_pictures {

inline std::string png(std::uint32_t w, std::uint32_t h) {
  using namespace std::string_literals;
  std::string b = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
  return b + "\x08\x06\0\0\0"s;
}

}  // namespace tamlix::design_docs::test_pictures
