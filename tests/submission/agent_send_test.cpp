// The assistant's send of an app: packed and checked for real, put to the
// owner on a card (or sent under his standing yes), and sent to a loopback
// intake; and the note under a reply that claims what did not happen.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "guards/permission_gate.hpp"
#include "submission/agent_send.hpp"
#include "submission/held.hpp"
#include "submission/rules.hpp"
#include "submission/standing.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"
#include "tests/submission/submit_bench.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using test_bench::Bench;
using namespace std::chrono_literals;

// Besides being her answers in the sends, this is both the carried content and the listing content
// in the standing-yes test, so the two sides match there by construction. The about text has 40
// characters, above the minimum of 20 that one test scripts into the intake's questions.
const core::json::Json kAnswers = {{"about", "A journal for the day's notes and moods."}, {"audience", "everyone"}};

// Her item for the installed journal, with the card answered by `answer`.
struct Send {
  // Held by reference, so the Bench must outlive the Send built on it.
  Bench& b;
  // Grows by one for each card shown and is not reset between sends; a test that counts cards
  // after an earlier send clears it first, or the old cards would be counted too.
  std::vector<guards::GateQuestion> asked;
  // Stands in for the permission gate: the callback records the question and returns the answer at
  // once, so no test waits on a person. The default is an Allow, which means a successful send
  // alone doesn't prove that no card was shown; asked has to be checked as well.
  AgentSend operator()(const core::json::Json& item, guards::GateOutcome answer = guards::GateOutcome::allowed) {
    // Only app, notes and content are lifted into their own fields. Other members, such as
    // replace, reach the send through the whole item.
    SubmitItem read;
    read.item = item;
    read.key = member_text(item, "app");
    read.notes = member_text(item, "notes");
    // An item without content leaves the field as SubmitItem starts it, which is how the tests
    // reach the carried answers of an update and the questions still unanswered.
    if (item.contains("content")) read.content = item["content"];
    // The 7 is the turn id, which must come back unchanged in the question on the card.
    return ask_and_send_submission(AgentSendCall{b.data, b.home, read, 7, {}, [&, answer](guards::GateQuestion q) {
                                                   asked.push_back(q);
                                                   return answer;
                                                 }});
  }
};

