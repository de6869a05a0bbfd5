#pragma once
// The first bytes of a PNG of a given size (all the media checks read of
// one), and an app folder to put media in.
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace tamlix::store::test_media {

inline std::string png(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n";
  b += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (std::uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  return b + std::string(8, '\0');
}

// An app folder of a test's own.
struct AppDir {
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "app";
  void file(const std::string& rel, const std::string& bytes) const { test::write_file(dir / rel, bytes); }
};

}  // namespace tamlix::store::test_media
