/*
 * Follows first-time setup from its saved record to a working HQ folder, then the choice of disk
 * and the check on HQ scripts. setup_begin creates the record, setup_record_step and
 * setup_record_hello settle steps in it, and setup_finish closes it; the tests show that recording
 * before setup_begin is refused. set_up_hq_folder classifies a folder, seeds or repairs it, saves
 * it as the HQ root and settles step S4 in an open record. Refusals leave the disk as it was, and
 * their exact sentences are compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "hq/hq_place.hpp"
#include "hq/kit.hpp"
#include "hq/hq_setup.hpp"
#include "hq/seed.hpp"
#include "hq/setup_record.hpp"
#include "support/test_support.hpp"
#include "timers/routines.hpp"

namespace tamlix::hq {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using test::read_all;
using test::TempDir;
using test::write_file;

// The home folder is created but the data folder is not, so tests begin as on a first start.
struct Folders {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = tmp / "home/.local/share/com.tamlix.app";
  Folders() { fs::create_directories(home); }
};

TEST(SetupRecord, StepsSettleInOrderAndAChangedFolderReopensWhatHungOnIt) {
  Folders f;
  auto none = setup_step_topics(f.data).value();
  EXPECT_FALSE(none.exists);
  EXPECT_EQ(none.next, "S0");
  EXPECT_EQ(setup_record_step(f.data, "S1", "done", std::nullopt).error(),
            "no setup record yet (setup_begin first); nothing written");

  auto begun = setup_begin(f.data, false).value();
  EXPECT_TRUE(begun.exists);
  EXPECT_EQ(begun.next, "S1");
  EXPECT_EQ(begun.steps.at("S0").status, "done");

  struct Bad {
    std::string step, status;
    Json result;
    std::string sentence;
  };
  // The fourth row is refused because a result must be an object. The last row has a valid hqRoot
  // beside an unknown key, and the whole result is turned down instead of the known part being
  // kept.
  for (const auto& c : std::vector<Bad>{
           {"S9", "done", nullptr, "unknown setup step S9; nothing written"},
           {"S4", "done", nullptr, "step S4 is the app's to record, not the page's; nothing written"},
           {"S1", "finished", nullptr, "unknown status finished; nothing written"},
           {"S1", "done", Json::array(), "a step's result is an object; nothing written"},
           {"S1", "done", Json{{"hqRoot", "/a"}, {"colour", "red"}}, "step S1 does not take colour; nothing written"},
       })
    EXPECT_EQ(setup_record_step(f.data, c.step, c.status, c.result).error(), c.sentence) << c.step;

  ASSERT_TRUE(setup_record_step(f.data, "S1", "done", Json{{"hqRoot", "/srv/hq"}, {"detected", "empty"}}));
  ASSERT_TRUE(setup_record_step(f.data, "S1a", "done", Json{{"markersFound", Json::array()}}));
  // Recording the same hqRoot again leaves S1a done, even though detected is missing this time.
  // Changing /srv/hq to /srv/other puts S1a back to pending, because what was found belonged to
  // the old folder; next still names S4, so a pending S1a does not hold it back.
  auto view = setup_record_step(f.data, "S1", "done", Json{{"hqRoot", "/srv/hq"}}).value();
  EXPECT_EQ(view.steps.at("S1a").status, "done");  // the same folder reopens nothing
  view = setup_record_step(f.data, "S1", "done", Json{{"hqRoot", "/srv/other"}}).value();
  EXPECT_EQ(view.steps.at("S1a").status, "pending");
  EXPECT_EQ(view.hq_root, "/srv/other");
  EXPECT_EQ(view.next, "S4");

  // A quit and a new start resume from the file; a rerun makes every step pending.
  auto again = setup_begin(f.data, false).value();
  EXPECT_EQ(again.next, "S4");
  // S0 is done again straight away, while S1 returns to pending but keeps its result, so the
  // folder chosen earlier is still there to offer.
  auto rerun = setup_begin(f.data, true).value();
  EXPECT_EQ(rerun.steps.at("S1").status, "pending");
  EXPECT_EQ(rerun.steps.at("S0").status, "done");
  EXPECT_EQ(rerun.steps.at("S1").result["hqRoot"], "/srv/other");
  EXPECT_EQ(nlohmann::json::parse(read_all(f.data / "setup.json"))["schema"], 1);
}

TEST(SetupRecord, HelloAttemptsAreKeptOnceEachAndAPassSettlesTheBrain) {
  Folders f;
  ASSERT_TRUE(setup_begin(f.data, false));
  TrustVerdict failed{"viviro", false, RoundTrip{7, false, "viviro", "error"}};
  // The same verdict is recorded twice and must count as one attempt. The later pass with a
  // different round trip is added beside it, giving two, and turns S5 from failed to done.
  ASSERT_TRUE(setup_record_hello(f.data, failed));
  auto view = setup_record_hello(f.data, failed).value();
  EXPECT_EQ(view.steps.at("S5").status, "failed");
  EXPECT_EQ(view.steps.at("S5").result["attempts"].size(), 1u);
  view = setup_record_hello(f.data, TrustVerdict{"viviro", true, RoundTrip{8, true, "viviro", "ok"}}).value();
  EXPECT_EQ(view.steps.at("S5").status, "done");
  EXPECT_EQ(view.steps.at("S5").result["attempts"].size(), 2u);
  EXPECT_EQ(view.provider, "viviro");
}

TEST(SetupRecord, TheWalkthroughOpensUntilFinishedButNotForSomeoneWhoUsedTheProgram) {
  Folders f;
  EXPECT_TRUE(opens_on_launch(f.data).value().opens_on_launch);
  write_file(f.data / "transcript.jsonl", "{}\n");
  EXPECT_FALSE(opens_on_launch(f.data).value().opens_on_launch);  // used before, no open record
  ASSERT_TRUE(setup_begin(f.data, false));
  EXPECT_TRUE(opens_on_launch(f.data).value().opens_on_launch);  // begun and not finished

  int reviews = 0;
  // setup_finish takes this as a callback, and the counter shows how often it is run. A second
  // finish succeeds without calling it, so a time the owner changed since would not be set back to
  // 09:00.
  auto review = [&](const fs::path& data) {
    ++reviews;
    return timers::keep_app_routine_time(data, timers::built_in_app, "review", {"09:00", "daily"});
  };
  auto state = setup_finish(f.data, f.home, review).value();
  EXPECT_FALSE(state.opens_on_launch);
  ASSERT_TRUE(state.done);
  EXPECT_EQ(read_all(f.data / "routines.json"), "{\n  \"review\": {\n    \"at\": \"09:00\",\n    \"days\": \"daily\"\n  }\n}");
  // The finish that turned it on says so, for the page to tell him.
  EXPECT_EQ(state.morning_review, "09:00");
  EXPECT_TRUE(setup_step_topics(f.data).value().completed);
  auto again = setup_finish(f.data, f.home, review);
  ASSERT_TRUE(again);
  EXPECT_EQ(reviews, 1);  // only the first finish turns the review on
  EXPECT_FALSE(again->morning_review);

  // A settings file that cannot be parsed makes the finish fail, and its bytes must survive:
  // writing defaults over it would lose what the owner had.
  write_file(f.data / "settings.json", "{broken");
  EXPECT_FALSE(setup_finish(f.data, f.home, review));
  EXPECT_EQ(read_all(f.data / "settings.json"), "{broken");
}

TEST(HqFolder, ClassifyingFolders) {
  Folders f;
  fs::path base = f.home;
  // Files that macOS puts into folders by itself do not count as content, so this folder is still
  // empty. The carriage return is part of the second file's real name.
  write_file(base / "clutter/.DS_Store", "");
  write_file(base / "clutter/Icon\r", "");
  write_file(base / "foreign/notes.txt", "x");
  write_file(base / "partial/VIVIRO.md", "# Dovrin HQ\n");
  write_file(base / "afile", "x");
  fs::create_directories(base / "real");
  // A link to a folder is reported as not-a-folder, so it is judged as a link and not by what it
  // points to.
  fs::create_directory_symlink(base / "real", base / "link");
  struct Case {
    std::string text, detected;
  };
  for (const auto& c : std::vector<Case>{{"  ~/clutter ", "empty"},
                                         {"~/foreign", "foreign"},
                                         {"~/partial", "partial"},
                                         {"~/afile", "not-a-folder"},
                                         {"~/link", "not-a-folder"},
                                         {"~/nothing", "missing"}}) {
    auto check = classify_hq_folder(c.text, f.home);
    ASSERT_TRUE(check) << c.text;
    EXPECT_EQ(check->detected, c.detected) << c.text;
  }
  auto partial = classify_hq_folder("~/partial", f.home).value();
  EXPECT_EQ(partial.path, (base / "partial").string());
  EXPECT_TRUE(partial.markers.manual);
  EXPECT_EQ(partial.missing_core.size(), 16u);
  EXPECT_EQ(partial.plan.size(), 17u);
  EXPECT_EQ(classify_hq_folder("Tamlix", f.home).error(), "use a full path, like ~/Tamlix");
  EXPECT_EQ(classify_hq_folder("  ", f.home).error(), "give it a folder");
  // A folder with other things in it gets a Tamlix folder inside it, while one that counts as
  // empty is used as it is.
  EXPECT_EQ(picked_hq_root((base / "foreign").string(), f.home), (base / "foreign/Tamlix").string());
  EXPECT_EQ(picked_hq_root((base / "clutter").string(), f.home), (base / "clutter").string());
}

TEST(HqFolder, SeedingAnEmptyFolderThenRepairingAPartOfOne) {
  Folders f;
  fs::path hq = f.home / "Tamlix";
  auto out = set_up_hq_folder("~/Tamlix", f.home, f.data).value();
  EXPECT_EQ(out.mode, "create");
  EXPECT_TRUE(out.hq_root_saved);
  EXPECT_TRUE(out.failed.empty());
  EXPECT_TRUE(out.left_alone.empty());
  // The count is a lower bound, and the first item, ".", is the HQ folder itself.
  ASSERT_GE(out.created.size(), 18u);
  EXPECT_EQ(out.created[0].path, ".");
  EXPECT_EQ(read_all(hq / "QUEUE.md"), seed_text("QUEUE.md"));
  EXPECT_EQ(core::load_settings(f.data, f.home).hq_root, hq.string());
  EXPECT_EQ(read_all(hq / "STATUS.json"), std::string(kStatusSeed));
  // Seeding gives a full HQ only when the kit carries dispatch.sh; without that script the same
  // folder is classed as partial.
  EXPECT_EQ(classify_hq_folder("~/Tamlix", f.home).value().detected, kit_script_text("dispatch.sh") ? "hq" : "partial");

  // An owner's own manual and a broken link where a seed file goes are left alone.
  fs::path part = f.home / "Part";
  write_file(part / "VIVIRO.md", "# Dovrin HQ\nmine\n");
  // The link points at nothing, so a plain existence test would call README.md missing. It has to
  // be listed as left alone, and nothing may be written through it.
  fs::create_symlink(part / "gone", part / "README.md");
  // The record must be open before the repair for S4 to appear in it. The page may not record S4,
  // as shown above, so set_up_hq_folder does it.
  ASSERT_TRUE(setup_begin(f.data, false));
  auto repair = set_up_hq_folder((part).string(), f.home, f.data).value();
  EXPECT_EQ(repair.mode, "repair");
  EXPECT_EQ(read_all(part / "VIVIRO.md"), "# Dovrin HQ\nmine\n");
  EXPECT_TRUE(fs::is_symlink(part / "README.md"));
  auto alone = repair.left_alone;
  EXPECT_NE(std::ranges::find(alone, std::string("README.md"), &SeedItem::path), alone.end());
  // Looks for temporary seed files left behind at the top level of the folder.
  for (const auto& e : fs::directory_iterator(part)) EXPECT_FALSE(e.path().filename().string().starts_with(".zorv-seed"));
  auto record = setup_step_topics(f.data).value();
  EXPECT_EQ(record.steps.at("S4").status, "done");
  EXPECT_EQ(record.steps.at("S4").result["mode"], "repair");

  write_file(f.home / "busy/x.txt", "x");
  EXPECT_EQ(set_up_hq_folder("~/busy", f.home, f.data).error(),
            "this folder has other things in it. I only set up in an empty folder or an existing HQ, so nothing of "
            "yours gets touched. nothing written");
  EXPECT_EQ(set_up_hq_folder("~/no/such", f.home, f.data).error(),
            (f.home / "no").string() + " doesn't exist. nothing written");
  EXPECT_FALSE(fs::exists(f.home / "no"));
}

TEST(HqPlace, DisksFromTheMountTable) {
  // Mount tables write a space in a path as the octal escape \040, which is 32 in decimal, so
  // My\040Disk has to be read as "My Disk" or the path would not exist.
  auto mounts = parse_mount_table(
      "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/owner/My\\040Disk vfat rw 0 0\n"
      "server:/x /mnt/share nfs rw 0 0\nproc /proc proc rw 0 0\n");
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[1].point, "/media/owner/My Disk");
  EXPECT_TRUE(is_removable_mount_point(mounts[1].point));
  EXPECT_FALSE(is_removable_mount_point("/"));
  EXPECT_TRUE(is_local_disk_type("vfat"));
  EXPECT_FALSE(is_local_disk_type("nfs"));
  EXPECT_FALSE(is_local_disk_type("proc"));

  TempDir tmp;
  // Nothing mounted under the removable folders here: this computer alone.
  auto places = hq_volume_info_from(tmp.path(), mounts);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].label, "this computer");
  EXPECT_TRUE(places[0].system && places[0].suggested);
  EXPECT_EQ(places[0].hq_path, (tmp / "Tamlix").string());
  // The free space is that of the real disk under the test, so low is checked against the limit
  // and not against a fixed answer.
  EXPECT_EQ(places[0].low, places[0].free < kLowFreeBytes);
  EXPECT_GT(places[0].total, 0u);
}

TEST(HqPlace, AScriptThatLostItsExecuteBitIsNotRun) {
  TempDir tmp;
  write_file(tmp / ".viviro/scripts/merge-run.sh", "#!/bin/sh\n");
  ::chmod((tmp / ".viviro/scripts/merge-run.sh").c_str(), 0644);
  // The file is there, but mode 0644 has no execute bit, and the answer is the same sentence as
  // for a missing script. With 0755 the full path comes back.
  EXPECT_EQ(hq_script_to_run(tmp.path(), "merge-run.sh").error(),
            "HQ has no merge-run.sh to run (or it isn't executable)");
  ::chmod((tmp / ".viviro/scripts/merge-run.sh").c_str(), 0755);
  EXPECT_EQ(hq_script_to_run(tmp.path(), "merge-run.sh").value(), (tmp / ".viviro/scripts/merge-run.sh").string());
}

}  // namespace
}  // namespace tamlix::hq
