/*
 * Runs register_project on temporary HQ and data folders and compares what it leaves behind: the
 * table in Teams/REGISTRY.md, a knowledge file per slug, the JSON record in the data folder, and
 * the log on stderr. Registration goes through the kit's add-project.sh where that script can be
 * put in place, and otherwise through the program's own writing; both routes are covered. The
 * record carries state from one pass to the next, so a recorded folder is passed over while a
 * refused one stays a candidate. Slugs, creation times and the choice of candidates are also
 * tested directly.
 */
#include "projects/project_register.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "hq/seed.hpp"
#include "projects/folders.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

// Both routes are compared with this text byte for byte when no registry exists yet, so a change
// to the starting text of either the script or the program has to be made here too.
constexpr std::string_view kDefaultRegistry =
    "# Project registry\n\nOne row per project. `project.sh <Slug> \"<request>\"` runs its agent in Path.\n\n"
    "| Name | Slug | Path | Status |\n|---|---|---|---|\n";

// A pass an hour from now: folders made by the test have settled by then.
std::int64_t later() { return core::unix_now_secs() + 3600; }

// The log parameter is replaced on each call, so it holds the lines of the latest pass alone.
std::vector<std::string> pass(const fs::path& hq, const fs::path& data, std::string& log) {
  testing::internal::CaptureStderr();
  auto slugs = register_project(hq, data, later());
  log = testing::internal::GetCapturedStderr();
  return slugs;
}

// A missing file reads as an empty object, which lets tests ask for a key before anything was
// registered. Keys come from path_key and values are Unix seconds.
nlohmann::json record_of(const fs::path& data) {
  const fs::path file = registered_projects_file(data);
  if (!fs::exists(file)) return nlohmann::json::object();
  return nlohmann::json::parse(read_all(file));
}

TEST(ProjectRegister, Slugs) {
  // Letters are lowered, a run of other characters becomes one dash, and dashes at the ends are
  // dropped. Non-ASCII letters count as other characters: "Ünïcode Café" loses its Ü at the front,
  // turns ï and the space into dashes and drops the é, giving n-code-caf. A name with nothing left
  // gives an empty slug.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tide Pool", "tide-pool"}, {"Sea & Sky!", "sea-sky"}, {"---", ""},
      {"Ünïcode Café", "n-code-caf"}, {"v2.0_beta", "v2-0-beta"}, {"ABC", "abc"}};
  for (const auto& [name, slug] : cases) EXPECT_EQ(folder_slug(name), slug) << name;
}

// File systems without a birth time (tmpfs, overlay) give the modification time.
TEST(ProjectRegister, CreationTimeFallsBackToModificationTime) {
  // The mask decides which time may be used, not the values: both fields stay filled throughout,
  // yet a zero mask must give no time.
  struct statx st {};
  st.stx_btime.tv_sec = 100;
  st.stx_mtime.tv_sec = 200;
  st.stx_mask = STATX_BTIME | STATX_MTIME;
  EXPECT_EQ(created_secs(st), 100);
  st.stx_mask = STATX_MTIME;
  EXPECT_EQ(created_secs(st), 200);
  st.stx_mask = 0;
  EXPECT_EQ(created_secs(st), std::nullopt);

  TempDir tmp;
  fs::create_directories(tmp / "f");
  const auto made = folder_created(tmp / "f");
  ASSERT_TRUE(made);
  EXPECT_LE(std::abs(*made - core::unix_now_secs()), 5);
}

TEST(ProjectRegister, OnlySettledNewNonEmptyFoldersAreCandidates) {
  TempDir tmp;
  // Four of the six must drop out: "empty" has no content, "dots" gets dot entries alone, "known"
  // is in the registry set and "recorded" is in the record.
  for (const char* name : {"b", "a", "empty", "dots", "known", "recorded"}) fs::create_directories(tmp / name);
  write_file(tmp / "a/README.md", "x");
  write_file(tmp / "b/main.rs", "x");
  write_file(tmp / "dots/.DS_Store", "x");
  fs::create_directories(tmp / "dots/.git");
  write_file(tmp / "known/x", "x");
  write_file(tmp / "recorded/x", "x");
  const std::vector<fs::path> folders = {tmp / "b", tmp / "a", tmp / "empty", tmp / "dots", tmp / "known", tmp / "recorded"};
  // Backticks, capitals and a trailing slash are added on purpose: path_key has to bring a path as
  // written in a registry cell to the same key as the folder on disk.
  const std::set<std::string> known = {path_key("`" + (tmp / "KNOWN/").string() + "`")};
  const std::map<std::string, std::uint64_t> recorded = {{path_key((tmp / "recorded").string()), 1}};
  // Ages are measured from this one folder. The others are made within moments of it, which the
  // steps of 300 seconds, 700 seconds and 8 days used below far outweigh.
  const std::int64_t made = *folder_created(tmp / "a");

  // Too young, then settled, then too old.
  EXPECT_TRUE(new_project_folders(folders, known, recorded, made + 300).empty());
  auto settled = new_project_folders(folders, known, recorded, made + 700);
  std::vector<fs::path> paths;
  for (const auto& c : settled) paths.push_back(c.path);
  ASSERT_EQ(paths.size(), 2u);
  // Made in the same second or in order: either way "a" and "b" by age, then path.
  if (settled[0].created == settled[1].created) {
    EXPECT_EQ(paths, (std::vector<fs::path>{tmp / "a", tmp / "b"}));
  } else {
    EXPECT_LT(settled[0].created, settled[1].created);
  }
  EXPECT_TRUE(new_project_folders(folders, known, recorded, made + 8 * 86400).empty());
}

