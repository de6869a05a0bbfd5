/*
 * Checks how a question about the running build is recognised and answered. The small parts come
 * first: the message test, comparing commits, time labels and the marker read out of a program
 * file. The BuildAnswer fixture then sets up an HQ folder, an app file and a set of facts, and the
 * tests change one of these at a time and read the whole answer. What decides the answer is
 * whether the app file still has the modification time recorded at launch; the marker and HQ's
 * install record name the commits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "reflexes/build_reflex.hpp"
#include "support/test_support.hpp"

namespace tamlix::reflexes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The word "build" alone is not enough: "build the site" is an order and must not be taken for a
// question about the version.
TEST(BuildReflex, WhichMessagesAreBuildQuestions) {
  struct Case {
    const char* message;
    bool question;
  } cases[] = {
      {"What's the latest version?", false},  // "what new build"
      {"what version are you on?", true},
      {"Dovrin, did the new build take yet?", true},
      {"what build build", true},
      {"r u updated rn", true},
      {"which version is this", true},
      {"what's your build", true},
      {"hey, are you running the newest version of the app", true},
      {"build the site", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(build_question(c.message), c.question) << c.message;
}

TEST(BuildReflex, CommitsAndTimes) {
  // Commits match when one begins with the other, without regard to case, but at least seven
  // characters are needed: 433c28 has six and is refused although it fits.
  EXPECT_TRUE(same_commit("433C285", "433c285376"));
  EXPECT_FALSE(same_commit("433c28", "433c285376"));
  EXPECT_TRUE(same_commit("433c285376aa", "433c285376bb")) << "at most ten characters are compared";
  EXPECT_FALSE(same_commit("433c285", "433c286376"));
  EXPECT_EQ(short_commit("433c285376"), "433c285");
  EXPECT_EQ(short_commit("abc"), "abc");
  test::ScopedEnv tz{"TZ", "UTC"};
  // tzset makes the C library take up the new TZ; a zone it read earlier could otherwise still be
  // in use.
  tzset();
  EXPECT_EQ(local_time_label(1772658300), "Mar 4, 9:05 PM");  // 2026-03-04 21:05 UTC
  // On the twelve-hour clock hour 0 is shown as 12 AM and hour 12 as 12 PM, so neither may come
  // out as 0.
  EXPECT_EQ(local_time_label(1772582400), "Mar 4, 12:00 AM");
  EXPECT_EQ(local_time_label(1772625600), "Mar 4, 12:00 PM");
}

TEST(BuildReflex, TheMarkerInAProgramFile) {
  test::TempDir dir;
  const std::string filler(60, 'z');
  // The explicit lengths keep the NUL bytes, which would otherwise end the string. The first
  // literal is split after \x7f because the E of ELF is a hex digit and would be read as part of
  // the escape.
  std::string bytes = std::string("\x7f" "ELF\0\xff", 6) + "tamlix-build=;" + "tamlix-build=" + filler + ";" +
                      "tamlix-build=ab-c;" + std::string("\0\0", 2) + "tamlix-build=433c285376;tail";
  test::write_all(dir / "app", bytes);
  EXPECT_EQ(app_build_marker(dir / "app"), "433c285376") << "the invalid markers before it are skipped";
  // The marker has no closing semicolon, so reaching the end of the file gives no commit instead
  // of the text read so far.
  test::write_all(dir / "none", "tamlix-build=" + filler);
  EXPECT_EQ(app_build_marker(dir / "none"), std::nullopt);
  EXPECT_EQ(app_build_marker(dir / "missing"), std::nullopt);
  EXPECT_TRUE(running_build().commit.size() >= 7) << "this program carries its own marker";
}

// The facts describe a program started from the app file on disk. Tests change facts or the files
// before calling answer(), which reads both afresh.
struct BuildAnswer : ::testing::Test {
  test::TempDir dir;
  fs::path hq = dir / "hq";
  fs::path app = dir / "Tamlix.app" / "tamlix";
  BuildFacts facts;
  void SetUp() override {
    fs::create_directories(hq);
    // The file names a different commit than the running one. The same-app test still passes,
    // because an unchanged modification time settles the matter before any commit is compared.
    test::write_file(app, "tamlix-build=1111111aaa;");
    facts.running = {"1.4.2", "433c285376", 0};
    // The time has to be read after the file is written, or the app would look replaced from the
    // start.
    facts.launch = LaunchRecord{app, file_modified_time(app)};
  }
  std::string answer(std::string_view message = "what build are you on") {
    auto got = build_reflex(hq, message, facts);
    return got ? got->text : "none";
  }
  // Makes the app look replaced without touching its contents: UTIME_OMIT leaves the access time
  // alone, and the modification time moves away from the one recorded at launch.
  void touch_later() {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1900000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, app.c_str(), times, 0), 0);
  }
};

TEST_F(BuildAnswer, TheSameAppOnDisk) {
  EXPECT_EQ(answer("build the site"), "none");
  const std::string described = "Tamlix 1.4.2, commit 433c285, built " +
                                local_time_label(std::chrono::floor<std::chrono::seconds>(*facts.launch->modified).count());
  EXPECT_EQ(answer(), "you're on the newest build installed: " + described +
                          ". it's the same app that's on disk, so there's nothing to restart for.");
  // The first line of the record counts, and its carriage return must not get into the answer. The
  // word after the commit appears in brackets.
  test::write_file(hq / "Log/Builds/INSTALLED", "tamlix 9999999abc nightly\r\nignored\n");
  facts.update_offer = "1.5.0";
  EXPECT_EQ(answer(), "you're on the newest build installed: " + described +
                          ". it's the same app that's on disk, so there's nothing to restart for."
                          "\nHQ's install record names commit 9999999 (nightly), which isn't this one."
                          "\nthe update feed offers 1.5.0; Settings → Updates installs it.");
  // The same commit in capitals and shortened to seven characters is no disagreement, so the line
  // about the record goes away.
  test::write_file(hq / "Log/Builds/INSTALLED", "tamlix 433C285 \n");
  facts.update_offer.reset();
  EXPECT_EQ(answer().find("install record"), std::string::npos) << "the same commit";
  test::write_file(hq / "Log/Builds/INSTALLED", "tamlix 99g9999abc\n");
  EXPECT_EQ(answer().find("install record"), std::string::npos) << "not hexadecimal: no commit";

  facts.launch->path = dir / "build" / "tamlix";
  test::write_file(facts.launch->path, "");
  // The launch time must follow the new path, or the answer would be that the app was replaced.
  facts.launch->modified = file_modified_time(facts.launch->path);
  EXPECT_NE(answer().find(" (this copy runs from a build folder, not an installed app)."), std::string::npos);
}

TEST_F(BuildAnswer, ReplacedMissingOrUnreadable) {
  facts.running.commit_time = 1772658300;
  touch_later();
  const std::string got = answer("did the new build take");
  EXPECT_TRUE(got.starts_with("not yet. the app on disk was replaced after i started, so i'm still running the build "
                              "from before.\nrunning: Tamlix 1.4.2, commit 433c285 (committed "))
      << got;
  // The commit comes from the marker in the file and the time from touch_later.
  EXPECT_NE(got.find("\ninstalled: commit 1111111, built " + local_time_label(1900000000) +
                     ".\nquit and reopen Tamlix to switch."),
            std::string::npos)
      << got;
  // Without a marker the install record has to name the commit. Writing the file resets its
  // modification time, so it is moved again. The record's commit equals the running one, which
  // makes this a rebuild, and with the record gone too it is just "a different build".
  test::write_all(app, "no marker");
  touch_later();
  test::write_file(hq / "Log/Builds/INSTALLED", "tamlix 433c285\n");
  EXPECT_NE(answer().find("installed: the same commit, 433c285, rebuilt, built"), std::string::npos);
  fs::remove(hq / "Log/Builds/INSTALLED");
  EXPECT_NE(answer().find("installed: a different build, built"), std::string::npos);

  fs::remove(app);
  EXPECT_TRUE(answer().starts_with("i'm running Tamlix 1.4.2, commit 433c285 (committed "));
  EXPECT_NE(answer().find(". there's no app at " + app.string() + " right now: a new build may be going in. ask again in a minute."),
            std::string::npos);

  // With no launch time there is nothing to compare the file with. This comes before the check for
  // a missing app, since the file is still gone here and the answer does not mention it.
  facts.launch->modified.reset();
  facts.update_offer = "2.0.0";
  EXPECT_EQ(answer("are you updated"),
            "i'm running Tamlix 1.4.2, commit 433c285 (committed " + local_time_label(1772658300) +
                "). i couldn't read my own app file, so i can't say whether another build is installed."
                "\nthe update feed offers 2.0.0; Settings → Updates installs it.");
}

}  // namespace
}  // namespace tamlix::reflexes