// The steps share one bench and their order matters: the refusals come first, so the zero uploads
// and the empty stopped list can be checked before the one allowed send puts an upload in the log.
TEST(AgentSend, OnlyHisAllowSendsAndOnlyOnce) {
  Bench b;
  ASSERT_TRUE(b.intake.started());
  b.install("journal");
  b.signed_in();
  Send send{b, {}};
  const core::json::Json item = {{"app", "journal"}, {"notes", "first version"}, {"content", kAnswers}};
  const std::string label = "Journal 1.0.0 (build 1)";

  // His Don't, and a card nobody answers, send nothing and leave no stopped try.
  AgentSend no = send(item, guards::GateOutcome::not_allowed);
  EXPECT_EQ(no.text, "you said no, so " + label + " wasn't sent");
  EXPECT_FALSE(no.stop);
  ASSERT_EQ(send.asked.size(), 1u);
  // Points into send.asked, so it is good only until the next card is pushed or the vector is
  // cleared; all its checks come before that.
  const guards::GateQuestion& q = send.asked[0];
  EXPECT_EQ(q.tool, "submit_app");
  EXPECT_EQ(q.action, "send to the App Store");
  EXPECT_EQ(q.target, label);
  EXPECT_EQ(q.turn_id, 7u);
  // Only the two ends of the detail are compared, which leaves what stands between the brackets
  // after the file name free to vary.
  EXPECT_TRUE(q.detail.starts_with("journal-1.0.0.vapp (")) << q.detail;
  EXPECT_TRUE(q.detail.ends_with("from your installed Journal\nto 127.0.0.1, as ana@example.com\nnotes: first version"))
      << q.detail;
  EXPECT_EQ(q.fine, "Dovrin wants to send this app off this computer to the App Store for review. Nothing is sent without your "
                    "Allow.");
  EXPECT_FALSE(q.always);  // a first send: no standing yes could cover it
  // Built by hand because Send always answers at once, while this try needs the real gate. The
  // values go in by position, so a change in the order of SubmitItem's fields would shift them.
  SubmitItem read{item, "journal", "first version", "", "", kAnswers};
  // With nobody to answer, the real gate gives up after its one second, so the test spends about
  // that long here. The timeout must read the same as his Don't.
  const AgentSend timed_out = ask_and_send_submission(
      AgentSendCall{b.data, b.home, read, 7, {}, [](guards::GateQuestion q) { return guards::tamlix_gate_ask(q, 1s); }});
  EXPECT_EQ(timed_out.text, "you said no, so " + label + " wasn't sent");
  // Covers both tries above, since the intake's log runs on from the start of the test.
  EXPECT_EQ(test::times_in(b.intake.log(), "\"POST\", \"path\": \"/intake/v1/uploads\""), 0u) << b.intake.log();
  EXPECT_TRUE(stopped(b.data).empty());
  EXPECT_EQ(held_count(), 0u);

  // His Allow sends it once, in parts, with no token or address on a command line.
  AgentSend yes = send(item);
  EXPECT_FALSE(yes.failed) << yes.text;
  EXPECT_TRUE(yes.text.starts_with("uploaded " + label + " to the App Store (")) << yes.text;
  EXPECT_NE(yes.text.find(": the store checks it, then it's in review (upload uabc-"), std::string::npos) << yes.text;
  const std::string log = b.intake.log();
  EXPECT_EQ(test::times_in(log, "\"POST\", \"path\": \"/intake/v1/uploads\""), 1u) << log;
  // Makes the next check mean something: the log must hold the flag at all before the absence of a
  // true one says anything.
  EXPECT_NE(log.find("\"exposed\": false"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"exposed\": true"), std::string::npos) << log;
  EXPECT_EQ(held_count(), 0u);

  // The same build while the store reviews it: no card, nothing again, unless she says to replace it.
  write_submissions(b.data, {core::json::Json{{"id", "s7"}, {"state", "in-review"}, {"submittedAt", "2027-01-31T22:00:00-05:00"},
                                              {"app", {{"id", "journal"}, {"build", 1}}}}});
  send.asked.clear();
  AgentSend again = send(item);
  // The stamp is 22:00 on Jan 31 at five hours behind UTC, which is already 03:00 on Feb 1 in UTC.
  // The text must give the day as the stamp writes it, so turning it into UTC first would fail
  // here.
  EXPECT_EQ(again.text, label + " is with App Store already (in review, sent Jan 31): nothing was sent again and no card "
                                "was shown. To send this copy in its place, he says so");
  EXPECT_TRUE(send.asked.empty());
  core::json::Json replace = item;
  replace["replace"] = true;
  // Answered with a no because only the card matters here: replace gets past the already-sent
  // stop, but still not past asking him.
  send(replace, guards::GateOutcome::not_allowed);
  EXPECT_EQ(send.asked.size(), 1u);
}

// Each update is made by rewriting the installed manifest in place, with version and build both
// raised. The bench, its sign-in and the standing yes carry over from step to step.
TEST(AgentSend, HisAlwaysLetsTheNextUpdateGoWithoutACard) {
  Bench b;
  ASSERT_TRUE(b.intake.started());
  const fs::path build = b.install("journal");
  b.signed_in();
  Send send{b, {}};
  // Answering Always to a first send doesn't count ahead: the update to 1.0.1 below still has to
  // show its card.
  ASSERT_FALSE(send({{"app", "journal"}, {"content", kAnswers}}, guards::GateOutcome::allowed_always).failed);

  // Version 1.0.1 carries the first send's answers: the card offers his Always.
  auto manifest = core::json::Json::parse(test::read_all(build / "manifest.json"));
  manifest["version"] = "1.0.1";
  manifest["build"] = 2;
  test::write_file(build / "manifest.json", manifest.dump(2));
  send.asked.clear();
  // No content in the item, so the answers have to come from the earlier send.
  AgentSend asked = send({{"app", "journal"}, {"notes", "fixed the dates"}}, guards::GateOutcome::allowed_always);
  EXPECT_TRUE(asked.text.starts_with("uploaded Journal 1.0.1 (build 2) to the App Store (")) << asked.text;
  ASSERT_EQ(send.asked.size(), 1u);
  EXPECT_EQ(send.asked[0].always, "Always send Journal's updates");
  EXPECT_FALSE(asked.no_card);
  // The yes is kept under the app's id, together with the store and the account it was given for.
  // The account is what the last step changes.
  const core::json::Json yes = read_standing(b.data)["journal"];
  EXPECT_EQ(yes["store"], "app-store");
  EXPECT_EQ(yes["account"], "ana@example.com");

  // The next update goes without a card.
  manifest["version"] = "1.0.2";
  manifest["build"] = 3;
  test::write_file(build / "manifest.json", manifest.dump(2));
  send.asked.clear();
  AgentSend quiet = send({{"app", "journal"}, {"notes", "faster"}});
  EXPECT_TRUE(quiet.text.starts_with("uploaded Journal 1.0.2 (build 3) to the App Store (")) << quiet.text;
  // Needed beside the text check, since the default answer would have let a shown card through to
  // the same upload.
  EXPECT_TRUE(send.asked.empty());
  EXPECT_TRUE(quiet.no_card);

  // Signed in as someone else, the same yes no longer covers it.
  test::write_file(b.data / "apps/developer.json",
                   core::json::dump_pretty(core::json::Json{{"intake", b.intake.address()}, {"token", "dev-token"},
                                                            {"expires", nullptr}, {"developer", {{"email", "bo@example.com"}}}}));
  manifest["version"] = "1.0.3";
  manifest["build"] = 4;
  test::write_file(build / "manifest.json", manifest.dump(2));
  // The token and intake are usable and only the email differs, so the card comes back because of
  // the account, not because of a missing sign-in.
  send({{"app", "journal"}}, guards::GateOutcome::not_allowed);
  EXPECT_EQ(send.asked.size(), 1u);
}