TEST(ProjectRegister, TheKitScriptRegistersARealFolder) {
  TempDir tmp;
  const fs::path hq = tmp / "HQ";
  const fs::path data = tmp / "data";
  write_file(hq / "VIVIRO.md", hq::seed_text("VIVIRO.md"));  // an HQ the program made
  fs::create_directories(data);
  const fs::path folder = hq / "projects/Tide Pool";
  write_file(folder / "README.md", "# Tide Pool\n");
  // If the script could not be put in place, the pass would take the other route and log "(the
  // app)" instead of the script's name.
  ASSERT_TRUE(add_project_script(hq));

  std::string log;
  EXPECT_EQ(pass(hq, data, log), std::vector<std::string>{"tide-pool"});
  EXPECT_NE(log.find("TAMLIX_DEBUG project registered: Tide Pool (add-project.sh)"), std::string::npos) << log;
  const std::string registry = read_all(hq / "Teams/REGISTRY.md");
  // The row holds the canonical path, which differs from the one used here when the temporary
  // folder is reached through a symlink.
  EXPECT_EQ(registry, std::string(kDefaultRegistry) + "| Tide Pool | `tide-pool` | " + fs::canonical(folder).string() +
                          " | Active |\n");
  EXPECT_NE(read_all(hq / "Teams/tide-pool.md").find("Repo: `" + fs::canonical(folder).string() + "`"),
            std::string::npos);
  EXPECT_EQ(record_of(data).size(), 1u);
  EXPECT_TRUE(record_of(data).contains(path_key(folder.string())));

  // Recorded: never again, even once its row is gone.
  write_file(hq / "Teams/REGISTRY.md", std::string(kDefaultRegistry));
  // The registry was just reset to its bare header, so the record alone keeps Tide Pool from being
  // registered again, and the pass stays silent about it.
  EXPECT_TRUE(pass(hq, data, log).empty());
  EXPECT_EQ(log, "");

  // A second folder whose slug another folder already holds is refused by
  // the script, logged with its words, and left for a later pass.
  write_file(hq / "Teams/REGISTRY.md",
             std::string(kDefaultRegistry) + "| Reef | `reef` | /elsewhere/Reef | Active |\n");
  write_file(hq / "projects/REEF/notes.md", "x");
  EXPECT_TRUE(pass(hq, data, log).empty());
  EXPECT_NE(log.find("project not registered: REEF: add-project.sh: add-project.sh: the slug reef is already "
                     "another project's"),
            std::string::npos)
      << log;
  // A refusal leaves no record entry; with one, the folder would be passed over even after the
  // slug became free.
  EXPECT_FALSE(record_of(data).contains(path_key((hq / "projects/REEF").string())));
}

TEST(ProjectRegister, TheProgramWritesTheRowWhenTheScriptCannotRun) {
  TempDir tmp;
  const fs::path hq = tmp / "HQ";  // not the program's: no kit script is put back
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  const std::string old_row = "| Old | `old` | `" + (hq / "Projects/old copy/").string() + "` | Active | A |\n";
  // The fifth column and the section after the table are there to show that a new row follows the
  // table's own width and is put right after its last row, not at the end of the file.
  write_file(hq / "Teams/REGISTRY.md", "# R\n\n| Name | Slug | Path | Status | Team |\n|---|---|---|---|---|\n" +
                                           old_row + "\n## Later\n\nText.\n");
  write_file(hq / "projects/Sea & Sky!/index.html", "x");
  write_file(hq / "projects/Old Copy/x", "x");  // a row names it, in another spelling: passed over
  write_file(hq / "Teams/sea-sky.md", "kept as it is\n");
  // This HQ has no VIVIRO.md, so the script is not put in place and the pass below has to write
  // the row itself.
  ASSERT_FALSE(add_project_script(hq));

  std::string log;
  EXPECT_EQ(pass(hq, data, log), std::vector<std::string>{"sea-sky"});
  EXPECT_NE(log.find("project registered: Sea & Sky! (the app)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Old Copy"), std::string::npos) << log;
  const std::string folder = fs::canonical(hq / "projects/Sea & Sky!").string();
  // The fifth cell is left empty for the Team column, and the old row and the later section come
  // through unchanged.
  EXPECT_EQ(read_all(hq / "Teams/REGISTRY.md"), "# R\n\n| Name | Slug | Path | Status | Team |\n|---|---|---|---|---|\n" +
                                                    old_row + "| Sea & Sky! | `sea-sky` | " + folder +
                                                    " | Active |  |\n\n## Later\n\nText.\n");
  // A knowledge file that already exists is left as it is, since it may hold notes that cannot be
  // made again.
  EXPECT_EQ(read_all(hq / "Teams/sea-sky.md"), "kept as it is\n");
  EXPECT_FALSE(fs::exists(hq / "Teams/REGISTRY.md.lock.d"));

  // Without a registry the file starts from the default text.
  fs::remove(hq / "Teams/REGISTRY.md");
  // With the registry gone, no row names Old Copy any more and it would be registered as well. Sea
  // & Sky! can stay, because the record already holds it.
  fs::remove_all(hq / "projects/Old Copy");
  write_file(hq / "projects/Kelp/x", "x");
  EXPECT_EQ(pass(hq, data, log), std::vector<std::string>{"kelp"});
  EXPECT_EQ(read_all(hq / "Teams/REGISTRY.md"), std::string(kDefaultRegistry) + "| Kelp | `kelp` | " +
                                                    fs::canonical(hq / "projects/Kelp").string() + " | Active |\n");
  EXPECT_EQ(kDefaultRegistry.size(), 148u);
}

