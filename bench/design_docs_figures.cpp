// The project documents' figures, warm: the design doc of a hub's main with
// 20,000 files and 30 merges; the schema map of a 400-file Node project; the
// design tools' status of a message over 40 catalog folders (the composer
// waits for it before a send).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_home.hpp"
#include "core/json.hpp"
#include "design_docs/design_doc.hpp"
#include "design_docs/schema_map.hpp"
#include "projects/catalog.hpp"
#include "shell/design_steps.hpp"

namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the file is complete when this returns.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A picture's name without digits, so that the art index keeps each apart.
std::string piece(int n) {
  // Writes n in base 26 with letters, lowest digit first: 1 gives Maskb, 27 gives Maskbb. The test
  // on the length forces one pass for 0, which gives Maska rather than a bare Mask.
  std::string word = "Mask";
  for (int k = n; k > 0 || word.size() == 4; k /= 26) word += static_cast<char>('a' + k % 26);
  return word;
}

// The fixtures' temporary homes, removed when the program ends.
struct Homes {
  std::vector<fs::path> made;
  ~Homes() {
    std::error_code ec;
    for (const auto& h : made) fs::remove_all(h, ec);
  }
};
// bench_home also points HOME and XDG_DATA_HOME at the new folder, so the environment follows the
// home made last. Each fixture below calls this once, from the initializer of its static.
fs::path new_home(std::string_view name) {
  static Homes homes;
  homes.made.push_back(tamlix::bench::bench_home(name));
  return homes.made.back();
}

// Goes through the shell, which the input redirection of fast-import below needs; only exit status
// 0 counts as success.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The data command of git fast-import: the exact byte count, then the bytes. The text "start"
// becomes "data 5", then "start". The count must be in bytes, or the commands after it would be
// misread.
std::string data(const std::string& text) { return fmt::format("data {}\n{}\n", text.size(), text); }

// One commit of 20,000 files, then 30 section commits each merged --no-ff,
// written with fast-import: the repository's main is the hub's main.
fs::path hub_clone() {
  // An empty path marks a failed build, and the static keeps it, so later calls skip at once
  // instead of trying again.
  static const fs::path made = [] {
    const fs::path home = new_home("design-doc");
    const fs::path clone = home / "game";
    fs::create_directories(clone);
    if (!run(fmt::format("git -C '{}' init -q -b main", clone.string()))) return fs::path();
    std::string stream = "commit refs/heads/main\nmark :1\ncommitter Maker <maker@example.com> 1700000000 +0000\n"
                         + data("start") + "M 100644 inline README.md\n" + data("# Masks\n\nA small game.\n")
                         + "M 100644 inline .tamlix/doc/home.md\n" + data("A game of masks.\n");
    // The five kinds get 4,000 files each. Pictures are named by i / 5, so 12 is Concept/Maskc.png
    // and 13 is Screenshots/Maskc.png: the same name in two folders.
    for (int i = 0; i < 20000; ++i) {
      std::string path;
      switch (i % 5) {
        case 0: path = fmt::format("Source/Game/Module{}/Part{}.cpp", i / 500, i); break;
        case 1: path = fmt::format("Content/Maps/Area{}/Level_{}.umap", i / 400, i); break;
        case 2: path = fmt::format("Concept/{}.png", piece(i / 5)); break;
        case 3: path = fmt::format("Screenshots/{}.png", piece(i / 5)); break;
        default: path = fmt::format("Audio/Set{}/sound_{}.wav", i / 1000, i); break;
      }
      stream += "M 100644 inline " + path + "\n" + data(fmt::format("file {}", i));
    }
    int main_mark = 1;
    // Marks name commits within the stream. Mark 1 is the first commit; round m uses 2 + 2m for
    // the section's commit and the next number for its merge, so round 0 has 2 and 3, and round 29
    // has 60 and 61.
    for (int m = 0; m < 30; ++m) {
      const int section = 2 + 2 * m;
      const int merge = section + 1;
      const std::string who = fmt::format("Dev{} <dev{}@example.com> {} +0000", m % 4, m % 4, 1700001000 + m * 100);
      // The first commit already holds Concept pictures for pieces 0 to 3999, so each round
      // changes an existing picture and the number of files stays the same.
      const std::string path = fmt::format("Concept/{}.png", piece(m));
      const std::string body = fmt::format("changed {}", m);
      // The section's commit starts from main's newest commit, so its branch holds all earlier
      // merges and one change of its own.
      stream += fmt::format("commit refs/heads/section/levels\nmark :{}\ncommitter {}\n", section, who) +
                data(fmt::format("levels {}", m)) + fmt::format("from :{}\n", main_mark) + "M 100644 inline " + path +
                "\n" + data(body);
      // The merge has main as first parent and the section as second. fast-import doesn't combine
      // the trees of the parents, so the changed file is given again; without it the merge would
      // keep main's old picture.
      stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter {}\n", merge, who) +
                data(fmt::format("Merge Levels {} from Dev{}", m, m % 4)) +
                fmt::format("from :{}\nmerge :{}\n", main_mark, section) + "M 100644 inline " + path + "\n" + data(body);
      main_mark = merge;
    }
    put(home / "stream", stream);
    // fast-import writes commits and branches but no working files, so the project's files exist
    // only in git. The second command then sets the remote-tracking branch, as a fetch from the
    // hub would have done.
    if (!run(fmt::format("git -C '{}' fast-import --quiet < '{}'", clone.string(), (home / "stream").string())) ||
        !run(fmt::format("git -C '{}' update-ref refs/remotes/tamlix-hub/main refs/heads/main", clone.string())))
      return fs::path();
    return clone;
  }();
  return made;
}

