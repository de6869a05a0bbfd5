/*
 * Checks the watch kept on an app page's load: the words and the verdict drawn from a load's
 * record, and what is done when a load stalls, finishes or is overtaken. Records are shared by the
 * whole process and keyed by label, so a test clears them with reset_app_loads first. A load
 * starts with begin_app_load, and the number it returns goes to load_diagnosis, which works to its
 * end before returning. Its actions and its stderr lines can therefore be read straight after the
 * call.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "page_watch/app_load.hpp"
#include "support/test_support.hpp"

namespace tamlix::page_watch {
namespace {

using std::chrono::milliseconds;

TEST(AppLoad, WordsForWhereALoadStands) {
  struct Case {
    bool began;
    std::uint32_t asked, answered;
    std::string last, details;
  };
  const Case cases[] = {
      {false, 0, 0, "", "its load never began and it asked for nothing (the page engine never ran it); began false, asked 0, answered 0, last -"},
      {true, 0, 0, "", "its load began but it asked for nothing; began true, asked 0, answered 0, last -"},
      {true, 3, 2, "/app.js", "Tamlix has not answered all it asked; began true, asked 3, answered 2, last /app.js"},
      {true, 2, 2, "/a.css", "every file it asked for was answered, and it still did not finish; began true, asked 2, answered 2, last /a.css"},
  };
  for (const Case& c : cases) {
    LoadRecord r;
    r.began = c.began;
    r.asked = c.asked;
    r.answered = c.answered;
    r.last = c.last;
    EXPECT_EQ(load_details(r), c.details);
  }
  EXPECT_EQ(load_verdict(0, true), 0);
  EXPECT_EQ(load_verdict(1, false), 1);
  // The flag matters at a count of 1, where it lifts the verdict from 1 to 2; at 5 the verdict is
  // 2 even without it.
  EXPECT_EQ(load_verdict(1, true), 2);
  EXPECT_EQ(load_verdict(5, false), 2);

  reset_app_loads();
  (void)begin_app_load("appview-x");
  // The name is cut after 80 characters, 70 + 10. The two-byte letter that follows goes whole, so
  // no half character is left in the log.
  note_app_request("appview-x", std::string(70, 'a') + std::string(10, 'b') + "\xc3\xa9tail");
  EXPECT_EQ(app_load_record("appview-x")->last, std::string(70, 'a') + std::string(10, 'b'));
  note_app_answer("appview-x");
  EXPECT_EQ(app_load_record("appview-x")->answered, 1u);
  note_app_request("nobody", "/x");
  EXPECT_FALSE(app_load_record("nobody")) << "a page without a watched load has no record";
}

// Actions that write down what the watch did.
struct Acted {
  std::mutex lock;
  std::vector<std::string> did;
  // The callbacks hold a pointer to this object, so it must outlive each watch that is given them.
  AppLoadActions actions() {
    AppLoadActions a;
    a.page_exists = [](const std::string&) { return true; };
    a.make_anew = [this](const std::string& id) { note("anew " + id); };
    a.give_up = [this](const std::string& id) { note("stuck " + id); };
    a.close_window = [this](const std::string& label) { note("close " + label); };
    return a;
  }
  void note(std::string s) {
    std::lock_guard hold(lock);
    did.push_back(std::move(s));
  }
};

TEST(AppLoad, AStalledViewIsMadeAnewThenGivenUp) {
  reset_app_loads();
  Acted acted;
  // Looks come 20 ms apart, so the whole stall lasts well under a second and the log below says
  // "after 0 s".
  const milliseconds every{20};
  testing::internal::CaptureStderr();
  load_diagnosis("appview-notes", begin_app_load("appview-notes"), acted.actions(), every);
  // Made anew, it stalls again within two minutes: given up at its second look.
  load_diagnosis("appview-notes", begin_app_load("appview-notes"), acted.actions(), every);
  const std::string log = testing::internal::GetCapturedStderr();
  // Both of these get the id without its "appview-" prefix; close_window further down gets the
  // whole label.
  EXPECT_EQ(acted.did, (std::vector<std::string>{"anew notes", "stuck notes"}));
  EXPECT_NE(log.find("app load: appview-notes has not loaded after 0 s (its load never began and it asked for "
                     "nothing (the page engine never ran it); began false, asked 0, answered 0, last -); "
                     "resuming frozen app pages"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("leaving it: the page engine loads no app page now"), std::string::npos) << log;

  // A background page is closed, never reported; a finished load ends its watch in silence.
  load_diagnosis("vappbg-notes", begin_app_load("vappbg-notes"), acted.actions(), every);
  EXPECT_EQ(acted.did.back(), "close vappbg-notes");
  const std::uint64_t done = begin_app_load("appview-done");
  // The finish is noted before the watch starts, so its first look already finds the load done.
  note_app_load_finished("appview-done");
  testing::internal::CaptureStderr();
  load_diagnosis("appview-done", done, acted.actions(), every);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(acted.did.size(), 3u);
  // A newer load of the label ends the old one's watch.
  const std::uint64_t old = begin_app_load("appview-new");
  (void)begin_app_load("appview-new");
  // The old number no longer matches the label's current load, so the count stays at three: anew,
  // stuck, close.
  load_diagnosis("appview-new", old, acted.actions(), every);
  EXPECT_EQ(acted.did.size(), 3u);
}

}  // namespace
}  // namespace tamlix::page_watch