TEST(ProjectRegister, RowsTheRegistryCannotHoldAreNotWritten) {
  TempDir tmp;
  const fs::path hq = tmp / "HQ";
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  // The table here has no Slug or Path column, so it cannot take a project row. The three folders
  // fail for their names: a pipe would split a table cell, a backtick would upset code quoting,
  // and "---" leaves no slug.
  write_file(hq / "Teams/REGISTRY.md", "# Notes only\n\n| Key | Value |\n|---|---|\n| a | b |\n");
  write_file(hq / "projects/Pipe|Dream/x", "x");
  write_file(hq / "projects/Tick`Tock/x", "x");
  write_file(hq / "projects/---/x", "x");
  std::string log;
  EXPECT_TRUE(pass(hq, data, log).empty());
  EXPECT_NE(log.find("project not registered: ---: no slug for ---"), std::string::npos) << log;
  EXPECT_NE(log.find("project not registered: Pipe|Dream: "), std::string::npos) << log;
  EXPECT_NE(log.find("project not registered: Tick`Tock: "), std::string::npos) << log;
  EXPECT_EQ(read_all(hq / "Teams/REGISTRY.md"), "# Notes only\n\n| Key | Value |\n|---|---|\n| a | b |\n");
  // When nothing was registered, the record file is not even created.
  EXPECT_FALSE(fs::exists(registered_projects_file(data)));

  // A table without Slug and Path gets one of its own at the end.
  write_file(hq / "projects/Kelp/x", "x");
  // The three refused folders are still there and are tried again in this pass, without keeping
  // Kelp from being registered.
  EXPECT_EQ(pass(hq, data, log), std::vector<std::string>{"kelp"});
  EXPECT_EQ(read_all(hq / "Teams/REGISTRY.md"),
            "# Notes only\n\n| Key | Value |\n|---|---|\n| a | b |\n\n| Name | Slug | Path | Status |\n|---|---|---|---|\n"
            "| Kelp | `kelp` | " + fs::canonical(hq / "projects/Kelp").string() + " | Active |\n");
  // The heading is the slug, not the folder's name, so Kelp gives "# kelp".
  EXPECT_EQ(read_all(hq / "Teams/kelp.md"),
            "# kelp\n\nRepo: `" + fs::canonical(hq / "projects/Kelp").string() +
                "`\n\n## Agent notes\n\n(empty: the project agent writes this on its first run.)\n");
  const auto record = record_of(data);
  const std::string key = path_key((hq / "projects/Kelp").string());
  ASSERT_EQ(record.size(), 1u);
  const auto when = record[key].get<std::int64_t>();
  // The recorded time is the one handed to the pass, an hour ahead, not the real clock; the 5
  // seconds allow for later() being called again.
  EXPECT_NEAR(when, later(), 5);
  EXPECT_EQ(read_all(registered_projects_file(data)), "{\n  \"" + key + "\": " + std::to_string(when) + "\n}\n");
}

TEST(ProjectRegister, ASlugTakenByAnotherFolderIsNotRegistered) {
  TempDir tmp;
  const fs::path hq = tmp / "HQ";
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  // The names differ and the slug is the same, so the clash is found by slug. The refusal must
  // leave the registry, the knowledge files and the record untouched.
  const std::string registry =
      std::string(kDefaultRegistry) + "| Kelp Forest | `kelp` | /somewhere/else/kelp | Active |\n";
  write_file(hq / "Teams/REGISTRY.md", registry);
  write_file(hq / "projects/Kelp/x", "x");
  std::string log;
  EXPECT_TRUE(pass(hq, data, log).empty());
  EXPECT_NE(log.find("project not registered: Kelp: the slug kelp is already another project's"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("project registered"), std::string::npos);
  EXPECT_EQ(read_all(hq / "Teams/REGISTRY.md"), registry);
  EXPECT_FALSE(fs::exists(hq / "Teams/kelp.md"));
  EXPECT_FALSE(fs::exists(registered_projects_file(data)));
}

}  // namespace
}  // namespace tamlix::projects