// Three stops in the order a send meets them: sign-in, content questions, then the store's own
// refusal. Only the first two set stop, as the sheet can finish those.
TEST(AgentSend, StopsTheSheetFinishesAreRecorded) {
  Bench b;
  ASSERT_TRUE(b.intake.started());
  b.install("journal");
  Send send{b, {}};
  const std::string label = "Journal 1.0.0 (build 1)";

  // Not signed in: only the sheet can sign him in.
  test::write_file(b.data / "apps/developer.json",
                   core::json::dump_pretty(core::json::Json{{"intake", b.intake.address()}, {"token", nullptr}}));
  AgentSend out = send({{"app", "journal"}});
  EXPECT_EQ(out.text, label + " passes the checks, but you aren't signed in to the App Store as a developer: press Submit "
                              "to App Store on its page to sign in and send it");
  EXPECT_EQ(out.stop, SheetStop::not_signed_in);
  EXPECT_EQ(out.app_id, "journal");
  ASSERT_EQ(stopped(b.data).size(), 1u);
  EXPECT_EQ(stopped(b.data)[0]["why"], "you aren't signed in to the App Store as a developer");

  // Three unanswered content questions: the first two are named.
  b.signed_in();
  // The scripted reply is keyed by method and path. The min of 20 turns into "(at least 20
  // characters)" in the text, and the third question, which has no ask, is only counted, as "and 1
  // more".
  test::write_file(b.tmp / "intake/out/answers.json", R"({"GET /intake/v1/content-questions": {"status": 200, "body":
      {"questions": [{"key": "about", "ask": "What is it", "kind": "text", "min": 20},
                     {"key": "audience", "ask": "Who is it for", "kind": "choice"},
                     {"key": "truthful", "kind": "confirm"}]}}})");
  out = send({{"app", "journal"}});
  EXPECT_EQ(out.text, label + " passes the checks, but nothing was sent: the App Store's content questions aren't answered "
                              "(What is it (at least 20 characters); Who is it for and 1 more): press Submit to App Store "
                              "on its page to answer them and send it");
  EXPECT_EQ(out.stop, SheetStop::content);
  // The newest stop takes the first place in the list, where the sign-in stop stood before.
  EXPECT_EQ(stopped(b.data)[0]["why"], "the App Store's content questions aren't answered");
  EXPECT_EQ(stopped(b.data)[0]["content"], true);
  EXPECT_TRUE(send.asked.empty());

  // The intake refuses it with a content problem and an icon problem: only the icon is named.
  test::write_file(b.tmp / "intake/out/answers.json", R"({"POST /intake/v1/uploads": {"status": 422, "body":
      {"error": "refused", "problems": ["content: say who it is for", "icon: too small"]}}})");
  out = send({{"app", "journal"}, {"content", kAnswers}});
  EXPECT_EQ(out.text, "the App Store didn't take " + label + ": icon: too small");
  EXPECT_FALSE(out.stop);
  // One card, because this refusal came after his Allow; the two stops before it ended without
  // asking.
  EXPECT_EQ(send.asked.size(), 1u);
  EXPECT_EQ(held_count(), 0u);
}

