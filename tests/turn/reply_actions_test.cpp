/*
 * Runs whole replies through carry_out_reply_actions and checks what becomes of the JSON between
 * the dovrin-actions tags: the notes added to the filed text, and the effects on disk, in the
 * recorded events and in the run's links. Most tests build an ActionTurn, set its words or askers,
 * and call carry with a reply and an outcome. Pages handed to the opener land in g_opened, a
 * global that the fixture clears when it is built. An asker left empty means the permission gate,
 * so tests that expect a question put in a lambda that records it and answers. One turn is often
 * carried several times, so later checks in a test build on files left by earlier ones.
 */
#include <gtest/gtest.h>

#include "calendar/calendar.hpp"
#include "calendar/time_words.hpp"
#include "core/data_dir.hpp"
#include "tests/app_runtime/calendar_app_fixture.hpp"
#include "support/eds_calendar.hpp"
#include "support/keyring_session.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/browser_state.hpp"
#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "packages/package_fixtures.hpp"
#include "core/text.hpp"
#include "core/records_apps.hpp"
#include "core/web_url.hpp"
#include "turn/kit_hq.hpp"
#include "support/test_support.hpp"
#include "turn/reply_actions.hpp"
#include "submission/held.hpp"
#include "turn/events_heard.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;

// The opener is a plain function with no object to keep state in, so the addresses it gets are
// kept here. Tests that carry more than one page clear it between steps.
std::vector<std::string> g_opened;
// Reports success without starting a browser, so a note about a page that didn't open comes from
// the checks before the opener and not from the opener itself.
Result<void> fake_open(const std::string& address) {
  g_opened.push_back(address);
  return {};
}


// An HQ with the kit but without its drainer, so that no queue tick starts;
// without its manual the program does not put the drainer back.
struct ActionTurn {
  // HOME and XDG_DATA_HOME both point into the temporary folder, so the app data read and written
  // by these tests stays under it, for example in xdg/com.tamlix.app. The members are built before
  // this body runs, so hq is already a path inside tmp.
  ActionTurn() : home_env("HOME", tmp.path().string()), data_env("XDG_DATA_HOME", (tmp / "xdg").string()) {
    fs::create_directories(hq);
    test_events::lay_out_kit_hq(hq);
    fs::remove(hq / ".viviro/scripts/queue-drain.sh");
    fs::remove(hq / "VIVIRO.md");
    meta.run_id = "r1";
    // The list outlives each test in the process, so pages opened by an earlier test would
    // otherwise be counted here.
    g_opened.clear();
  }
  // Carries out one reply as if its turn had just ended. The defaults describe an ordinary turn
  // that went well, with no report and no run folder. The fixture's meta is handed in and filled,
  // which is why tests look at meta.links after the call.
  CarriedOut carry(const std::string& reply, bool report = false, Outcome outcome = Outcome::ok,
                   std::optional<fs::path> report_file = std::nullopt, std::optional<fs::path> run_folder = std::nullopt) {
    // The askers and the owner's words are read from the fixture at each call, so a test may
    // change them between two carries on the same turn.
    return carry_out_reply_actions(guard,
                                   ReplyActionsTurn{hq, outcome, report, std::nullopt, tmp.path(), report_file, run_folder, ask,
                                                    said, ask_ticket, ask_calendar},
                                   reply, meta, &fake_open);
  }
  // The note quotes the full path of the script, which differs with each temporary folder, so the
  // expected text has to be built from hq.
  std::string no_drainer() const {
    return fmt::format("the drainer was not started ({} is missing or not executable); its timer picks the row up",
                       (hq / ".viviro/scripts/queue-drain.sh").string());
  }
  // Keep this member first. The environment values and hq are made from its path, and members are
  // built in the order they are declared. It is also destroyed last, after the two environment
  // guards.
  test::TempDir tmp;
  test::ScopedEnv home_env;
  test::ScopedEnv data_env;
  fs::path hq = tmp / "HQ";
  core::RunMeta meta;
  std::atomic<bool> busy{true};
  // The 3 is the turn's id. The card tests look for it in GateQuestion::turn_id to prove that a
  // question belongs to this turn. The initializer uses busy, so busy has to stay declared above
  // it.
  TurnGuard guard{busy, 3, false, core::Brain::viviro, Speed::conversation};
  submission::SendAsker ask;  // empty: the permission gate
  std::string said;
  account::TicketAsker ask_ticket;  // empty: the permission gate
  GateAsker ask_calendar;           // empty: the permission gate
};

