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

#include "big_app.hpp"
#include "packages/local_folders.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_pack.hpp"

namespace fs = std::filesystem;
using namespace tamlix;

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 5) {
    tamlix::bench::write_big_app(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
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
