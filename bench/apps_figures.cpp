// Whole-process figures of installed apps, a program of its own:
//   apps_figures install <data> <file.vapp>    prepares and installs a package (Developer mode on)
//   apps_figures launch <data> <id>            the check every opening of the app runs
//   apps_figures storage <data> <id> <calls>   storage.get round trips through the app scheme,
//                                              printing their median in microseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_runtime/scheme.hpp"
#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "apps/trust_text.hpp"

namespace fs = std::filesystem;
using namespace tamlix;

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "install" && argc == 4) {
    const fs::path data = argv[2];
    if (auto on = apps::write_developer_mode(data, true); !on) return std::fprintf(stderr, "%s\n", on.error().c_str()), 1;
    auto listing = apps::prepare_package_path(data, data, argv[3], std::nullopt, "file", {});
    if (!listing) return std::fprintf(stderr, "%s\n", listing.error().c_str()), 1;
    auto installed = apps::install_prepared(data, data, listing->token);
    if (!installed) return std::fprintf(stderr, "%s\n", installed.error().c_str()), 1;
    return 0;
  }
  if (what == "launch" && argc == 4) {
    auto app = apps::find_installed_app(argv[2], argv[3]);
    if (!app) return std::fprintf(stderr, "%s isn't installed\n", argv[3]), 1;
    auto ok = apps::check_app_may_launch(argv[2], *app);
    if (!ok) std::fprintf(stderr, "%s\n", ok.error().c_str());
    return ok ? 0 : 1;
  }
  if (what == "storage" && argc == 5) {
    const std::string id = argv[3];
    const int calls = std::atoi(argv[4]);
    app_runtime::AppRequest set{"appview-" + id, "POST", id, "/__tamlix/api", "", {{"x-tamlix-app", id}},
                                R"({"op":"storage.set","key":"score","value":{"best":3}})"};
    if (app_runtime::serve_app_request(argv[2], set, {}).status != 200) return std::fprintf(stderr, "set failed\n"), 1;
    app_runtime::AppRequest get = set;
    get.body = R"({"op":"storage.get","key":"score"})";
    std::vector<double> micros;
    for (int i = 0; i < calls; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (app_runtime::serve_app_request(argv[2], get, {}).status != 200) return std::fprintf(stderr, "get failed\n"), 1;
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("storage.get median %.0f us over %d calls\n", micros[micros.size() / 2], calls);
    return 0;
  }
  std::fprintf(stderr, "usage: apps_figures install|launch|storage ...\n");
  return 2;
}