// The JSON goes between the tags as it is, with no parsing or escaping, so a test can also send
// values of the wrong type.
std::string actions_block(const std::string& json) { return "<dovrin-actions>" + json + "</dovrin-actions>"; }

// One block with four kinds of action shows the order of the notes: the app's note follows the
// reply directly, then the calendar's, then the queue's. The opened page adds no note, since
// nothing went wrong with it.
TEST(ReplyActions, EachActionEndsInANoteAndThePageOpens) {
  ActionTurn t;
  test_events::EventsHeard heard;
  auto done = t.carry("On it. " + actions_block(R"({"queue":["Fix the  login page",{"request":"Ship the newsletter","project":"site"},5,"a","b"],)"
                                        R"("browse":" https://example.com/x ","open_app":" Notes ","calendar":{"op":"create"}})"));
  // The double space in the first request is folded to one. The entry 5 is not a request and is
  // passed over without a word, and an entry may be plain text or an object with a request and a
  // project.
  std::string queued = "queued \"Fix the login page\"; queued \"Ship the newsletter\"; queued \"a\"; " + t.no_drainer();
  std::string streamed = "\n\n(the calendar didn't change: the Calendar app isn't installed)\n\n(" + queued + ".)";
  EXPECT_EQ(done.filed.text,
            "On it.\n\n(that app didn't open: notes isn't installed.)" + streamed);
  // The pieces are joined before they are compared, so the check does not depend on how the notes
  // were split into events.
  std::string deltas;
  for (auto& d : heard.named("dovrin://turn-delta")) deltas += d["text"].get<std::string>();
  EXPECT_EQ(deltas, streamed);  // the app note is kept with the reply, not streamed
  // The address was written with a space on either side, and the opener gets it trimmed.
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.com/x"});
  // These two are ASSERTs because the next line dereferences the optional and reads element 0.
  ASSERT_TRUE(t.meta.links);
  ASSERT_EQ(t.meta.links->size(), 1u);
  EXPECT_EQ((*t.meta.links)[0].target, "https://example.com/x");
  std::string queue = read_all(t.hq / "QUEUE.md");
  EXPECT_NE(queue.find("- [ ] Fix the login page  <!-- status:queued"), std::string::npos) << queue;
  // The project given in the object form ends up in the row of that request.
  EXPECT_NE(queue.find("project:site"), std::string::npos) << queue;
  // The last entry of the list, b, gets no row, just as it is absent from the note above.
  EXPECT_EQ(queue.find("- [ ] b  <!--"), std::string::npos);

  // A reply that is nothing but a block would be filed empty, so it reads "noted." instead. The
  // request is already in QUEUE.md from the first carry, and the note says so.
  auto again = t.carry(actions_block(R"({"queue":"Fix the login page"})"));
  EXPECT_EQ(again.filed.text, "noted.\n\n(\"Fix the login page\" was already in the queue.)");
  // A number and an object with empty text name no request between them. That differs from asking
  // for nothing, so it gets a note of its own.
  EXPECT_EQ(t.carry(actions_block(R"({"queue":[1,{"text":""}]})")).filed.text,
            "noted.\n\n(nothing was queued: the queue line named no request.)");
}

// The run folder's opens.txt lists addresses, one to a line. With no browse in the block, the
// first line is the page shown and the second is left alone.
TEST(ReplyActions, APageTheRunAskedToOpenIsShownWhenHerBlockNamesNone) {
  ActionTurn t;
  const fs::path run = t.tmp / "run";
  write_file(run / "opens.txt", "/home/her/HQ/chart.html\nhttps://example.com/a\n");
  write_file(run / "opens.txt.live", "");
  t.carry("Here it is.", false, Outcome::ok, std::nullopt, run);
  EXPECT_EQ(g_opened, std::vector<std::string>{"file:///home/her/HQ/chart.html"});
  // The marker beside the list is removed while the turn is carried out. It must not outlast the
  // turn.
  EXPECT_FALSE(fs::exists(run / "opens.txt.live"));
  ASSERT_TRUE(t.meta.links);
  EXPECT_EQ((*t.meta.links)[0].target, "/home/her/HQ/chart.html");

  // Her block's own page comes first; a failed turn opens nothing it recorded.
  g_opened.clear();
  t.carry("Here. " + actions_block(R"({"browse":"https://example.com/b"})"), false, Outcome::ok, std::nullopt, run);
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.com/b"});
  g_opened.clear();
  t.carry("It broke.", false, Outcome::died, std::nullopt, run);
  EXPECT_TRUE(g_opened.empty());
}

// The 1400 filler letters give the page bulk, so two pages made here differ in their body words
// alone. "Coming soon" in that place is then the reason one page is held back while the other
// opens.
std::string page_html(std::string_view body) {
  return fmt::format("<html><head><title>T</title></head><body><h1>Roman concrete</h1><p>{}</p>{}</body></html>", body,
                     std::string(1400, 'w'));
}

// Follows one page from missing to unfinished to finished, on a turn whose words asked for a page.
// The steps share the same HQ, so each one changes the files left by the step before.
TEST(ReplyActions, ThePageHerTurnWroteOpensOnceItIsFinished) {
  ActionTurn t;
  // The start time is set before any page is written, so the pages below count as work of this run
  // and not as older files.
  t.meta.started_at = core::unix_now_secs();
  t.said = "make me a page about roman concrete";
  // Nothing written on a page turn: no page, no note.
  EXPECT_EQ(t.carry("Here it is.").filed.text, "Here it is.");
  EXPECT_TRUE(g_opened.empty());
  // An unfinished page is named in a note after everything else.
  write_file(t.hq / "docs/roman-concrete/roman-concrete.html", page_html("Coming soon"));
  // The reason quotes the phrase in lower case though the page has "Coming soon", so the letter
  // case in the page does not matter.
  EXPECT_EQ(t.carry("Here it is.").filed.text, "Here it is.\n\n(the visual didn't open: it still says \"coming soon\".)");
  EXPECT_TRUE(g_opened.empty());
  // Finished, it opens at its file address.
  write_file(t.hq / "docs/roman-concrete/roman-concrete.html", page_html("Pozzolana and lime."));
  EXPECT_EQ(t.carry("Here it is.").filed.text, "Here it is.");
  EXPECT_EQ(g_opened, std::vector<std::string>{*core::file_url_of(t.hq / "docs/roman-concrete/roman-concrete.html")});
  // A page she opened herself that is unfinished is stopped with its reason;
  // the page turn's finished page opens instead.
  g_opened.clear();
  // A title with no heading and no text is the least a page can be. It is stopped as only a start,
  // a different reason from the one for leftover wording.
  write_file(t.hq / "docs/draft/draft.html", "<html><title>x</title></html>");
  const std::string draft = *core::file_url_of(t.hq / "docs/draft/draft.html");
  const std::string text = t.carry("Done. " + actions_block(fmt::format(R"({{"browse":"{}"}})", draft))).filed.text;
  // The note says "that visual" for a page named in the block, where the page found by the turn
  // itself was called "the visual".
  EXPECT_EQ(text, "Done.\n\n(that visual didn't open: it is only a start.)");
  EXPECT_EQ(g_opened, std::vector<std::string>{*core::file_url_of(t.hq / "docs/roman-concrete/roman-concrete.html")});
  // When he asked for no page, an unfinished page gets no note.
  g_opened.clear();
  t.said = "thanks";
  // With the finished page gone, the unfinished draft is what remains. Since the words are now
  // "thanks", the draft is not worth a note.
  fs::remove(t.hq / "docs/roman-concrete/roman-concrete.html");
  EXPECT_EQ(t.carry("ok.").filed.text, "ok.");
}

TEST(ReplyActions, ALocalPageWaitsForADrawerTabInsteadOfTheDesktop) {
  // No main window in this run: a local page is never handed to the desktop's opener.
  const auto opened = open_page_in_drawer("file:///tmp/roman-concrete.html");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the main window is not open");
}

// Addresses are compared by meaning and not letter by letter. Example.com and example.com are the
// same host, so the first entry counts as open and the second is chosen. Port 443 is the default
// for https, so writing it out does not make a new page. When nothing is left, or nothing was
// recorded, the result is nullopt.
TEST(ReplyActions, TheFirstRecordedPageNotAlreadyInATabIsTheOneShown) {
  EXPECT_EQ(first_new_page_open({"https://Example.com/a", "https://example.com/b"}, {"https://example.com/a"}),
            "https://example.com/b");
  EXPECT_EQ(first_new_page_open({"https://example.com/a"}, {"https://example.com:443/a"}), std::nullopt);
  EXPECT_EQ(first_new_page_open({}, {}), std::nullopt);
}

// The small demo app, installed from a file with developer mode on.
void install_demo(const fs::path& data, const fs::path& home) {
  // A failed ASSERT in a helper returns from the helper alone. Callers therefore wrap the call in
  // ASSERT_NO_FATAL_FAILURE, or they would go on without the app.
  ASSERT_TRUE(apps::write_developer_mode(data, true));
  // The package is built as bytes and read back through read_package_bytes, so install_package
  // gets what the reader accepted and not a structure put together by hand.
  auto pkg = packages::read_package_bytes(test::make_package(test::minimal_manifest(), test::minimal_content(),
                                                             test::test_seed(3)));
  ASSERT_TRUE(pkg) << pkg.error();
  ASSERT_TRUE(apps::install_package(data, home, *pkg, "file", {}));
}

// The name " DEMO " finds the app demo, so spaces around it and letter case are ignored. Both
// carries end in a note, and the wording tells which step stopped the launch.
TEST(ReplyActions, HerOpenAppGoesThroughTheAppsOneDoor) {
  ActionTurn t;
  const auto data = core::app_config_dir();
  ASSERT_TRUE(data) << data.error();
  ASSERT_NO_FATAL_FAILURE(install_demo(*data, t.tmp.path()));
  // Installed and sound, it still needs the main window to be shown in.
  EXPECT_EQ(t.carry(actions_block(R"({"open_app":" DEMO "})")).filed.text,
            "noted.\n\n(that app didn't open: the main window is not open.)");
  // A file changed since the install fails the launch check before any window is asked.
  write_file(*data / "apps" / "demo" / "1" / "app" / "index.html", "<p>changed</p>");
  const std::string changed = t.carry(actions_block(R"({"open_app":"demo"})")).filed.text;
  EXPECT_NE(changed.find("(that app didn't open: "), std::string::npos) << changed;
  EXPECT_NE(changed.find("was changed after it was installed"), std::string::npos) << changed;
  // An app that didn't open leaves no link on the run.
  EXPECT_FALSE(t.meta.links);
}

// Asks for two apps in one list, one as an object with notes and one as a bare name. Each gets its
// own note: the demo fails its checks, and nosuch is not installed.
TEST(ReplyActions, HerSubmitAppThatFailsItsChecksAsksNothingAndOpensItsSheet) {
  ActionTurn t;
  const auto data = core::app_config_dir();
  ASSERT_TRUE(data) << data.error();
  ASSERT_NO_FATAL_FAILURE(install_demo(*data, t.tmp.path()));
  int asked = 0;
  // This asker would allow the send. A count of zero at the end therefore means that the question
  // was never put, and not that it was put and refused.
  t.ask = [&](guards::GateQuestion) {
    ++asked;
    return guards::GateOutcome::allowed;
  };
  test_events::EventsHeard heard;
  const std::string said =
      t.carry("I've sent both. " + actions_block(R"({"submit_app":[{"app":"demo","notes":"new levels"},"nosuch"]})")).filed.text;
  // Packed with the store's packer and checked: its placeholder icon stops it before any card.
  EXPECT_NE(said.find("(Demo 1.0.0 (build 1) didn't pass App Store's checks, so nothing was sent: icon: "), std::string::npos)
      << said;
  EXPECT_NE(said.find("its Submit sheet is open on screen (and on your phone's Not sent card) with what to fix"), std::string::npos) << said;
  EXPECT_NE(said.find("(nothing was sent to App Store: no app called nosuch is installed"), std::string::npos) << said;
  EXPECT_EQ(asked, 0);
  // Her claim of a send gets the note that says what happened.
  EXPECT_TRUE(said.ends_with("\n\n(Nothing was sent this time: the line above is what happened, not her words above it.)"))
      << said;
  // One sheet for two requests: the app that isn't installed has nothing to show. The notes from
  // the block travel with the event, so they need not be typed again.
  const auto sheets = heard.named("dovrin://submit-open-sheet");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]["id"], "demo");
  EXPECT_EQ(sheets[0]["notes"], "new levels");
  EXPECT_FALSE(heard.named("dovrin://submissions-changed").empty());
  EXPECT_EQ(submission::held_count(), 0u);  // the check's package went with it
  // The stop is also written to disk, with its reason and a preset that names the app, so it does
  // not depend on someone having heard the event.
  const std::string stopped = read_all(*data / "apps/submit-stopped.json");
  EXPECT_NE(stopped.find("\"why\":\"didn't pass App Store's checks: icon: "), std::string::npos) << stopped;
  EXPECT_NE(stopped.find("\"preset\":{\"id\":\"demo\""), std::string::npos) << stopped;

  // A genre for an app that isn't a game is refused before anything is packed.
  const std::string genre = t.carry(actions_block(R"({"submit_app":{"app":"demo","genre":"puzzle"}})")).filed.text;
  EXPECT_NE(genre.find("(nothing was sent to App Store: only a game has a genre)"), std::string::npos) << genre;
}

// The owner's own words are quoted on the card beside her ticket, so the one who decides can
// compare the two. Refusing leaves a note that the ticket was not sent.
TEST(ReplyActions, HerSupportTicketIsPutToTheOwnerOnTheTurnsCard) {
  ActionTurn t;
  std::vector<guards::GateQuestion> asked;
  t.said = "my export keeps failing";
  // Keeps the question for the checks below and refuses it. The length of the wait does not matter
  // here, so that parameter has no name.
  t.ask_ticket = [&](guards::GateQuestion q, std::chrono::seconds) {
    asked.push_back(std::move(q));
    return guards::GateOutcome::not_allowed;
  };
  const std::string text =
      t.carry("I've written it up. " + actions_block(R"({"support_ticket":{"subject":"Export","message":"It stops.","email":"ana@example.com"}})"))
          .filed.text;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].turn_id, 3u);
  EXPECT_NE(asked[0].detail.find("(Said to Dovrin: “my export keeps failing”)"), std::string::npos) << asked[0].detail;
  // The detail begins with the ticket's id, so everything up to the first space is the id. The
  // note must name the same one, which ties the card to what the owner reads afterwards.
  const std::string id = asked[0].detail.substr(0, asked[0].detail.find(' '));
  EXPECT_TRUE(text.ends_with("\n\n(support ticket " + id + " was not sent: you didn't allow it)")) << text;
}

