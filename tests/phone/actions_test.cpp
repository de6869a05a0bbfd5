// The phone's Overview, its changes to the Action Items and the Shortcut's
// message, over the real link; and the reply shapes those handlers share.
#include "phone/actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "calendar/weather.hpp"
#include "core/settings.hpp"
#include "phone/phone_client.hpp"
#include "phone/replies.hpp"
#include "phone/test_requests.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

// Runs the real link against a temporary home, with a host whose answers each test can change. The
// link serves requests while the fixture lives, so it is started last in the constructor and
// stopped first in the destructor.
class PhoneActions : public ::testing::Test {
 protected:
  PhoneActions() {
    fs::create_directories(home.data);
    core::Settings settings = core::load_settings(home.data, home.tmp.path());
    settings.hq_root = hq.string();
    // ASSERT cannot be used in a constructor, so a failed save is reported this way.
    if (auto saved = core::save_settings(home.data, settings); !saved) ADD_FAILURE() << saved.error();
    host->ready = true;
    host->phone_home_folder = [this]() -> std::optional<fs::path> { return home.tmp.path(); };
    host->phone_message_intake = [this](const std::string& body) -> PhoneAnswer {
      std::lock_guard held(lock);
      // Noted before the answer is chosen, so messages that are then held or refused are listed
      // too. A request is handled outside the test's own flow, hence the lock.
      intakes.push_back(Json::parse(body)["prompt"].get<std::string>());
      return intake_answer;
    };
    host->phone_wait_reply = [this](std::uint64_t turn_id, std::chrono::milliseconds) -> std::optional<std::string> {
      // No text stands for a reply that did not come in time.
      if (!reply_text) return std::nullopt;
      // The turn number is put into the words so that a test can see that the number from the
      // intake was the one waited for.
      return fmt::format("{} (turn {})", *reply_text, turn_id);
    };
    port = test::start_test_link(home.data, home.tmp.path(), token, host);
  }
  // The host's callbacks point into this object, so the link must stop before the members go.
  ~PhoneActions() override { test::stop_test_link(); }

