// Design-tool figures: the connector check the composer waits for before a
// message naming a design program goes out, over 40 catalog folders with a
// few dozen entries each and Unity and Unreal projects among them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "design_docs/design_files.hpp"
#include "design_docs/design_mcp.hpp"

namespace fs = std::filesystem;
using namespace tamlix;

namespace {

// Makes the missing parent folders first, since an ofstream creates a file but not its folders.
// The stream is a temporary, so it is flushed and closed before the function returns.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

int main() {
  // The process id in the name keeps two runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / fmt::format("tamlix-design-figures-{}", ::getpid());
  const fs::path home = root / "home", data = root / "data", hq = root / "HQ";
  write(data / "settings.json", fmt::format(R"({{"hq_root": "{}", "tamlix_root": "", "theme": "dark", "brain": "viviro"}})", hq.string()));
  std::vector<fs::path> catalog;
  for (int i = 0; i < 40; ++i) {
    const fs::path folder = root / "work" / fmt::format("folder{:02}", i);
    catalog.push_back(folder);
    for (int j = 0; j < 30; ++j) write(folder / fmt::format("sub{:02}/README.md", j), "x");
    // Folders 0, 8, 16, 24 and 32 get a Unity project. The Unreal ones below go to 5, 15, 25 and
    // 35, all odd, so no folder holds both.
    if (i % 8 == 0) {
      fs::create_directories(folder / "Game/Assets");
      fs::create_directories(folder / "Game/ProjectSettings");
      write(folder / "Game/Packages/manifest.json", R"({"dependencies": {}})");
    }
    if (i % 10 == 5) write(folder / "Castle/Castle.uproject", R"({"Plugins": []})");
  }
  design_docs::DesignStatusSteps steps;
  // Fixed answers stand in for the configured servers and the runnable check, so the result does
  // not depend on what this machine has installed.
  steps.configured = [](const fs::path&, const std::string&) { return design_docs::ConfiguredServers{}; };
  steps.runnable = [](std::string_view) { return false; };
  // Holds `catalog` by reference, so the vector must outlive `steps`; each call returns a copy,
  // which the timing includes.
  steps.catalog_folders = [&](const fs::path&, const std::string&, const fs::path&) { return catalog; };
  steps.read_text = design_docs::read_config_text;
  steps.path_env = std::string("/usr/bin:/bin");
  const std::string message = "add a prefab in the unity project and light the ue5 level in blender";
  std::vector<double> ms;
  for (int run = 0; run < 21; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto needs = design_docs::design_mcp_status(data, home, message, steps);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Checked after the clock is read, so it adds nothing to the sample; a run that found fewer or
    // more tools would make the figures meaningless.
    if (needs.size() != 3) {
      std::fprintf(stderr, "expected three tools, got %zu\n", needs.size());
      return 1;
    }
  }
  // Sorting puts the median of the 21 samples at index 10 and the slowest at the back.
  std::sort(ms.begin(), ms.end());
  std::printf("design_mcp_status, 40 catalog folders: median %.2f ms, max %.2f ms over %zu runs (goal: under 50 ms)\n",
              ms[ms.size() / 2], ms.back(), ms.size());
  fs::remove_all(root);
  return 0;
}