void design_doc_20000_files_30_merges(benchmark::State& state) {
  const fs::path clone = hub_clone();
  if (clone.empty()) {
    state.SkipWithError("could not build the hub's repository");
    return;
  }
  const tamlix::core::json::Json shared = {{"shared", true}, {"project", "masks"}, {"main", "main"},
                                           {"branch", "section/levels"}, {"ahead", 0}, {"changed_count", 0},
                                           {"sections", tamlix::core::json::Json::array()}};
  // Both hold the last pass's counts, so the check and the counter stay outside the timed loop.
  std::size_t merges = 0;
  std::size_t art = 0;
  for (auto _ : state) {
    auto doc = tamlix::design_docs::design_doc(clone, shared);
    merges = doc.merges.size();
    art = doc.art.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["art_pieces"] = static_cast<double>(art);
  // A doc that lost merges would look faster, so a wrong count makes the figure an error.
  if (merges != 30) state.SkipWithError(fmt::format("the doc read {} merges, not 30", merges).c_str());
}
BENCHMARK(design_doc_20000_files_30_merges)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// A Node project of 400 modules under an HQ root: an HTML entry, npm
// scripts, each module importing two others and a package.
fs::path node_project() {
  static const fs::path made = [] {
    const fs::path home = new_home("schema-map");
    const fs::path root = home / "Tamlix" / "projects" / "shop";
    put(root / "package.json", R"({"name": "shop", "main": "src/m0.js", "dependencies": {"react": "18.2.0"},
  "scripts": {"start": "node src/m1.js", "build": "vite build"}})");
    put(root / "index.html", "<html>\n<script type=\"module\" src=\"./src/m0.js\"></script>\n</html>\n");
    // 397 modules, with package.json, index.html and docs/notes.md, make the 400 files.
    for (int i = 0; i < 397; ++i) {
      std::string text = fmt::format("// Module {} of the shop\nimport React from 'react';\n", i);
      // The imports form a binary tree: m0 imports m1 and m2, and m197 imports m395 and m396. From
      // m198 on there are none, as 2 * 198 + 1 is already 397. There is no cycle, and m0 reaches
      // every module.
      for (int j : {2 * i + 1, 2 * i + 2})
        if (j < 397) text += fmt::format("import {{ f{} }} from './m{}.js';\n", j, j);
      text += fmt::format("export function f{}() {{ return {}; }}\n", i, i);
      for (int k = 0; k < 40; ++k) text += fmt::format("const line{} = 'some code {}';\n", k, k);
      put(root / "src" / fmt::format("m{}.js", i), text);
    }
    put(root / "docs" / "notes.md", "notes\n");
    return root;
  }();
  return made;
}