TEST(AgentSend, ANoteCorrectsAReplyThatClaimsWhatTheLinesDeny) {
  const std::string nothing = "(Nothing was sent this time: the line above is what happened, not her words above it.)";
  const std::string no_card =
      "(No Allow card was shown and nothing was sent: it stopped before that, as the line above says. That line is what "
      "happened, not her words above it.)";
  const std::string which = "Journal 1.0.0 (build 1) wasn't sent: say which store, App Store or Tamlix Internal";
  // An empty note means the reply must be left alone.
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
    std::optional<std::string> note;
  };
  // A claim is matched whatever its case and with a straight or curly apostrophe, but not inside
  // the bracketed paragraph after the reply. One line that reports a real send silences the note,
  // and so does having no lines. A reply that both claims a send and mentions Allow gets the
  // no-card note, unless a line says he said no: then a card was shown, and only the claim of
  // sending is corrected.
  const Case cases[] = {
      {"I've SENT it to the store.", {which}, nothing},
      {"Press Allow on the card that appears.", {"Journal didn't pass App Store's checks"}, no_card},
      {"Press Allow on the card that appears.", {"you said no, so Journal wasn't sent"}, std::nullopt},
      {"I\u2019ve sent it.", {which}, nothing},
      {"Done.\n\n(i've sent it, said an earlier note)", {which}, std::nullopt},
      {"I've sent both.", {"sent Journal to the App Store: it's in review (submission s1)", which}, std::nullopt},
      {"That's the one i sent.", {which}, std::nullopt},
      {"I've sent it; press allow.", {which}, no_card},
      {"I've sent it; press allow.", {"you said no, so Journal wasn't sent"}, nothing},
      {"I've sent it.", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_false_submit_claim(c.reply, c.lines), c.note) << c.reply;
}

TEST(AgentSend, AStandingYesCoversOnlyTheSameStoreAndAnswers) {
  const core::json::Json route = {{"kind", "public"}, {"store", "App Store"}, {"org", nullptr}};
  // Meets every condition for a standing yes, so each refused row below fails for the one thing it
  // changes.
  const core::json::Json base = {{"id", "journal"},
                                 {"problems", core::json::Json::array()},
                                 {"update_of", "1.0.0"},
                                 {"route", route},
                                 {"routes", {route}},
                                 {"carry", {{"content", kAnswers}, {"changed", core::json::Json::array()}, {"store", "app-store"}}}};
  const Listing same{"", "", "", kAnswers};
  EXPECT_TRUE(standing_could_cover(base, same));
  struct Case {
    const char* why;
    core::json::Json prepared;
    Listing listing;
  };
  // Works on a copy, so no row's change leaks into the next.
  auto with = [&](const char* key, core::json::Json value) {
    core::json::Json p = base;
    p[key] = std::move(value);
    return p;
  };
  auto carry_with = [&](const char* key, core::json::Json value) {
    core::json::Json p = base;
    p["carry"][key] = std::move(value);
    return p;
  };
  const Case refused[] = {
      {"a first send", with("update_of", nullptr), same},
      {"problems", with("problems", {"icon: too small"}), same},
      {"answers asked again", carry_with("changed", {"ageRating"}), same},
      {"no carried answers", carry_with("content", nullptr), same},
      {"other answers", base, Listing{"", "", "", core::json::Json{{"about", "other"}}}},
      {"another store", carry_with("store", "internal"), same},
  };
  for (const Case& c : refused) EXPECT_FALSE(standing_could_cover(c.prepared, c.listing)) << c.why;

  const core::json::Json acme = {{"kind", "company"}, {"store", "Acme"}, {"org", "acme"}};
  EXPECT_TRUE(same_route(acme, acme));
  // Kind and store name agree here and only org differs, so a matching name alone isn't enough.
  EXPECT_FALSE(same_route(acme, core::json::Json{{"kind", "company"}, {"store", "Acme"}, {"org", nullptr}}));
  EXPECT_FALSE(same_route(route, acme));
}

}  // namespace
}  // namespace tamlix::submission
