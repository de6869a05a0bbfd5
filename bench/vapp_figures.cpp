// Whole-process figures of package work, a program of its own:
//   vapp_figures make <folder> <size MiB> <files>   an app folder to measure
//   vapp_figures pack <folder> <out.vapp>           packs it
//   vapp_figures open <file.vapp>                   opens a package as an install does
//   vapp_figures fingerprint <folder>               the fingerprint an open folder app takes every 2 s
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "packages/local_folders.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_pack.hpp"

namespace fs = std::filesystem;
using namespace tamlix;

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 5) {
    const fs::path folder = argv[2];
    const auto mib = std::strtoull(argv[3], nullptr, 10), files = std::strtoull(argv[4], nullptr, 10);
    fs::create_directories(folder / "app/files");
    fs::create_directories(folder / "store");
    std::ofstream(folder / "manifest.json") << R"({"format": "tamlix.app/1", "id": "big", "name": "Big", "version": "1.0.0",
      "build": 1, "kind": "tool", "category": "Tools", "summary": "Big", "description": ["Big."],
      "publisher": {"id": "me", "name": "Me"}, "distribution": {"visibility": "public"},
      "price": {"amount": 0, "currency": "USD"}, "ageRating": "4+", "languages": ["en"], "icon": "store/icon.png",
      "screenshots": [], "web": {"entry": "app/index.html"}, "permissions": [],
      "privacy": {"collects": [], "tracking": false}})";
    std::ofstream(folder / "app/index.html") << "<p>big</p>";
    std::ofstream(folder / "store/icon.png") << "icon";
    std::ofstream data(folder / "app/data.bin", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t i = 0; i < mib; ++i) data.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    for (std::uint64_t i = 0; i < files; ++i) std::ofstream(folder / "app/files" / fmt::format("f{}.txt", i)) << i;
    return 0;
  }
  if (what == "pack" && argc == 4) {
    auto pkg = packages::pack_app_folder(argv[2], argv[3]);
    if (!pkg) std::fprintf(stderr, "%s\n", pkg.error().c_str());
    return pkg ? 0 : 1;
  }
  if (what == "open" && argc == 3) {
    auto pkg = packages::read_package_manifest(argv[2]);
    if (!pkg) std::fprintf(stderr, "%s\n", pkg.error().c_str());
    return pkg ? 0 : 1;
  }
  if (what == "fingerprint" && argc == 3) {
    std::printf("%s\n", packages::folder_fingerprint(argv[2]).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: vapp_figures make|pack|open|fingerprint ...\n");
  return 2;
}