void read_schema_map_400_files(benchmark::State& state) {
  const fs::path root = node_project();
  const auto registry = tamlix::shell::registry_paths_step();
  std::string status;
  std::uint64_t files_read = 0;
  std::size_t parts = 0;
  for (auto _ : state) {
    // Two folders above the project is the Tamlix folder, passed as the only root.
    auto map = tamlix::design_docs::build_schema_map(root.string(), {root.parent_path().parent_path()}, registry);
    status = map.status;
    files_read = map.files_read;
    parts = map.nodes.size();
    benchmark::DoNotOptimize(map);
  }
  state.counters["files_read"] = static_cast<double>(files_read);
  state.counters["parts"] = static_cast<double>(parts);
  // Only a finished map counts; any other status turns the figure into an error that names it.
  if (status != "mapped") state.SkipWithError(("the map is " + status).c_str());
}
BENCHMARK(read_schema_map_400_files)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// 40 registry projects, each with a few folders and files, and a message
// naming two tools.
fs::path status_home() {
  static const fs::path made = [] {
    const fs::path home = new_home("design-status");
    const fs::path hq = home / "Tamlix";
    const fs::path data_dir = home / "xdg" / "com.tamlix.app";
    put(data_dir / "settings.json",
        fmt::format(R"({{"hq_root": "{}", "tamlix_root": "", "theme": "dark", "brain": "viviro"}})", hq.string()));
    std::string registry = "# Registry\n\n| Name | Slug | Path | Status | Build-log | One-line purpose |\n"
                           "|---|---|---|---|---|---|\n";
    // Each project gets eight folders with one file, 320 files in all. The registry text gathers
    // one row per project, in the column order of the header above, and is written once after the
    // loop.
    for (int i = 0; i < 40; ++i) {
      const fs::path p = home / "Code" / fmt::format("game-{}", i);
      registry += fmt::format("| Game {} | `game-{}` | {} | Active | — | a game |\n", i, i, p.string());
      for (const char* folder : {"Assets/Scripts", "Assets/Scenes", "Packages", "ProjectSettings", "Source/Game",
                                 "Content/Maps", "docs", "node_modules/x"})
        put(p / folder / "file.txt", "x\n");
      // Six projects (0, 7, 14, 21, 28, 35) get a package manifest and five (0, 9, 18, 27, 36) an
      // .uproject file, so game-0 has both and many have neither.
      if (i % 7 == 0) put(p / "Packages/manifest.json", R"({"dependencies": {}})");
      if (i % 9 == 0) put(p / fmt::format("Game{}.uproject", i), R"({"Plugins": []})");
    }
    put(hq / "Teams" / "REGISTRY.md", registry);
    return home;
  }();
  return made;
}

void design_status_40_roots(benchmark::State& state) {
  const fs::path home = status_home();
  const fs::path data_dir = home / "xdg" / "com.tamlix.app";
  // Fetched once before the loop, so only its calls are timed.
  const auto status = tamlix::shell::design_status_fn();
  std::size_t needs = 0;
  for (auto _ : state) {
    auto found = status(data_dir, home, "make the castle level in unity and the props in blender");
    needs = found.size();
    benchmark::DoNotOptimize(found);
  }
  // The catalog is read once more after the loop, only to report how many folders it holds; this
  // isn't part of the time.
  state.counters["catalog_folders"] =
      static_cast<double>(tamlix::projects::read_catalog(data_dir, home / "Tamlix", home).size());
  // The message names unity and blender, so two needs are expected.
  if (needs != 2) state.SkipWithError(fmt::format("{} needs, not 2", needs).c_str());
}
BENCHMARK(design_status_40_roots)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace
