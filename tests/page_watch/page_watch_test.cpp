/*
 * Drives the page watch by hand, with a fake window and drawer that record what it asks for.
 * Passes and replies are given made-up instants counted from one start time, so minutes of silence
 * are played through without waiting. A pass asks pages for a sign of life, replies or probe
 * callbacks answer it, and a later pass decides from the stored record whether to log, reload or
 * end a process. That record, the death counts and the route and draft for the next page are
 * process-wide, so they are reset around each fixture.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "page_watch/page_watch.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

namespace tamlix::page_watch {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A window and a drawer that write down what the watch asks of them; the
// main page's hand-back goes to the data folder.
struct FakeSides {
  // Held while the callbacks touch did, trouble or probes. It is not recursive, so code that holds
  // it must not call note().
  std::mutex lock;
  std::vector<std::string> did;
  std::map<std::uint32_t, std::string> trouble;
  std::vector<std::uint32_t> shown;
  std::vector<std::function<void()>> probes;
  // Declared before data: members are built in order, and the config folder must be looked up
  // after the home has been redirected.
  test::IsolatedHome home;
  fs::path data = made(*core::app_config_dir());
  test::FakeWindow window{[this](core::WindowPort& port) {
    // Only these two labels have a view here; tabs are known through the drawer ports below.
    port.view_exists = [](const std::string& label) { return label == "main" || label == "popup"; };
    port.run_script = [this](const std::string& label, const std::string& script) { note(label + " runs " + script); };
    port.reload = [this](const std::string& label) -> Result<void> {
      note("reload " + label);
      return {};
    };
    port.end_web_process = [this](const std::string& label) -> Result<void> {
      note("end " + label);
      return {};
    };
    // Nothing counts as shown by the window, which is what makes the popup a hidden one. Whether
    // the main page is on screen comes from the PassFacts instead.
    port.is_shown = [](const std::string&) { return false; };
    // The answer is kept, not given, so a probed page stays silent until a test calls the stored
    // function.
    port.probe = [this](const std::string& label, std::function<void()> answered) {
      note("probe " + label);
      // Taken only after note() has returned, because note() locks the same mutex.
      std::lock_guard hold(lock);
      probes.push_back(std::move(answered));
    };
  }};

  FakeSides() {
    reset_page_watch_state();
    // Tabs below 100 exist, and a tab is on screen when a test has put it in shown.
    install_page_watch_drawer({
        .shown_tab_ids = [this] { return shown; },
        .tab_is_shown = [this](std::uint32_t tab) { return std::find(shown.begin(), shown.end(), tab) != shown.end(); },
        .tab_exists = [](std::uint32_t tab) { return tab < 100; },
        .tab_trouble =
            [this](std::uint32_t tab) {
              std::lock_guard hold(lock);
              // A tab with no entry gets an empty one here, which reads as no trouble.
              return trouble[tab];
            },
        .set_tab_trouble =
            [this](std::uint32_t tab, std::string_view text) {
              std::lock_guard hold(lock);
              trouble[tab] = std::string(text);
            },
        .reload_tab =
            [this](std::uint32_t tab) -> Result<void> {
              note(fmt::format("reload tab {}", tab));
              return {};
            },
    });
  }
  static fs::path made(fs::path folder) {
    fs::create_directories(folder);
    return folder;
  }
  ~FakeSides() {
    // The ports hold callbacks into this object, so they are taken out before its members are
    // destroyed.
    remove_page_watch_ports();
    reset_page_watch_state();
  }
  void note(std::string what) {
    std::lock_guard hold(lock);
    did.push_back(std::move(what));
  }
  // What was asked since the last look, probes left out.
  std::vector<std::string> take() {
    std::lock_guard hold(lock);
    std::vector<std::string> out;
    // Probes go out on many passes and would drown the reloads and process ends the tests compare,
    // so both kinds are dropped: the main page's probe script and the window's probe call.
    for (auto& d : did)
      if (!d.starts_with("main runs window.__zorvPageProbe") && !d.starts_with("probe ")) out.push_back(d);
    did.clear();
    return out;
  }
};

const PassFacts kOnScreen{true, true, true, false, false};

// An answer: at once (with `blank` and a route) or from the next frame.
Reply at_once(bool blank = false, std::optional<std::string> route = std::nullopt) {
  // The first flag is what separates this from a frame answer. The watch treats the two
  // differently: an immediate answer carries the blank flag and the route, while a frame shows
  // that the page is drawing.
  return Reply{false, false, blank, std::move(route)};
}
Reply framed() { return Reply{true, false, false, std::nullopt}; }

TEST(PageWatch, ASilentPageIsLoggedReloadedThenItsProcessEnded) {
  FakeSides sides;
  const Instant t0 = Clock::now();
  auto at = [&](int s) { return t0 + seconds(s); };
  using V = std::vector<std::string>;
  // The first pass only asks; a page that never answered is let be for 60 s.
  page_watch_loop(kOnScreen, false, at(0));
  // At 30 s the page has not answered once, which is still inside its first 60 s, so nothing is
  // asked of the window.
  page_watch_loop(kOnScreen, false, at(30));
  EXPECT_EQ(sides.take(), V{}) << "a page never heard from is not silent in its first minute";
  page_watch_reply("main", at_once(false, "#/queue"), at(31));
  page_watch_reply("main", framed(), at(31));
  note_main_composer_text("half a\nmessage");
  // Then it stops answering.
  struct Step {
    int at;
    V asked;
  };
  // Each step builds on the state the earlier ones left, so their order and spacing matter. The
  // silence runs from the question at 70: 46 s at 116 is only diagnosed, and the reload comes at
  // 117. The reload starts a new count at 125, and 13 s later, at 138, the process is ended
  // instead of reloading a second time. At 150 nothing more is asked.
  const Step steps[] = {
      {70, {}},                    // asked
      {80, {}},                    // 10 s silent: diagnosed (logged)
      {85, {}},                    // deciding pass: 15 s is not enough
      {116, {}},                   // diagnosed again
      {117, {"reload main"}},      // 47 s without an answer
      {125, {}},                   // asked afresh
      {135, {}},                   // diagnosed
      {138, {"end main"}},         // still silent after the reload: its process goes
      {150, {}},                   //
  };
  for (const Step& s : steps) {
    page_watch_loop(kOnScreen, false, at(s.at));
    EXPECT_EQ(sides.take(), s.asked) << "at " << s.at;
  }
  // exchange reads the flag and clears it in one step, so one reload is reported to one reader.
  EXPECT_TRUE(main_reloaded().exchange(false));
  EXPECT_FALSE(main_reloaded().exchange(false)) << "read once";
  // The reloaded page comes back where it was.
  EXPECT_EQ(page_watch_take_route(sides.data), "#/queue");
  // With the words that stood in its composer.
  EXPECT_EQ(page_watch_take_draft(sides.data), "half a\nmessage");
  // Empties the noted composer words, so that they are not left standing after this test.
  note_main_composer_text("");
  const auto record = page_record("main");
  ASSERT_TRUE(record);
  // Ending the process is not counted as a reload: only the one at 117 is listed, and ended_last
  // tells that the harsher step came last.
  EXPECT_EQ(record->reloads.size(), 1u);
  EXPECT_TRUE(record->ended_last);
}

TEST(PageWatch, BlankAnswersReloadAndNoMoreThanThreeTimes) {
  FakeSides sides;
  const Instant t0 = Clock::now();
  auto at = [&](int s) { return t0 + seconds(s); };
  int reloads = 0;
  // Rounds start 40 s apart, from 0 to 200 s, so all six fall inside one 600 s window and the
  // limit is what stops the last three.
  for (int round = 0; round < 6; ++round) {
    const int base = round * 40;
    // An answer that is not blank sets the count back to 0, so each round counts its own two
    // blanks whether or not the round before ended in a reload.
    page_watch_reply("main", at_once(false), at(base));
    page_watch_reply("main", at_once(true), at(base));
    page_watch_reply("main", framed(), at(base));
    page_watch_reply("main", at_once(true), at(base + 1));
    EXPECT_EQ(page_record("main")->blank_count, 2u) << "a frame answer between leaves the count";
    page_watch_loop(kOnScreen, false, at(base + 2));
    // Adds 1 for each entry that is a reload of the main page, since the comparison yields a bool.
    for (const auto& d : sides.take()) reloads += d == "reload main";
  }
  EXPECT_EQ(reloads, 3) << "at most three reloads in 600 s";
  // One good answer is enough to clear the blanks left by the last round.
  page_watch_reply("main", at_once(false), at(300));
  EXPECT_EQ(page_record("main")->blank_count, 0u);
}

TEST(PageWatch, SleepForgivesAndAHiddenPopupIsNotProbed) {
  FakeSides sides;
  const Instant t0 = Clock::now();
  page_watch_reply("main", framed(), t0);
  page_watch_loop(kOnScreen, false, t0);
  // The second argument says the computer slept before this pass. Without it the question from t0
  // would look 100 s old; with it the question is counted afresh from t0 + 100 s.
  page_watch_loop(kOnScreen, true, t0 + seconds(100));
  EXPECT_FALSE(page_record("main")->silence_logged) << "after a sleep nothing counts from before it";
  EXPECT_EQ(page_record("main")->asked_at, t0 + seconds(100));
  // No record means the passes did not even ask it, as asking would have made one.
  EXPECT_FALSE(page_record("popup")) << "a hidden popup is left alone";
  // Off the screen nothing is reloaded, but the probe still goes.
  PassFacts away;
  away.main_shown = true;
  // Passes run every 5 s from 110 to 295 s with no answer at all, far beyond the 47 s that brought
  // a reload on screen.
  for (int s = 110; s < 300; s += 5) page_watch_loop(away, false, t0 + seconds(s));
  for (const auto& d : sides.take()) EXPECT_NE(d, "reload main");
  EXPECT_FALSE(page_record("main")->frame_wait_since) << "no frame is awaited from a page not drawn";
}

TEST(PageWatch, RepliesNotesAndTheHandBack) {
  FakeSides sides;
  const Instant t0 = Clock::now();
  page_watch_reply("main", framed(), t0);
  // The pass at 5 s asks, and the one at 15 s finds 10 s of silence and logs it.
  for (int s : {5, 15}) page_watch_loop(kOnScreen, false, t0 + seconds(s));
  ASSERT_TRUE(page_record("main")->silence_logged);
  // Empties the record, so that the check below sees only what the returning frame causes.
  sides.take();
  // An answer without a frame does not end the silence; the frame does, and the page relayers.
  page_watch_reply("main", at_once(false, "#/queue"), t0 + seconds(16));
  EXPECT_TRUE(page_record("main")->silence_logged);
  testing::internal::CaptureStderr();
  page_watch_reply("main", framed(), t0 + seconds(17));
  const std::string log = testing::internal::GetCapturedStderr();
  // Counted from the question at 5 s to the frame at 17 s, not from when the silence was logged.
  EXPECT_NE(log.find("page watch: main is back after 12 s; drawing its layers again"), std::string::npos) << log;
  EXPECT_EQ(sides.take(), std::vector<std::string>{"main runs " + std::string(kRelayerScript)});
  // The frame answer carried no route, so the one from the immediate answer at 16 s still stands.
  EXPECT_EQ(latest_main_route(), "#/queue");

  testing::internal::CaptureStderr();
  // Tab, newline, DEL and the two-byte control character U+0085 are dropped, which keeps a page's
  // note on one log line. What is left is cut to 300 characters: "abc" and 297 of the 400 x's.
  page_watch_note("popup", std::string("a\tb\nc\x7f") + "\xc2\x85" + std::string(400, 'x'));
  const std::string note = testing::internal::GetCapturedStderr();
  EXPECT_NE(note.find("page watch: popup: abc" + std::string(297, 'x') + "\n"), std::string::npos) << note;

  test::TempDir t;
  struct Case {
    std::string file, text, answer;
    bool stays;
  };
  // A route must begin with "#/", so "queue" and "#" answer nothing, yet their files are removed
  // all the same. An empty file also answers nothing but is left in place, which is why the second
  // read is skipped for it. A draft keeps its line breaks, the last one included.
  const Case cases[] = {
      {"route-after-relaunch.txt", "#/queue", "#/queue", false},
      {"route-after-relaunch.txt", "queue", "", false},
      {"route-after-relaunch.txt", "#", "", false},
      {"route-after-relaunch.txt", "", "", true},
      {"draft-after-relaunch.txt", "two\nlines\n", "two\nlines\n", false},
  };
  for (const Case& c : cases) {
    test::write_file(t.path() / c.file, c.text);
    // Both readers have the same signature, so one pointer serves for either kind of file.
    auto take = c.file.starts_with("route") ? page_watch_take_route : page_watch_take_draft;
    EXPECT_EQ(take(t.path()), c.answer) << c.text;
    EXPECT_EQ(fs::exists(t.path() / c.file), c.stays) << c.text;
    if (!c.stays) {
      EXPECT_EQ(take(t.path()), "") << "taken once";
    }
  }
  // A folder that is not there reads as nothing handed over, not as an error.
  EXPECT_EQ(page_watch_take_route(t.path() / "missing"), "");

  // What the writer leaves the readers take back unchanged, once.
  ASSERT_TRUE(write_relaunch_handback(t.path(), "#/tasks", "half a\nmessage"));
  EXPECT_EQ(page_watch_take_route(t.path()), "#/tasks");
  EXPECT_EQ(page_watch_take_draft(t.path()), "half a\nmessage");
  // The writer keeps the readers' rule: a route without "#/" and an empty draft leave no file
  // behind.
  ASSERT_TRUE(write_relaunch_handback(t.path(), "tasks", ""));
  EXPECT_FALSE(fs::exists(t.path() / "route-after-relaunch.txt"));
  EXPECT_FALSE(fs::exists(t.path() / "draft-after-relaunch.txt"));
  // The writer does not create the folder; it reports failure.
  EXPECT_FALSE(write_relaunch_handback(t.path() / "missing", "#/tasks", "x"));
}

TEST(PageWatch, AStuckTabIsMarkedAndComesBack) {
  FakeSides sides;
  sides.shown = {3};
  const Instant t0 = Clock::now();
  // The tab is asked at 0 s and has still not answered at 20 s, which is when the mark is
  // expected.
  for (int s : {0, 10, 20}) page_watch_loop(kOnScreen, false, t0 + seconds(s));
  EXPECT_EQ(sides.trouble[3], "stuck");
  // Its probe answers: the mark goes.
  std::vector<std::function<void()>> probes;
  {
    // The callbacks are moved out under the lock and called after it is released. Answering clears
    // the tab's mark through set_tab_trouble, which takes this same lock and would deadlock.
    std::lock_guard hold(sides.lock);
    probes.swap(sides.probes);
  }
  ASSERT_FALSE(probes.empty());
  // The last probe stored is the one for tab 3, as the cleared mark shows.
  probes.back()();
  EXPECT_EQ(sides.trouble[3], "");
  EXPECT_FALSE(tab_record(3)->asked_at);
  // A "died" mark stays when the probe answers.
  sides.trouble[3] = "died";
  // An answer takes away only "stuck"; a mark set because the process died needs the owner's
  // choice.
  tab_back_note(3, Clock::now());
  EXPECT_EQ(sides.trouble[3], "died");
  // A tab off screen forgets its silence.
  sides.shown = {};
  page_watch_loop(kOnScreen, false, t0 + seconds(30));
  EXPECT_FALSE(tab_record(3)->asked_at);
}

TEST(PageWatch, TheOwnersAnswersToTheBar) {
  FakeSides sides;
  struct Case {
    std::string trouble, asked;
  };
  // A stuck tab has a process that does not respond, so that process is ended; with the other
  // marks, or none, a plain reload is asked for.
  const Case cases[] = {{"stuck", "end browser-4"}, {"died", "reload tab 4"}, {"posted", "reload tab 4"}, {"", "reload tab 4"}};
  for (const Case& c : cases) {
    sides.trouble[4] = c.trouble;
    // Set again in every round, so that the check below proves recovery clears it each time.
    note_page_posted(4, true);
    ASSERT_TRUE(browser_tab_recover(4)) << c.trouble;
    EXPECT_EQ(sides.take(), std::vector<std::string>{c.asked}) << c.trouble;
    EXPECT_EQ(sides.trouble[4], "");
    EXPECT_FALSE(tab_record(4)->posted);
  }
  // The drawer knows no tab from 100 up, so this is refused before anything is asked of the
  // window.
  EXPECT_EQ(browser_tab_recover(500).error(), "that tab has no page");
  // After his answer the next death counts as the first.
  for (int i = 0; i < 2; ++i) (void)record_death("browser-4", Clock::now());
  ASSERT_TRUE(browser_tab_recover(4));
  // Without the recovery this would be the third death inside 300 s, the count at which a tab is
  // given up.
  EXPECT_EQ(record_death("browser-4", Clock::now()), 1u);
  sides.trouble[4] = "stuck";
  (void)tab_record(4);
  // Choosing to wait takes the mark away too, so the bar does not stay up.
  browser_tab_wait(4);
  EXPECT_EQ(sides.trouble[4], "");
}

TEST(PageWatch, DeathsCountForFiveMinutes) {
  const Instant t0 = Clock::now();
  // There is no FakeSides here to clear the deaths other tests recorded.
  reset_page_watch_state();
  EXPECT_EQ(record_death("main", t0), 1u);
  EXPECT_EQ(record_death("main", t0 + seconds(10)), 2u);
  EXPECT_EQ(record_death("main", t0 + seconds(20)), 3u);
  // The latest earlier death, at 20 s, is now exactly 300 s old and no longer counts, so the limit
  // itself is outside the window.
  EXPECT_EQ(record_death("main", t0 + seconds(320)), 1u) << "each death counts for 300 s";
  // Each label has its own count; the main page's deaths do not add to the popup's.
  EXPECT_EQ(record_death("popup", t0), 1u);
  forget_web_process_deaths("main");
  // Without the forgetting this would be 2, as the death at 320 s is one second old.
  EXPECT_EQ(record_death("main", t0 + seconds(321)), 1u);

  struct Verdict {
    std::size_t deaths;
    bool shown, posted;
    TabVerdict verdict;
  };
  // The death count is judged first: three deaths give the tab up whether it is shown or has
  // posted. Below that, a tab off screen waits, and a shown one is reloaded unless it has posted,
  // when the owner is asked, since a reload could send a form again.
  const Verdict verdicts[] = {{1, true, false, TabVerdict::Reload}, {2, false, false, TabVerdict::Later},
                              {1, true, true, TabVerdict::Ask},     {3, true, false, TabVerdict::GiveUp},
                              {3, false, true, TabVerdict::GiveUp}};
  for (const Verdict& v : verdicts) EXPECT_EQ(tab_verdict(v.deaths, v.shown, v.posted), v.verdict) << v.deaths;
  // The first two carry no delay; from the third on it grows from 30 s and stops at 300 s, so a
  // count as high as 40 waits no longer than 12 does.
  EXPECT_EQ(reload_delay(2), std::nullopt);
  EXPECT_EQ(reload_delay(3), seconds(30));
  EXPECT_EQ(reload_delay(4), seconds(60));
  EXPECT_EQ(reload_delay(12), seconds(300));
  EXPECT_EQ(reload_delay(40), seconds(300));
}

TEST(PageWatch, ADeadWebProcess) {
  FakeSides sides;
  sides.shown = {1};
  web_process_died("main", "tamlix-ui://localhost/index.html");
  EXPECT_EQ(sides.take(), std::vector<std::string>{"reload main"});
  // The reload after a death raises the same flag as one decided by a pass.
  EXPECT_TRUE(main_reloaded().exchange(false));

  // A tab on screen is reloaded; one away waits to be shown; one that keeps dying is left.
  web_process_died("browser-1", "https://a.example/x");
  EXPECT_EQ(sides.take(), std::vector<std::string>{"reload tab 1"});
  web_process_died("browser-2", "https://b.example/");
  // Tab 2 is not in shown, so its death is only remembered, for take_came_back to report once.
  EXPECT_EQ(sides.take(), std::vector<std::string>{});
  EXPECT_TRUE(take_came_back(2).died_away);
  EXPECT_FALSE(take_came_back(2).died_away) << "read and cleared";
  // The next death is tab 1's second within 300 s. As it has posted, it is marked "posted" and not
  // reloaded; the third death gives it up as "died".
  note_page_posted(1, true);
  web_process_died("browser-1", "https://a.example/x");
  EXPECT_EQ(sides.trouble[1], "posted");
  web_process_died("browser-1", "https://a.example/x");
  EXPECT_EQ(sides.trouble[1], "died");
  EXPECT_EQ(sides.take(), std::vector<std::string>{});
  // Three deaths stand against the label here, so without this the next one would count as the
  // fourth.
  forget_tab(1);
  EXPECT_FALSE(tab_record(1));
  EXPECT_EQ(record_death("browser-1", Clock::now()), 1u) << "a closed tab's deaths go with it";
}

}  // namespace
}  // namespace tamlix::page_watch