TEST(ReplyActions, HerBugReportWaitsForTheOwnersAllowOnTheTurnsCard) {
  ActionTurn t;
  std::vector<guards::GateQuestion> asked;
  t.said = "the export broke again";
  // Returning not_allowed here takes the path on which nothing is filed, so the test needs no
  // server to answer.
  t.ask_ticket = [&](guards::GateQuestion q, std::chrono::seconds) {
    asked.push_back(std::move(q));
    return guards::GateOutcome::not_allowed;
  };
  const std::string text = t.carry("Filed. " + actions_block(R"({"report_bug":"Export stops at 40%"})")).filed.text;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].tool, "report_bug");
  EXPECT_EQ(asked[0].turn_id, 3u);
  // Her text comes first and the owner's words follow under a heading of their own, so the two are
  // not mixed up on the card.
  EXPECT_NE(asked[0].detail.find("Export stops at 40%\n\nTheir words: the export broke again"), std::string::npos)
      << asked[0].detail;
  EXPECT_TRUE(text.ends_with("\n\n(no bug report was filed: you didn't allow it (not allowed))")) << text;
  EXPECT_EQ(t.carry(actions_block(R"({"report_bug":"  "})")).filed.text, "noted.\n\n(no bug report was filed: it said nothing)");
  // Still one question after two carries: a report of nothing but spaces is turned down before the
  // card is shown.
  EXPECT_EQ(asked.size(), 1u);
}

