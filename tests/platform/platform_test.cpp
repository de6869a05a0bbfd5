/*
 * Tests the parts that lean on the desktop: sound, opening links, holding off sleep, finding
 * resources, page PDFs and texting. Where a part starts another program, a small shell script
 * under that program's name is put on a private PATH and writes its arguments to a file, which the
 * test then reads. Where a part needs a bus or a window, the tests pin the error given without
 * one.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/keep_awake.hpp"
#include "platform/messages.hpp"
#include "platform/opener.hpp"
#include "core/window_port.hpp"
#include "platform/page_pdf.hpp"
#include "platform/resources.hpp"
#include "platform/sound.hpp"
#include "support/test_support.hpp"

using namespace tamlix::platform;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::read_all;
using tamlix::test::write_all;

namespace {

// A stand-in program on a private PATH that records its arguments.
void fake_program(const TempDir& t, const std::string& name, const std::string& body) {
  std::filesystem::create_directories(t / "bin");
  write_all(t / ("bin/" + name), "#!/bin/sh\n" + body + "\n");
  // Without the execute bit the script could not be started from the PATH.
  chmod((t / ("bin/" + name)).c_str(), 0755);
}

std::string wait_for_file(const std::filesystem::path& p) {
  // Players run in the background, so poll for up to 100 times 20 ms, 2 seconds. The shell creates
  // the file before echo fills it, hence the wait for content and not mere existence. If nothing
  // comes, the result is empty.
  for (int i = 0; i < 100 && read_all(p).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return read_all(p);
}

}  // namespace

TEST(PlatformSound, PrefersPaplayThenAplayAndSaysWhenThereIsNone) {
  TempDir t;
  std::filesystem::create_directories(t / "bin");
  // Only the private folder is searched, so a player installed on the machine can't be picked up.
  ScopedEnv path("PATH", (t / "bin").string());
  EXPECT_EQ(play_sound_file(t / "x.wav").error(), "no sound player was found (paplay or aplay)");
  fake_program(t, "aplay", "echo \"$@\" > '" + (t / "aplay.txt").string() + "'");
  ASSERT_TRUE(play_sound_file(t / "x.wav"));
  EXPECT_EQ(wait_for_file(t / "aplay.txt"), "--quiet " + (t / "x.wav").string() + "\n");
  // aplay is still there, so this shows preference and not just availability.
  fake_program(t, "paplay", "echo \"$@\" > '" + (t / "paplay.txt").string() + "'");
  EXPECT_EQ(sound_player(), (t / "bin/paplay").string());
  ASSERT_TRUE(play_sound_file(t / "y.wav"));
  EXPECT_EQ(wait_for_file(t / "paplay.txt"), (t / "y.wav").string() + "\n");
}

TEST(PlatformSound, TheRingPlayerLeadsItsOwnGroupAtTheVolumeAsked) {
  TempDir t;
  std::filesystem::create_directories(t / "bin");
  ScopedEnv path("PATH", (t / "bin").string());
  EXPECT_EQ(start_ring_player(t / "ring.wav", 0.55).error(),
            "paplay could not start: there is no paplay on the search path (pulseaudio-utils)");
  // exec puts sleep in the shell's own process, so the pid stays valid and alive for the group
  // check. The full path is needed because the PATH holds only the private folder.
  fake_program(t, "paplay", "echo \"$@\" > '" + (t / "ring.txt").string() + "'\nexec /bin/sleep 30");
  auto pid = start_ring_player(t / "ring.wav", 0.55);
  ASSERT_TRUE(pid) << pid.error();
  // 0.55 of paplay's full volume 65536 is 36044.8, rounded to 36045.
  EXPECT_EQ(wait_for_file(t / "ring.txt"), "--volume=36045 " + (t / "ring.wav").string() + "\n");
  // Being its own group leader lets a kill of the negative pid end the player and its children
  // without hitting the test.
  EXPECT_EQ(::getpgid(*pid), *pid) << "the player leads a group of its own";
  ::kill(-*pid, SIGKILL);
  int status = 0;
  // Collect the killed child so that it doesn't linger as a zombie.
  EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_EQ(paplay_volume(1.0), 65536);
  EXPECT_EQ(paplay_volume(0.7), 45875);
  // Volumes below zero are held at silence.
  EXPECT_EQ(paplay_volume(-1), 0);
}

TEST(PlatformOpener, HandsTheTargetToXdgOpenAndReportsItsFailure) {
  TempDir t;
  fake_program(t, "xdg-open",
               "echo \"$1\" > '" + (t / "opened.txt").string() + "'\n"
               "case \"$1\" in *nohandler*) echo 'no method available for opening' >&2; exit 3;; esac");
  ScopedEnv path("PATH", (t / "bin").string() + ":/usr/bin:/bin");
  auto opened = open_with_default_app("https://example.invalid/a");
  ASSERT_TRUE(opened) << opened.error();
  // Read without polling: the opener must have waited for xdg-open to end, as it needs the exit
  // status.
  EXPECT_EQ(read_all(t / "opened.txt"), "https://example.invalid/a\n");
  ASSERT_TRUE(open_with_default_app("-rf"));
  EXPECT_EQ(read_all(t / "opened.txt"), "./-rf\n") << "a target that looks like an option stays a target";
  auto r = open_with_default_app("/tmp/nohandler.xyz");
  ASSERT_FALSE(r);
  // What the opener printed goes to the log; the owner reads one sentence.
  EXPECT_EQ(r.error(), "Tamlix couldn't open /tmp/nohandler.xyz with its default app");
  // Now each target fails, to show that a web address gets a sentence about the browser and not
  // about a default app.
  fake_program(t, "xdg-open", "echo 'xdg-open: no method available for opening '\"$1\" >&2; exit 3");
  auto web = open_with_default_app("https://example.invalid/b");
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error(), "Tamlix couldn't open your browser for https://example.invalid/b");
}

TEST(PlatformKeepAwake, WithoutASystemBusTheHoldIsRefused) {
  // No socket exists at this path, so the connection fails even where the machine has a system
  // bus.
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", std::string("unix:path=/nonexistent/tamlix-test-bus"));
  auto hold = hold_idle_sleep("Tamlix", "Tamlix: Dovrin is working");
  ASSERT_FALSE(hold);
  EXPECT_TRUE(hold.error().starts_with("no system bus: ")) << hold.error();
  IdleSleepHold empty;
  release_idle_sleep(empty);  // an empty hold is left alone
  // -1 marks a hold that owns no descriptor.
  EXPECT_EQ(empty.fd, -1);
}

TEST(PlatformResources, TheFolderBesideTheProgram) {
  TempDir t;
  std::filesystem::create_directories(t / "bin");
  // With neither folder present there is no answer, rather than a path that doesn't exist.
  EXPECT_FALSE(resource_dir_beside(t / "bin/tamlix"));
  std::filesystem::create_directories(t / "share/tamlix");
  EXPECT_EQ(resource_dir_beside(t / "bin/tamlix").value(), std::filesystem::canonical(t / "share/tamlix"));
  std::filesystem::create_directories(t / "bin/resources");
  // share/tamlix still exists, so the resources folder beside the program takes precedence.
  EXPECT_EQ(resource_dir_beside(t / "bin/tamlix").value(), std::filesystem::canonical(t / "bin/resources"));
}

namespace tamlix::platform {
namespace {

TEST(PagePdf, HeightsPdfsAndNoWindow) {
  struct Case {
    std::string_view answer;
    int height;
  };
  // Heights are rounded up and kept within 300 to 30000: "2604.2" gives 2605, "12" gives 300 and
  // "1e9" gives 30000. Answers that are not numbers fall back to 900.
  const Case cases[] = {{"1200", 1200}, {"12", 300}, {"99999", 30000}, {"2604.2", 2605},
                        {"tall", 900},  {"", 900},    {"NaN", 900},     {"1e9", 30000}};
  for (const Case& c : cases) EXPECT_EQ(render_height(c.answer), c.height) << c.answer;
  EXPECT_EQ(checked_pdf("%PDF-1.4 ...").value(), "%PDF-1.4 ...");
  // The leading bytes decide, so an HTML page is not passed on as a PDF.
  for (std::string bytes : {"%PD", "PDF-1.4", "<html>"})
    EXPECT_EQ(checked_pdf(bytes).error(), "the page did not render as a PDF") << bytes;
  EXPECT_EQ(tamlix::core::render_page_pdf("/tmp/page.html").error(), "there is no window in this run");
}

TEST(Messages, NoTextingOnThisSystem) {
  EXPECT_EQ(text_outbox_dir("/home/owner"), std::filesystem::path("/home/owner/Pictures/Tamlix Outbox"));
  auto sent = messages_send("/home/owner", "iMessage", "+15550100", "hello", std::nullopt);
  ASSERT_FALSE(sent);
  // The refusal is an ordinary error that a caller can show, with the same arguments a real send
  // would take.
  EXPECT_EQ(sent.error(), "texting isn't available here");
}

}  // namespace
}  // namespace tamlix::platform
