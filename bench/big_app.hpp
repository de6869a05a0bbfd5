#pragma once
// The large app folder the figure programs measure: a manifest that passes
// the package rules, a small page and icon, `mib` MiB of data in
// app/data.bin and `files` small files under app/files.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace tamlix::bench {

// A mebibyte of bytes that do not compress.
inline std::string data_chunk() {
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
  return chunk;
}

inline void write_data_file(const std::filesystem::path& file, std::uint64_t mib) {
  std::ofstream data(file, std::ios::binary);
  const std::string chunk = data_chunk();
  for (std::uint64_t i = 0; i < mib; ++i) data.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

inline void write_big_app(const std::filesystem::path& folder, std::uint64_t mib, std::uint64_t files) {
  std::filesystem::create_directories(folder / "app/files");
  std::filesystem::create_directories(folder / "store");
  std::ofstream(folder / "manifest.json") << R"({"format": "tamlix.app/1", "id": "big", "name": "Big", "version": "1.0.0",
      "build": 1, "kind": "tool", "category": "Tools", "summary": "Big", "description": ["Big."],
      "publisher": {"id": "me", "name": "Me"}, "distribution": {"visibility": "public"},
      "price": {"amount": 0, "currency": "USD"}, "ageRating": "4+", "languages": ["en"], "icon": "store/icon.png",
      "screenshots": [], "web": {"entry": "app/index.html"}, "permissions": [],
      "privacy": {"collects": [], "tracking": false}})";
  std::ofstream(folder / "app/index.html") << "<p>big</p>";
  std::ofstream(folder / "store/icon.png") << "icon";
  write_data_file(folder / "app/data.bin", mib);
  for (std::uint64_t i = 0; i < files; ++i) std::ofstream(folder / "app/files" / fmt::format("f{}.txt", i)) << i;
}

}  // namespace tamlix::bench