// Goes through adding, moving and deleting one event, each first refused or found faulty and then
// allowed. The order matters, because the move and the delete need the event that the allowed add
// leaves behind.
TEST(ReplyActions, HerCalendarChangesWaitForHisAllowAndSayWhatHappened) {
  ActionTurn t;
  // With UTC as the local zone, a day is 86400 seconds long with no clock change, and the hours in
  // the expected texts are the same on each machine.
  test::ScopedEnv tz{"TZ", "UTC"};
  const fs::path data = core::app_config_dir().value();
  // Sends one calendar value and returns the last note without its parentheses. For
  // "Sure.\n\n(no)" the note opens at 5 and the text is 11 long, so it takes 11 - 5 - 4 = 2
  // characters from position 8, which gives "no". Without a note the whole text comes back.
  const auto said = [&](const std::string& member) {
    const std::string text = t.carry("Sure. " + actions_block(R"({"calendar":)" + member + "}")).filed.text;
    const auto open = text.rfind("\n\n(");
    return open == std::string::npos ? text : text.substr(open + 3, text.size() - open - 4);
  };
  // Ten days ahead, so the event is inside the window she finds events in.
  const std::int64_t day = calendar::local_day_start(core::unix_now_secs()).start + 10 * 86400;
  // Takes seconds from the start of the chosen day, so 15 * 3600 is 3 PM. Index 10 is the place
  // just after a date such as 2026-10-07, where the block's format has a T.
  const auto at = [&](std::int64_t secs) {
    std::string text = calendar::local_datetime_text(day + secs);
    text[10] = 'T';
    return text;
  };
  // The expected ranges come from the program's own formatter, since the date changes with the day
  // the test runs. The second is the following day from 9:00 to 9:30.
  const std::string first = calendar::event_time_range(day + 15 * 3600, day + 16 * 3600, false);
  const std::string second = calendar::event_time_range(day + 86400 + 9 * 3600, day + 86400 + 9 * 3600 + 1800, false);
  // Fixes the wording of one range by hand, because the other checks would agree with the
  // formatter whatever it wrote.
  EXPECT_TRUE(first.ends_with(", 3 PM – 4 PM")) << first;
  // No end is given on purpose. The event is then expected to last an hour, as first does.
  const std::string create = R"({"title":"Dentist","start":")" + at(15 * 3600) + R"(","location":"Main St"})";
  EXPECT_EQ(said(create), "the calendar didn't change: the Calendar app isn't installed");

  test::install_calendar_app(data);
  std::vector<guards::GateQuestion> asked;
  guards::GateOutcome answer = guards::GateOutcome::not_allowed;
  // The answer is captured by reference, so setting it between two calls decides what the next
  // card returns. The wait is checked as well, because calendar questions have a length of their
  // own.
  t.ask_calendar = [&](guards::GateQuestion q, std::chrono::seconds wait) {
    EXPECT_EQ(wait, guards::gate_wait_calendar);
    asked.push_back(std::move(q));
    return answer;
  };
  struct Case {
    std::string member;
    std::string said;
    std::size_t asked;
  };
  // The first seven requests are faulty and must be turned down without a card. The last is sound,
  // reaches the card and is refused there. Its question is what the checks after the loop read.
  for (const Case& c : {
           Case{R"({"title":"x"})", "the calendar didn't change: a start time like 2026-10-06T15:00", 0},
           Case{R"({"title":"x","start":"2026-10-07T15:00","end":"soon"})", "the calendar didn't change: an end time", 0},
           Case{R"({"title":"  ","start":"2026-10-07T15:00"})", "a new event needs a title", 0},
           Case{R"({"title":"x","start":"2026-10-07T15:00","end":"2026-10-07T14:00"})",
                "the calendar didn't change: an event ends after it starts", 0},
           Case{R"({"op":"move","start":"2026-10-07T15:00","end":"2026-10-07T16:00"})",
                "the calendar didn't change: which event (its id)", 0},
           Case{R"({"op":"delete","id":"nope"})", "that event isn't on your calendars any more", 0},
           Case{R"({"op":"rename"})", "“rename” isn't something the calendar does", 0},
           Case{create, "you said no, so “Dentist” isn't on your calendar", 1},
       }) {
    // Cleared for each case, so the size afterwards is the number of cards this one request
    // caused.
    asked.clear();
    EXPECT_EQ(said(c.member), c.said) << c.member;
    EXPECT_EQ(asked.size(), c.asked) << c.member;
  }
  // Neither a faulty request nor a refused one creates the store file.
  EXPECT_FALSE(fs::exists(calendar::calendar_store_path(data)));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].tool, "calendar");
  EXPECT_EQ(asked[0].turn_id, 3u);
  EXPECT_EQ(asked[0].action, "add to your calendar");
  EXPECT_EQ(asked[0].detail,
            "Dovrin wants to change your calendar. Nothing changes without your Allow.\n" + first);

  // Allowed: added for an hour when no end is given, then moved and deleted by its short id.
  answer = guards::GateOutcome::allowed;
  EXPECT_EQ(said(create), "added “Dentist” to Calendar, " + first);
  const auto events = calendar::calendar_events(data, day, day + 2 * 86400).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].location, "Main St");
  // The short id is what the block carries, so the move and the delete below prove that it is
  // enough to find the event again.
  const std::string short_id = calendar::event_short_id(events[0].id);
  answer = guards::GateOutcome::not_allowed;
  const std::string move = R"({"op":"move","id":")" + short_id + R"(","start":")" + at(86400 + 9 * 3600) + R"(","end":")" +
                           at(86400 + 9 * 3600 + 1800) + R"("})";
  EXPECT_EQ(said(move), "you said no, so “Dentist” stays where it was");
  // A move shows both the old and the new time, so the owner can see what is being given up.
  EXPECT_EQ(asked.back().detail, "Dovrin wants to change your calendar. Nothing changes without your Allow.\n"
                                 "from " + first + "\nto " + second);
  answer = guards::GateOutcome::allowed;
  EXPECT_EQ(said(move), "moved “Dentist” to " + second);
  // Reads the event back from the store, since the note alone would not prove that the move was
  // saved: 86400 + 9 * 3600 is 9 AM on the next day.
  EXPECT_EQ(calendar::find_calendar_event(data, short_id, day)->start, day + 86400 + 9 * 3600);
  answer = guards::GateOutcome::not_allowed;
  EXPECT_EQ(said(R"({"op":"delete","id":")" + short_id + R"("})"), "you said no, so “Dentist” is still on your calendar");
  answer = guards::GateOutcome::allowed;
  EXPECT_EQ(said(R"({"op":"delete","id":")" + short_id + R"("})"), "deleted “Dentist” from your calendar");
  EXPECT_TRUE(calendar::calendar_events(data, day, day + 2 * 86400)->empty());
}

