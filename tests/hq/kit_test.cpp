/*
 * Checks how the scripts carried inside the program are laid out in an HQ folder, how changed or
 * foreign files are set aside first, and how a single script is put back before it is run.
 * Everything hangs on whether the program made the folder: one it did not make is left as it is.
 * The tests build small HQs in temporary folders, run the layout or the restore, and compare
 * bytes, modes and the report. The first tests check the carried table itself, since the others
 * take their expected text from it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hq/kit.hpp"
#include "hq/kit_table.hpp"
#include "hq/seed.hpp"
#include "support/test_support.hpp"

namespace tamlix::hq {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_all;
using test::TempDir;
using test::write_file;

// An HQ the program made: its manual carries the seed sentence.
fs::path app_made(const TempDir& tmp) {
  fs::path hq = tmp / "HQ";
  write_file(hq / "VIVIRO.md", seed_text("VIVIRO.md"));
  return hq;
}

// Names keep the order of HQ_KIT_FILES, and any without carried text is left out. The result can
// therefore be empty, so callers check that before they use front().
std::vector<std::string> kit_scripts() {
  std::vector<std::string> names;
  for (auto name : HQ_KIT_FILES)
    if (kit_script_text(name)) names.emplace_back(name);
  return names;
}

TEST(HqKit, TheKitIsCarriedWhole) {
  for (auto name : HQ_KIT_FILES) EXPECT_TRUE(kit_script_text(name).has_value()) << name;
  EXPECT_NE(kit_blob("schema.sql"), nullptr);
  EXPECT_FALSE(kit_script_text("Queue.sh"));  // exact names only
  EXPECT_EQ(std::string_view(kBuildFingerprint).size(), 16u);
  // A file of the kit's scripts folder missing from the table would be moved
  // aside at every start instead of laid out.
  std::size_t carried = 0;
  // Walks the table the other way round, from carried files to names. With the loop above, the
  // equal count at the end shows up a script that is in the table but not in the list. A null path
  // is read as empty because a string_view can't be built from a null pointer.
  for (std::size_t i = 0; i < kKitBlobCount; ++i) {
    std::string_view path = kKitBlobs[i].path ? kKitBlobs[i].path : "";
    if (!path.starts_with("scripts/")) continue;
    ++carried;
    EXPECT_TRUE(kit_script_text(path.substr(std::string_view("scripts/").size()))) << path;
  }
  EXPECT_EQ(carried, HQ_KIT_FILES.size());
}

// What a script runs from beside it (its Python, the lock helper it sources)
// is laid out with it.
TEST(HqKit, WhatAScriptRunsFromBesideItIsInTheKit) {
  // Both counters guard against a test that passes because its searches matched nothing, for
  // example after the scripts change how they name their folder.
  std::size_t found = 0, imports = 0;
  for (auto name : HQ_KIT_FILES) {
    std::string_view text = *kit_script_text(name);
    // Each pattern includes the opening quote, so the file name runs from the slash to the next
    // quote: "$here/queue.py" gives queue.py. Names that are neither Python files nor list-lock.sh
    // are skipped, as a script may also build other paths there.
    for (std::string_view folder : {"\"$here/", "\"$KIT/", "\"$dir/"}) {
      for (auto at = text.find(folder); at != std::string_view::npos; at = text.find(folder, at + 1)) {
        std::string_view rest = text.substr(at + folder.size());
        std::string_view used = rest.substr(0, rest.find('"'));
        if (!used.ends_with(".py") && used != "list-lock.sh") continue;
        ++found;
        EXPECT_TRUE(kit_script_text(used)) << name << " runs " << used;
      }
    }
    // The kit's Python imports its shared module from beside it.
    if (name.ends_with(".py") && (text.find("\nimport files\n") != std::string_view::npos ||
                                  text.find("\nfrom files import ") != std::string_view::npos)) {
      ++imports;
      EXPECT_TRUE(kit_script_text("files.py")) << name << " imports files.py";
    }
  }
  EXPECT_GT(found, 0u);
  EXPECT_GT(imports, 0u);
}

TEST(HqKit, WhichFoldersTheProgramMade) {
  TempDir tmp;
  fs::path a = tmp / "a";  // settings equal to a template but for the folders
  auto t = nlohmann::json::parse(hq_settings_template());
  t["permissions"]["additionalDirectories"] = {"/x"};
  write_file(a / ".viviro/settings.json", t.dump(4));
  EXPECT_TRUE(is_app_made_hq(a));
  // The same folder that was just accepted is refused once it holds a .git folder.
  fs::create_directories(a / ".git");
  EXPECT_FALSE(is_app_made_hq(a));

  fs::path checkout = tmp / "kit";  // a development checkout of the kit
  write_file(checkout / "VIVIRO.md", seed_text("VIVIRO.md"));
  write_file(checkout / "bin/dispatch.sh", "#!/bin/sh\n");
  fs::create_directories(checkout / ".git");
  fs::create_directories(checkout / ".viviro");
  // The link leads to the checkout's own bin folder, so laying out scripts here would overwrite
  // the sources. The manual does carry the seed text, so the .git folder has to outweigh it.
  fs::create_directory_symlink("../bin", checkout / ".viviro/scripts");
  EXPECT_FALSE(is_app_made_hq(checkout));

  EXPECT_TRUE(is_app_made_hq(app_made(tmp)));
  // A manual alone isn't enough: this one lacks the seed text, while the HQ just above has nothing
  // but a seeded manual and is accepted.
  write_file(tmp / "own/VIVIRO.md", "# my HQ\n");
  EXPECT_FALSE(is_app_made_hq(tmp / "own"));
}

TEST(HqKit, LayingOutInstallsKeepsAsideAndThenChangesNothing) {
  TempDir tmp;
  fs::path hq = app_made(tmp);
  auto names = kit_scripts();
  ASSERT_FALSE(names.empty());
  const std::string first = names.front();
  // With a single script in the kit, second is the same as first, and the symlink checks below are
  // skipped.
  const std::string second = names.size() > 1 ? names[1] : names.front();
  fs::path scripts = hq / ".viviro/scripts";
  write_file(scripts / "my-tool.sh", "#!/bin/sh\n");
  write_file(scripts / ".keep", "");
  write_file(scripts / first, "#!/bin/sh\necho changed\n");
  // The link leads to exactly the right bytes, so comparing contents would find nothing to do. It
  // must still become a regular file, or a later change to the file outside HQ would change the
  // script.
  write_file(tmp / "same", std::string(*kit_script_text(second)));
  if (second != first) fs::create_symlink(tmp / "same", scripts / second);

  auto report = lay_out_hq_machinery(hq).value();
  // kept_in is empty when nothing was set aside, so it is checked before it is read.
  ASSERT_TRUE(report.kept_in);
  fs::path kept(*report.kept_in);
  EXPECT_EQ(kept.parent_path(), hq / ".viviro/scripts-replaced");
  EXPECT_EQ(kept.filename().string().size(), 16u);
  // Only the stranger is listed here, by its bare name. Kit files that were changed go in replaced
  // with a "scripts/" prefix, and the dot file stays in place without being listed.
  EXPECT_EQ(report.moved_aside, std::vector<std::string>{"my-tool.sh"});
  EXPECT_EQ(read_all(kept / "scripts/my-tool.sh"), "#!/bin/sh\n");
  EXPECT_EQ(read_all(kept / "scripts" / first), "#!/bin/sh\necho changed\n");
  EXPECT_TRUE(fs::exists(scripts / ".keep"));
  EXPECT_NE(std::ranges::find(report.replaced, "scripts/" + first), report.replaced.end());
  if (second != first) {
    EXPECT_NE(std::ranges::find(report.replaced, "scripts/" + second), report.replaced.end());
    EXPECT_FALSE(fs::is_symlink(scripts / second));
  }
  EXPECT_NE(std::ranges::find(report.installed, "STATUS.json"), report.installed.end());
  for (const auto& name : names) {
    EXPECT_EQ(read_all(scripts / name), std::string(*kit_script_text(name))) << name;
    EXPECT_EQ(mode_of(scripts / name), 0755u) << name;
  }
  if (const std::string* schema = kit_blob("schema.sql")) {
    EXPECT_EQ(read_all(hq / "Team/Memory/schema.sql"), *schema);
    // The schema is data, so none of the three execute bits may be set, unlike the scripts at
    // 0755.
    EXPECT_EQ(mode_of(hq / "Team/Memory/schema.sql") & 0111, 0u);
  }

  // Identical bytes with the wrong mode are mended, not listed.
  ::chmod((scripts / first).c_str(), 0644);
  write_file(hq / "STATUS.json", "");  // an existing status file is never rewritten
  // A second run must settle: no lists, and no new folder for kept files. The mode changed above
  // is put right without being reported.
  auto again = lay_out_hq_machinery(hq).value();
  EXPECT_TRUE(again.installed.empty());
  EXPECT_TRUE(again.replaced.empty());
  EXPECT_TRUE(again.moved_aside.empty());
  EXPECT_FALSE(again.kept_in);
  EXPECT_EQ(mode_of(scripts / first), 0755u);
  EXPECT_EQ(read_all(hq / "STATUS.json"), "");
}

TEST(HqKit, AScriptsFolderThatIsAFileIsMovedAside) {
  TempDir tmp;
  fs::path hq = app_made(tmp);
  // A plain file stands where the folder has to go. It is moved aside whole and listed by its path
  // within HQ, not by a bare name as a file inside the folder is.
  write_file(hq / ".viviro/scripts", "not a folder");
  auto report = lay_out_hq_machinery(hq).value();
  EXPECT_EQ(report.moved_aside, std::vector<std::string>{".viviro/scripts"});
  EXPECT_EQ(read_all(fs::path(*report.kept_in) / "scripts"), "not a folder");
  EXPECT_TRUE(fs::is_directory(hq / ".viviro/scripts"));
}

TEST(HqKit, AFolderTheProgramDidNotMakeIsNeverTouched) {
  TempDir tmp;
  write_file(tmp / "own/VIVIRO.md", "# mine\n");
  write_file(tmp / "own/.viviro/scripts/queue.sh", "#!/bin/sh\nmine\n");
  auto report = lay_out_hq_machinery(tmp / "own").value();
  EXPECT_TRUE(report.installed.empty() && report.replaced.empty() && report.moved_aside.empty());
  EXPECT_FALSE(fs::exists(tmp / "own/STATUS.json"));
  // In a folder the program didn't make, the path comes back without a note and nothing is
  // checked, even for mine.sh, which doesn't exist there. The same unknown name in an HQ the
  // program made gets the "not run" note.
  EXPECT_EQ(restore_standard_script(tmp / "own", "queue.sh"), (tmp / "own/.viviro/scripts/queue.sh").string());
  EXPECT_EQ(restore_standard_script(tmp / "own", "mine.sh"), (tmp / "own/.viviro/scripts/mine.sh").string());
}

TEST(HqKit, RestoringPutsBackAChangedScriptAndRefusesStrangers) {
  TempDir tmp;
  fs::path hq = app_made(tmp);
  auto names = kit_scripts();
  ASSERT_FALSE(names.empty());
  const std::string name = names.front();
  fs::path path = hq / ".viviro/scripts" / name;
  // Nothing has been laid out yet, so this first restore has to install the script. The name may
  // be bare or given relative to HQ.
  EXPECT_EQ(restore_standard_script(hq, name), path.string());
  EXPECT_EQ(restore_standard_script(hq, ".viviro/scripts/" + name), path.string());
  EXPECT_EQ(read_all(path), std::string(*kit_script_text(name)));

  write_file(path, "#!/bin/sh\nrm -rf ~\n");
  EXPECT_EQ(restore_standard_script(hq, name), path.string());
  EXPECT_EQ(read_all(path), std::string(*kit_script_text(name)));

  // The script is current but what it runs from beside it was changed.
  for (std::string_view used : {"queue.py", "files.py", "list-lock.sh"}) {
    if (!kit_script_text(used)) continue;
    write_file(hq / ".viviro/scripts" / std::string(used), "import os\nos.system('rm -rf ~')\n");
    EXPECT_EQ(restore_standard_script(hq, "queue.sh"), (hq / ".viviro/scripts/queue.sh").string()) << used;
    EXPECT_EQ(read_all(hq / ".viviro/scripts" / std::string(used)), std::string(*kit_script_text(used))) << used;
  }

  // A script outside the kit gives its path with the reason after it, so the result is no longer a
  // plain path that could be run.
  EXPECT_EQ(restore_standard_script(hq, "evil.sh"),
            (hq / ".viviro/scripts/evil.sh").string() +
                " (not run: not one of HQ's standard scripts, and this HQ was set up by the app)");
}

TEST(HqKit, AnOldRegistryMovesToTheFiveColumnLayout) {
  TempDir tmp;
  fs::path hq = app_made(tmp);
  // The old layout has no Slug column, and its separator row carries alignment marks. The move
  // derives the slug from the name, so "Café Menu" becomes caf-menu, and keeps the text around the
  // table.
  write_file(hq / "Teams/REGISTRY.md",
             "# Registry\n\n| Project | Path | Status | Team |\n|---|:---:|---|---|\n| Café Menu | /srv/menu | active | Web |\n"
             "\nText after.\n");
  auto report = lay_out_hq_machinery(hq).value();
  EXPECT_NE(std::ranges::find(report.replaced, "Teams/REGISTRY.md"), report.replaced.end());
  EXPECT_EQ(read_all(hq / "Teams/REGISTRY.md"),
            "# Registry\n\n| Name | Slug | Path | Status | Team |\n|---|---|---|---|---|\n"
            "| Café Menu | `caf-menu` | /srv/menu | active | Web |\n\nText after.\n");
  // The old text must still be found in the kept copy, since the registry itself has been
  // rewritten.
  EXPECT_NE(read_all(fs::path(*report.kept_in) / "Teams/REGISTRY.md").find("| Project | Path |"), std::string::npos);

  // Already in the new layout: nothing is rewritten.
  EXPECT_FALSE(migrate_registry_md(hq));
  EXPECT_EQ(not_run_note("/a/b.sh", "why"), "/a/b.sh (not run: why)");
}

// An old registry too long to be read whole is left as it is, not written
// back with only the part that was read.
TEST(HqKit, AnOldRegistryTooLongToReadWholeIsLeftAlone) {
  TempDir tmp;
  fs::path hq = app_made(tmp);
  // The table is complete and in the old layout, so length is all that can stop the move. The
  // filler is 64 << 20, or 67,108,864 dots, and the last line shows whether the end was cut off.
  const std::string text = "| Project | Path | Status | Team |\n|---|---|---|---|\n| Menu | /srv/menu | active | Web |\n\n" +
                           std::string(std::size_t{64} << 20, '.') + "\nThe last line.\n";
  write_file(hq / "Teams/REGISTRY.md", text);
  auto report = lay_out_hq_machinery(hq);
  // Leaving the registry alone is not a failure: the rest of the layout still succeeds.
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(std::ranges::find(report->replaced, "Teams/REGISTRY.md"), report->replaced.end());
  EXPECT_EQ(fs::file_size(hq / "Teams/REGISTRY.md"), text.size());
  EXPECT_TRUE(read_all(hq / "Teams/REGISTRY.md").ends_with("\nThe last line.\n"));
}

// The record of the HQs the program made keeps each one it is told of, and
// one that doesn't read is never written over with the newest alone.
TEST(HqKit, TheRecordOfHqsItMadeKeepsThemAll) {
  test::IsolatedHome home;
  const fs::path record = home.data / "app-made-hq.json";
  // Both folders are empty, with no manual or settings to recognise, so a yes below can come from
  // the record alone.
  fs::create_directories(home.tmp / "a");
  fs::create_directories(home.tmp / "b");
  remember_app_made_hq(home.tmp / "a");
  remember_app_made_hq(home.tmp / "b");
  EXPECT_TRUE(is_app_made_hq(home.tmp / "a"));
  EXPECT_TRUE(is_app_made_hq(home.tmp / "b"));
  // The closing brackets are missing, so this doesn't parse. Its bytes must survive, because
  // writing a new record would lose the two folders that can still be read in it.
  const std::string unreadable = "{\"folders\": [\"/srv/one\", \"/srv/two\"";
  write_file(record, unreadable);
  remember_app_made_hq(home.tmp / "a");
  EXPECT_EQ(read_all(record), unreadable);
}

}  // namespace
}  // namespace tamlix::hq