  // From the phone over the overlay unless told it comes from this computer.
  test::WireAnswer call(std::string_view method, std::string_view path, const std::string& body = "",
                        std::string extra = "tailscale-user-login: ana\r\n") {
    // The request is written by hand, so a test controls each header. The login header in extra is
    // what makes it count as coming from the phone; with extra empty it counts as sent from this
    // computer. Content-Length is the body's size in bytes.
    return test::send_request(port, fmt::format("{} /p/{}/{} HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n{}", method,
                                                token, path, extra, body.size(), body));
  }
  Json json_of(const test::WireAnswer& answer) {
    // With exceptions turned off, bad JSON gives a discarded value, and the failure can show the
    // raw answer.
    const Json parsed = Json::parse(answer.body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << answer.raw;
    return parsed;
  }
  std::string todo() const { return test::read_all(hq / "TODO.md"); }

  // Declared before hq, which is built from its temporary path.
  test::IsolatedHome home;
  fs::path hq = home.tmp.path() / "HQ";
  std::string token = std::string(64, 'c');
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::mutex lock;
  std::vector<std::string> intakes;
  PhoneAnswer intake_answer = Json{{"turn_id", 7}};
  std::optional<std::string> reply_text;
  std::uint16_t port = 0;
};

TEST_F(PhoneActions, OverviewListsOpenAndDoneRowsWithThisComputersWeather) {
  ASSERT_NE(port, 0);
  std::string rows = "# TODO\n\n";
  for (int i = 1; i <= 45; ++i) rows += fmt::format("- [ ] chore {}  <!-- id:a-{} -->\n", i, i);
  rows += "- [x] paid the rent @home  <!-- id:a-90 -->\n";
  test::write_file(hq / "TODO.md", rows);

  Json overview = json_of(call("GET", "api/overview"));
  // There are 45 open rows and the limit keeps the first 40, so the last one listed is "chore 40".
  // The ticked row goes to its own list and does not use up a place.
  ASSERT_EQ(overview["items"].size(), kOverviewRows);
  EXPECT_EQ(overview["items"][0]["id"], "a-1");
  EXPECT_EQ(overview["items"][39]["text"], "chore 40");
  ASSERT_EQ(overview["done"].size(), 1u);
  EXPECT_EQ(overview["done"][0]["id"], "a-90");
  EXPECT_EQ(overview["done"][0]["checked"], true);
  EXPECT_TRUE(overview["weather"].is_null());
  EXPECT_TRUE(overview["recap"].is_null());
  // With no recap written there is a null recap and no error; a recap that cannot be read is told
  // apart from this below.
  EXPECT_FALSE(overview.contains("recap_error"));

  // Her recap, as the Overview's card reads it, without where HQ keeps it.
  test::write_file(hq / "RECAP.md",
                   "Written: 2026-01-31T09:00:00Z\nSlot: Midday\nTitle: Your morning\nBy: Dovrin\n\n"
                   "**Shipped** the login fix.\n- next: the cart\n");
  overview = json_of(call("GET", "api/overview"));
  EXPECT_EQ(overview["recap"]["title"], "Your morning") << overview.dump();
  // The slot is written "Midday" and comes back in lower case.
  EXPECT_EQ(overview["recap"]["slot"], "midday");
  // This is 2026-01-31T09:00:00Z in Unix seconds: 1769817600 for that midnight, plus 9 × 3600.
  EXPECT_EQ(overview["recap"]["written_unix"], 1769850000);
  // The header lines and the blank line after them are taken off, and so is the last line break.
  EXPECT_EQ(overview["recap"]["body"], "**Shipped** the login fix.\n- next: the cart");
  EXPECT_FALSE(overview["recap"].contains("path"));
  std::filesystem::remove(hq / "RECAP.md");
  // A folder under the recap's name exists but cannot be read as text, which gives a read error
  // and not a missing recap. It is removed again before the weather checks.
  std::filesystem::create_directory(hq / "RECAP.md");
  overview = json_of(call("GET", "api/overview"));
  EXPECT_TRUE(overview["recap"].is_null());
  EXPECT_TRUE(overview["recap_error"].is_string()) << overview.dump();
  std::filesystem::remove(hq / "RECAP.md");

  calendar::WeatherReading own;
  own.temp = 11.5;
  own.unit = "C";
  own.code = 3;
  own.description = "Overcast";
  own.lat = 52.5;
  own.lon = 13.4;
  own.place = "Berlin";
  own.fetched_unix = 1'700'000'000;
  // Written where this computer keeps its own reading, so the overview can answer with it.
  ASSERT_TRUE(calendar::write_weather_file(calendar::weather_cache_path(home.data), own));
  // A point out of range leaves the phone with this computer's own weather.
  overview = json_of(call("GET", "api/overview?lat=91&lon=0"));
  EXPECT_EQ(overview["weather"]["place"], "Berlin");
  EXPECT_EQ(overview["weather"]["temp"], 11.5);

  const auto post = call("POST", "api/overview");
  // The overview can only be read, and a POST gets 404 here, not the 405 that api/action gives a
  // GET.
  EXPECT_EQ(post.status, 404) << post.raw;
}

TEST_F(PhoneActions, ActionItemChangesAnswerTheirShapes) {
  ASSERT_NE(port, 0);
  // These ids are the ones the cases below name.
  test::write_file(hq / "TODO.md", "# TODO\n\n- [ ] call the bank  <!-- id:a-1 -->\n- [ ] water plants  <!-- id:a-2 -->\n");
  struct Case {
    std::string body;
    int status;
    std::string expect;  // a part of the answer
  };
  // The cases share one list and must run in this order. a-1 is ticked, so clear takes it and
  // reports nothing skipped. a-2 is edited with its outer spaces trimmed, given a due date and
  // dismissed, so ticking it afterwards is a 409. A malformed request is a 400, judged before the
  // item is looked up: a-9 does not exist, yet the complaint is about checked.
  const std::vector<Case> cases = {
      {R"({"op":"set","id":"a-1","checked":true})", 200, R"({"item":{"id":"a-1","text":"call the bank")"},
      {R"({"op":"edit","id":"a-2","text":"  water the plants  "})", 200, R"("text":"water the plants")"},
      {R"({"op":"due","id":"a-2","due":"2027-01-04"})", 200, R"("due":"2027-01-04")"},
      {R"({"op":"add","text":"book the dentist"})", 200, R"("text":"book the dentist","project":null,"due":null,"by":"owner","checked":false)"},
      {R"({"op":"clear"})", 200, R"({"cleared":["a-1"],"skipped":[])"},
      {R"({"op":"dismiss","id":"a-2","why":"done by hand"})", 200, R"({"dismissed":"a-2"})"},
      {R"({"op":"set","id":"a-2","checked":true})", 409, R"({"error":)"},
      {R"({"op":"set","id":"a-9","checked":"yes"})", 400, R"({"error":"send checked as true or false"})"},
      {R"({"op":"edit","text":"x"})", 400, R"({"error":"send the item's id"})"},
      {R"({"op":"add","text":"   "})", 400, R"({"error":"send the item's words as text"})"},
      {R"({"op":"rename","id":"a-1"})", 400, R"({"error":"send {\"op\": \"add\")"},
      {R"(["op"])", 400, R"({"error":"send {\"op\": \"add\")"},
  };
  for (const Case& c : cases) {
    const auto answer = call("POST", "api/action", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << "\n" << answer.raw;
    // Only a part is compared, because the full answers hold more than each case is about.
    EXPECT_NE(answer.body.find(c.expect), std::string::npos) << c.body << "\n" << answer.body;
  }
  const std::string after = todo();
  EXPECT_EQ(after.find("call the bank"), std::string::npos) << after;
  // The edit changed the wording, so the shorter "water" covers both the old and the new text.
  EXPECT_EQ(after.find("water"), std::string::npos) << after;
  EXPECT_NE(after.find("- [ ] book the dentist"), std::string::npos) << after;
  // Cleared and dismissed items are both moved to this archive, not lost.
  const std::string archive = test::read_all(hq / "TODO-DONE.md");
  EXPECT_NE(archive.find("call the bank"), std::string::npos) << archive;
  EXPECT_NE(archive.find("water the plants"), std::string::npos) << archive;

  // Sent from this computer, or from another page: nothing changes.
  const auto tested = call("POST", "api/action", R"({"op":"add","text":"from a test"})", "");
  // With no login header it counts as sent from this computer: the answer is marked as a test and
  // the words go to the tests log, not to the list.
  EXPECT_EQ(json_of(tested)["test"], true);
  const auto foreign = call("POST", "api/action", R"({"op":"add","text":"from elsewhere"})",
                            "tailscale-user-login: ana\r\nOrigin: https://evil.example\r\n");
  // The login header alone is not enough; an Origin from another site is still refused.
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(todo(), after);
  EXPECT_NE(test::read_all(phone_tests_path(home.data)).find("from a test"), std::string::npos);
  EXPECT_EQ(call("GET", "api/action").status, 405);
}

TEST_F(PhoneActions, ShortcutWaitsForHerReplyInTheShapeAsked) {
  ASSERT_NE(port, 0);
  reply_text = "Done: 3 tasks";
  auto plain = call("POST", "api/shortcut", R"({"prompt":"what's left today?"})");
  EXPECT_EQ(plain.status, 200) << plain.raw;
  // The 7 comes from the intake's turn_id, so the handler passed it on to the wait.
  EXPECT_EQ(plain.body, "Done: 3 tasks (turn 7)");
  EXPECT_EQ(plain.header("Content-Type"), "text/plain; charset=utf-8");
  auto json = call("POST", "api/shortcut", R"({"prompt":"again","json":true})");
  // The raw string needs the x delimiter, because the text itself contains a closing bracket
  // followed by a quote.
  EXPECT_EQ(json.body, R"x({"tamlix_reply":"Done: 3 tasks (turn 7)"})x");
  // An Accept header asks for JSON just as "json":true in the body does.
  auto accepted = call("POST", "api/shortcut", R"({"prompt":"and now"})", "tailscale-user-login: ana\r\nAccept: application/json\r\n");
  EXPECT_EQ(Json::parse(accepted.body)["tamlix_reply"], "Done: 3 tasks (turn 7)");

  reply_text.reset();
  EXPECT_EQ(call("POST", "api/shortcut", R"({"prompt":"later"})").body, kShortcutLaterSentence);
  // An intake answer with held in place of a turn_id gives the sentence for held messages.
  intake_answer = Json{{"held", "h-3"}};
  EXPECT_EQ(call("POST", "api/shortcut", R"({"prompt":"held"})").body, kShortcutHeldSentence);
  intake_answer = std::unexpected(PhoneRefusal{400, "nothing to send."});
  auto refused = call("POST", "api/shortcut", R"({"prompt":"x","json":true})");
  // A refusal keeps its own status and words, put into the shape the caller asked for.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"tamlix_reply":"nothing to send."})");
  // There is no prompt, so it is refused before the intake; the list at the end has no entry for
  // it.
  EXPECT_EQ(call("POST", "api/shortcut", R"({"json":true})").status, 400);

  // From this computer it is a test: she never hears of it.
  const auto tested = call("POST", "api/shortcut", R"({"prompt":"test words"})", "");
  EXPECT_EQ(tested.status, 200);
  EXPECT_NE(tested.body.find("phone-tests.jsonl"), std::string::npos) << tested.body;
  std::lock_guard held(lock);
  // "x" is here although it was refused, because the intake did see it. The request without a
  // prompt and the test words from this computer are not.
  EXPECT_EQ(intakes, (std::vector<std::string>{"what's left today?", "again", "and now", "later", "held", "x"}));
}

TEST(PhoneReplies, OutcomeAndShortcutShapes) {
  PhoneReply reply;
  outcome_reply(reply, Outcome(std::unexpected(PhoneRefusal{409, "too late"})));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, R"({"error":"too late"})");
  // The same reply object is used again, so the 409 must be overwritten with 200. Keys stay in the
  // order they were added, b before a.
  outcome_reply(reply, Outcome(Json{{"b", 1}, {"a", 2}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"b":1,"a":2})");
  EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");

  // Leftovers from an earlier use of the reply; building a shortcut answer must clear them all, or
  // they would go out with it.
  reply.headers.emplace_back("X-Left", "over");
  reply.csp = "default-src 'none'";
  reply.frame_same_origin = true;
  shortcut_reply_json(reply, false, 200, "");
  EXPECT_TRUE(reply.headers.empty());
  EXPECT_FALSE(reply.csp || reply.head_only || reply.frame_same_origin);
  // An empty body still states its length, so the phone does not wait for more.
  EXPECT_NE(reply_bytes(reply).find("Content-Length: 0\r\n"), std::string::npos) << reply_bytes(reply);

  const auto [ids, cleared] = action_reply_cleared({"a-1", "a-2"}, {"a-3"});
  EXPECT_EQ(ids, (std::vector<std::string>{"a-1", "a-2"}));
  EXPECT_EQ(cleared.dump(), R"({"cleared":["a-1","a-2"],"skipped":["a-3"]})");
  EXPECT_EQ(one_id_list(std::nullopt), std::nullopt);
  EXPECT_EQ(one_id_list("a-1"), (std::vector<std::string>{"a-1"}));

  // A text member is trimmed. Blank text, a number, or a value that is not an object at all each
  // count as not given.
  const Json value = Json{{"due", "  2027-01-04 "}, {"why", "   "}, {"n", 3}};
  EXPECT_EQ(text_member(value, "due"), "2027-01-04");
  EXPECT_EQ(text_member(value, "why"), std::nullopt);
  EXPECT_EQ(text_member(value, "n"), std::nullopt);
  EXPECT_EQ(text_member(Json::array({"due"}), "due"), std::nullopt);
  // No items gives an empty list, not null, so the phone can always loop over it.
  EXPECT_EQ(action_items_by_checked({}, false), Json::array());
}

TEST(PhoneReplies, AppCallbacksCarryTheAppId) {
  PhoneHost host;
  std::vector<std::string> seen;
  // With no callback to ask, the gate answers no, so an app is not let through when nobody can be
  // asked.
  EXPECT_FALSE(phone_app_gate("notes", host)("Buy?", "one coin", "Buy"));
  host.phone_app_gate_text = [&](const std::string& app, const std::string& q, const std::string& t, const std::string& b) {
    seen.push_back(fmt::format("{}|{}|{}|{}", app, q, t, b));
    return b == "Buy";
  };
  host.phone_app_notify = [&](const std::string& app, const std::string& title, const std::string& body) {
    seen.push_back(fmt::format("{}|{}|{}", app, title, body));
  };
  const auto gate = phone_app_gate("notes", host);
  EXPECT_TRUE(gate("Buy?", "one coin", "Buy"));
  EXPECT_FALSE(gate("Turn on?", "alerts", "Turn on"));
  phone_app_notify("notes", host)("Saved", "3 notes");
  // The id is put in front of the app's own arguments. There are three entries only, as the gate
  // tried before the callback was set left nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"notes|Buy?|one coin|Buy", "notes|Turn on?|alerts|Turn on", "notes|Saved|3 notes"}));
}

TEST(PhoneTurnReply, HerLinesOfThatTurnOnceItEnds) {
  test::TempDir data;
  std::string lines;
  lines += R"({"id":"1","role":"owner","text":"plan my day","ts":1,"turn_id":7})" "\n";
  lines += R"({"id":"2","role":"dovrin","text":"First part.","ts":2,"turn_id":7})" "\n";
  lines += R"({"id":"3","role":"dovrin","text":"Other turn.","ts":3,"turn_id":8})" "\n";
  lines += R"({"id":"4","role":"dovrin","text":"Second part.","ts":4,"turn_id":7})" "\n";
  test::write_all(data.path() / "transcript.jsonl", lines);
  // Answers whether a turn is still running; this one says that it has ended.
  const auto never = [](std::uint64_t) { return false; };
  // Only her lines count, so the owner's is left out, and the line of turn 8 between them is
  // passed over. The two parts are joined by a blank line.
  EXPECT_EQ(phone_turn_reply(data.path(), 7, std::chrono::milliseconds(0), never), "First part.\n\nSecond part.");
  EXPECT_EQ(phone_turn_reply(data.path(), 8, std::chrono::milliseconds(0), never), "Other turn.");
  EXPECT_EQ(phone_turn_reply(data.path(), 9, std::chrono::milliseconds(0), never), std::nullopt);
  // While the turn runs its lines so far are not her reply; once it ends they are.
  std::atomic<int> looks{0};
  // Says "still running" on the first two looks and "ended" on the third.
  const auto ends_later = [&](std::uint64_t) { return ++looks < 3; };
  // With no time to wait it looks once, finds the turn running and gives up, though the transcript
  // already has lines for it.
  EXPECT_EQ(phone_turn_reply(data.path(), 7, std::chrono::milliseconds(0), ends_later), std::nullopt);
  EXPECT_EQ(phone_turn_reply(data.path(), 7, std::chrono::seconds(5), ends_later), "First part.\n\nSecond part.");
  // One look from the call that could not wait, then two from the call that could.
  EXPECT_EQ(looks.load(), 3);
}

}  // namespace
}  // namespace tamlix::phone