// Runs inside the private session the test after it makes: the event she
// adds, once he allows it, is in the desktop's calendar as Evolution reads it.
TEST(ReplyActionsDesktopCalendar, DISABLED_HerEventLandsInTheDesktopsCalendar) {
  ActionTurn t;
  test::ScopedEnv tz{"TZ", "UTC"};
  const fs::path data = core::app_config_dir().value();
  test::install_calendar_app(data);
  // Allows whatever is asked, as this test is about where the event goes and not about the
  // question.
  t.ask_calendar = [](guards::GateQuestion, std::chrono::seconds) { return guards::GateOutcome::allowed; };
  const std::int64_t day = calendar::local_day_start(core::unix_now_secs()).start + 3 * 86400;
  std::string start = calendar::local_datetime_text(day + 15 * 3600);
  start[10] = 'T';
  const std::string text =
      t.carry("Sure. " + actions_block(R"({"calendar":{"title":"Dentist","start":")" + start + R"("}})")).filed.text;
  // The note names Personal here, where the test above had Calendar: in this session the event
  // goes to a calendar of the desktop.
  EXPECT_NE(text.find("added “Dentist” to Personal, "), std::string::npos) << text;
  const auto personal = test::eds_calendar("events Personal");
  const auto* dentist = test::item_with(personal, "summary", "Dentist");
  ASSERT_TRUE(dentist) << personal;
  EXPECT_EQ((*dentist)["start"], day + 15 * 3600);
  // No end was sent, so the hour's default must also reach the desktop's copy: 16 * 3600 - 15 *
  // 3600 is 3600 seconds.
  EXPECT_EQ((*dentist)["end"], day + 16 * 3600);
  // The event has one home. Once it is in the desktop's calendar, no second copy may appear in the
  // program's own store.
  EXPECT_FALSE(fs::exists(calendar::calendar_store_path(data)));
}

