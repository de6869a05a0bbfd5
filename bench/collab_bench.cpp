// Working together at a large project's size: the state of a shared project
// of 20,000 files in 40 sections read without asking the hub, and which
// section owns each of 200,000 paths.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_home.hpp"
#include "collab/hub_sync.hpp"
#include "collab/plan.hpp"
#include "collab/sections.hpp"
#include "core/script_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

constexpr int kSections = 40;

// Runs git in the folder and is true only if it started and succeeded. The -c and -C options must
// stand before the subcommand, so the caller's arguments are appended after them.
bool git(const fs::path& folder, const std::vector<std::string>& args) {
  core::Command c;
  c.program = "git";
  c.args = {"-c", "user.email=sam@example.com", "-c", "user.name=Sam", "-c", "init.defaultBranch=main", "-C",
            folder.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  // Keeps the machine's own git settings, such as signing or hooks, out of the fixture; the
  // identity a commit needs comes from the -c options instead.
  c.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto run = core::run_script_with_timeout(c, "git", 600);
  return run && run->success;
}

collab::Plan forty_sections() {
  collab::Plan plan;
  plan.project = "Big Game";
  plan.main = "main";
  plan.owner = collab::Member{"sam@example.com", "Sam", 0, 100};
  // Section i owns the one folder Content/Part<i>, the same pattern the file paths below are built
  // from.
  for (int i = 0; i < kSections; ++i)
    plan.sections.push_back({fmt::format("part-{}", i), fmt::format("Part {}", i), {fmt::format("Content/Part{}", i)}, "", ""});
  return plan;
}

// The project is laid out once for every run of the figure and removed when
// the program ends.
struct BigProject {
  fs::path home, folder;
  // Stays false unless every git step succeeds, so the benchmark can skip instead of measuring
  // half a project.
  bool ready = false;
  BigProject() {
    home = bench::bench_home("collab");
    if (home.empty()) return;
    const fs::path seed = home / "seed", hub = home / "hubs/big.git";
    folder = home / "big";
    fs::create_directories(seed / ".tamlix");
    std::ofstream(seed / collab::PLAN_PATH) << collab::write_collab_project_json(forty_sections()) << "\n";
    // Files go round the sections, 500 to each: file 41 becomes Content/Part1/Sub6/asset41.uasset.
    for (int i = 0; i < 20'000; ++i) {
      const fs::path file = seed / fmt::format("Content/Part{}/Sub{}/asset{}.uasset", i % kSections, i % 7, i);
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "asset " << i << "\n";
    }
    // The order matters: the bare hub is cloned from the committed seed, and the working folder
    // from the hub, which it knows as the remote tamlix-hub. The first failure stops the chain.
    ready = git(seed, {"init", "--quiet"}) && git(seed, {"add", "-A"}) &&
            git(seed, {"commit", "--quiet", "-m", "start"}) &&
            git(home, {"clone", "--quiet", "--bare", seed.string(), hub.string()}) &&
            git(home, {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), folder.string()});
  }
  ~BigProject() {
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
  }
};

void collab_state_20000_files_40_sections(benchmark::State& state) {
  // Built on the first call, so a run that filters this figure out doesn't pay for the layout, and
  // outside the timed loop.
  static BigProject project;
  if (!project.ready) return state.SkipWithError("git could not lay out the project");
  const collab::Me me{"sam@example.com", "Sam"};
  for (auto _ : state) {
    const auto reply = collab::write_collab_state_json(collab::hub_sync(project.folder, me, false));
    if (reply["sections"].size() != kSections) return state.SkipWithError("the state lost sections");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(collab_state_20000_files_40_sections)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Paths use Part0 to Part44 while the plan has only Part0 to Part39, so 22,220 of the 200,000
// belong to no section. Part4 is also the beginning of the text Part40, so a match on bare text
// would count wrongly.
void section_of_file_200000_paths(benchmark::State& state) {
  const collab::Plan plan = forty_sections();
  std::vector<std::string> listing;
  listing.reserve(200'000);
  for (int i = 0; i < 200'000; ++i)
    listing.push_back(fmt::format("Content/Part{}/Sub{}/Deeper/asset{}.uasset", i % (kSections + 5), i % 11, i));
  for (auto _ : state) {
    const auto counts = collab::count_section_files(plan.sections, listing);
    if (counts.size() != kSections) return state.SkipWithError("the count lost sections");
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(section_of_file_200000_paths)->Unit(benchmark::kMillisecond);

}  // namespace
