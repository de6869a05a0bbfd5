// Whole-process figures of private shares, a program of its own:
//   purchases_figures setup <data> <MiB> <people>   installs an app of that size as the owner's own and
//                                                   writes the sharing codes of that many other copies
//   purchases_figures share <data>                  makes a private share of it for all of them
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "big_app.hpp"
#include "apps/install.hpp"
#include "apps/prepared.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/developer_key.hpp"
#include "packages/vapp_pack.hpp"
#include "purchases/app_share.hpp"
#include "purchases/share_commands.hpp"

namespace fs = std::filesystem;
using namespace tamlix;

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "setup" && argc == 5) {
    const fs::path data = argv[2];
    const auto mib = std::strtoull(argv[3], nullptr, 10), people = std::strtoull(argv[4], nullptr, 10);
    const fs::path folder = data / "src/big";
    tamlix::bench::write_big_app(folder, mib, 0);
    auto signer = [&](std::string_view bytes) { return packages::sign_with_owner_key(data, bytes); };
    auto pkg = packages::pack_app_folder(folder, data / "big.vapp", signer);
    if (!pkg) return refuse(pkg.error());
    auto installed = apps::install_package(data, data, *pkg, "file", {});
    if (!installed) return refuse(installed.error());
    std::ofstream codes(data / "codes.txt");
    for (std::uint64_t i = 0; i < people; ++i) {
      auto code = purchases::share_my_code(data / fmt::format("person-{}", i));
      if (!code) return refuse(code.error());
      codes << *code << "\n";
    }
    return 0;
  }
  if (what == "share" && argc == 3) {
    const fs::path data = argv[2];
    std::vector<purchases::PersonIn> people;
    std::ifstream codes(data / "codes.txt");
    for (std::string line; std::getline(codes, line);) people.push_back({"", line});
    auto made = purchases::make_share(data, data, "big", people, 30, data / "Downloads");
    if (!made) return refuse(made.error());
    return 0;
  }
  std::fprintf(stderr, "usage: purchases_figures setup|share ...\n");
  return 2;
}