TEST(ReplyActionsDesktopCalendar, OnAPrivateBus) {
  // GoogleTest leaves tests named DISABLED_ out of a normal run, because the one above would
  // otherwise work on whatever session it found. It is picked by this filter and run inside the
  // private session.
  test::run_in_private_session("ReplyActionsDesktopCalendar.DISABLED_*", "", 1);
}

// Her request is shorter than the failed row and in lower case, yet it is matched to that row. The
// row goes back to queued in its own full words, and the note uses hers.
TEST(ReplyActions, AStuckRequestIsQueuedAgain) {
  ActionTurn t;
  write_file(t.hq / "QUEUE.md",
             fmt::format("# Queue\n\n- [ ] Ship the store page and tell me  <!-- status:failed added:{} kind:request -->\n",
                         core::utc_stamp(core::unix_now_secs() - 3600)));
  auto done = t.carry("Again. " + actions_block(R"({"queue":"ship the store page"})"));
  EXPECT_TRUE(done.filed.text.starts_with("Again.\n\n(\"ship the store page\" had failed, so it is queued again: "))
      << done.filed.text;
  std::string queue = read_all(t.hq / "QUEUE.md");
  EXPECT_NE(queue.find("Ship the store page and tell me  <!-- status:queued"), std::string::npos) << queue;
  // The search is case-sensitive, so it would find a new row made from her words but not the old
  // one, which begins with a capital S.
  EXPECT_EQ(queue.find("- [ ] ship the store page"), std::string::npos);
}

TEST(ReplyActions, PagesThatAreNotWebPagesAreNotOpened) {
  ActionTurn t;
  for (std::string address : {"file:///home/me/run.desktop", "javascript:alert(1)", "/usr/bin/xterm"}) {
    // The block is built with the JSON library, so each address is quoted correctly whatever
    // characters it holds.
    auto done = t.carry("Look. " + actions_block(nlohmann::json{{"browse", address}}.dump()));
    EXPECT_TRUE(done.filed.text.starts_with("Look.\n\n(that page didn't open in the browser: ")) << done.filed.text;
  }
  EXPECT_TRUE(g_opened.empty());
  EXPECT_FALSE(t.meta.links);
  t.carry(actions_block(R"({"browse":"file:///tmp/page.html"})"));
  EXPECT_EQ(g_opened, std::vector<std::string>{"file:///tmp/page.html"});
}

// The two cases differ in the text. After a timeout the reply is filed as it came, block included.
// On a report turn the block is taken out and not acted on, and report_asked_queue keeps the fact
// that it named a request.
TEST(ReplyActions, FailedRunsAndReportTurnsCarryOutNothing) {
  ActionTurn t;
  std::string reply = "Here. " + actions_block(R"({"queue":"Fix the login page","browse":"https://example.com"})");
  EXPECT_EQ(t.carry(reply, false, Outcome::timed_out).filed.text, reply);
  auto report = t.carry(reply, true);
  EXPECT_EQ(report.filed.text, "Here.");
  EXPECT_TRUE(report.report_asked_queue);
  EXPECT_FALSE(t.carry("Plain words.", true).report_asked_queue);
  EXPECT_TRUE(g_opened.empty());
  EXPECT_FALSE(fs::exists(t.hq / "QUEUE.md"));
}

// An app folder named by the turn is made though her block never asked:
// for a report turn, from changes of the report's own day; for a turn of
// his, only from changes since its run began.
TEST(ReplyActions, AnAppFolderTheTurnBuiltIsMadeFromItsOwnTimes) {
  ActionTurn t;
  const fs::path tide = t.hq / "Projects/tide";
  test::write_app(tide);
  const fs::path report = t.hq / "Log/Reports/tide.md";
  write_file(report, "# Done\nBuilt the tide app in Projects/tide for him.\n");
  // The run that reads the report starts two hours after the app was built.
  t.meta.started_at = core::unix_now_secs() + 7200;
  EXPECT_EQ(t.carry("I built Projects/tide for you.").filed.text, "I built Projects/tide for you.");
  // The note alone could hide a quiet entry, so the list of local apps is read as well.
  EXPECT_TRUE(core::read_local_apps(t.tmp / "xdg/com.tamlix.app").folders.empty());

  // The same app, untouched, is now found through the report that names its folder. The run's
  // later start no longer shuts it out.
  const CarriedOut made = t.carry("All done.", true, Outcome::ok, report);
  EXPECT_TRUE(made.filed.text.starts_with("All done.\n\n(made Demo 1.0.0. It runs from Apps → Local")) << made.filed.text;
  EXPECT_TRUE(made.block_makes_or_submits_app) << "a found app keeps her word";
  const auto folders = core::read_local_apps(t.tmp / "xdg/com.tamlix.app").folders;
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(fs::path(folders[0].path), tide);
  // A failed outcome leaves the text alone even when the report still names the app.
  EXPECT_EQ(t.carry("Tide failed.", true, Outcome::timed_out, report).filed.text, "Tide failed.");
}

TEST(ReplyActions, AReportTurnQueuesItsReportsReadyPageForTheDrawer) {
  ActionTurn t;
  // The list of pending pages belongs to the process and not to this turn, so it is emptied here
  // and again at the end.
  browser::reset_browser_state();
  const fs::path page = t.hq / "docs/roman/roman.html";
  write_file(page, "<html><head><title>Roman concrete</title></head><body><h1>Roman concrete</h1><p>" +
                       std::string(1400, 'w') + "</p></body></html>");
  const fs::path report = t.hq / "Log/Reports/r.md";
  // The page is named relative to HQ, and the expected address below is the full path under hq.
  write_file(report, "# Done\n- **Page:** `docs/roman/roman.html`\n");
  EXPECT_EQ(t.carry("All done.", true, Outcome::timed_out, report).filed.text, "All done.");
  EXPECT_TRUE(browser::browser_snapshot().pending.empty()) << "a failed run shows nothing";
  t.carry("All done.", true, Outcome::ok, report);
  // The page is queued as a new tab in the browser state and not given to the opener, so whatever
  // the window shows stays in place.
  const auto pending = browser::browser_snapshot().pending;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].url, "file://" + page.string());
  EXPECT_TRUE(pending[0].newTab);
  EXPECT_TRUE(g_opened.empty()) << "the window is not moved";
  ASSERT_TRUE(t.meta.links);
  EXPECT_EQ(t.meta.links->size(), 1u);
  write_file(report, "# Done\n- **Page:** `docs/roman/missing.html`\n");
  t.carry("All done.", true, Outcome::ok, report);
  // The one entry is still the page from the carry before. A missing page adds nothing, and it
  // takes nothing away either.
  EXPECT_EQ(browser::browser_snapshot().pending.size(), 1u) << "a page that is not there is not queued";
  browser::reset_browser_state();
}

}  // namespace
}  // namespace tamlix::turn
