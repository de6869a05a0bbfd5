// What waits for his OK on this computer, on the phone: the permission
// gate's question and the browser tools' Allow card travel in api/state, and
// the phone's page answers them with the buttons the window's cards have,
// through the real gate and the real card, over the real link.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "browser_tools/browser_confirm.hpp"
#include "core/text.hpp"
#include "guards/permission_gate.hpp"
#include "phone/link.hpp"
#include "phone/phone_client.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

// The computer's answer to the phone: the gate's own decision, with a folder
// grant that keeps what it was asked to allow.
std::shared_ptr<PhoneHost> host_deciding(std::shared_ptr<std::vector<std::string>> granted, const fs::path& home) {
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  host->phone_home_folder = [home] { return std::optional<fs::path>(home); };
  host->decide_gate = [granted](std::uint64_t id, const std::string& decision, const fs::path& hq,
                                const fs::path& home) -> Result<std::optional<std::string>> {
    // Two words are picked out by name, always and deny; allow is what remains when neither
    // matches.
    const guards::GateAnswer answer = decision == "always" ? guards::GateAnswer::always
                                      : decision == "deny" ? guards::GateAnswer::deny
                                                           : guards::GateAnswer::allow;
    // The last argument takes the place of whatever would store a grant: it notes the folder and
    // hands back a list of just that folder.
    return guards::decide_gate(id, answer, hq, home,
                               [granted](const fs::path&, const fs::path&, const fs::path& folder)
                                   -> Result<std::vector<std::string>> {
                                 granted->push_back(folder.string());
                                 return std::vector<std::string>{folder.string()};
                               });
  };
  return host;
}

// Returns the whole answer, so a caller can check the status or parse the body. The empty line at
// the end closes a request that has no body.
test::WireAnswer state_of(std::uint16_t port, const std::string& token) {
  return test::send_request(port, fmt::format("GET /p/{}/api/state HTTP/1.1\r\nHost: x\r\n\r\n", token));
}

// Both questions wait on threads of their own while this thread plays the phone: it polls the
// state until both show, lets the page tap the buttons, then collects what each asker was told.
TEST(PhoneQuestions, TheStateCarriesThemAndThePhoneAnswersThemAsTheWindowDoes) {
  test::IsolatedHome home;
  const std::string token(64, 'c');
  auto granted = std::make_shared<std::vector<std::string>>();
  const std::uint16_t port = test::start_test_link(home.data, home.tmp.path(), token, host_deciding(granted, home.tmp.path()));
  ASSERT_NE(port, 0);

  guards::GateQuestion question;
  question.tool = "Write";
  question.action = "write";
  question.target = "~/Projects/tide/notes.md";
  question.detail = "the tide table";
  question.folder = "~/Projects/tide";
  // The ask holds its thread until it is answered or the 120 seconds run out, so it can't run on
  // this one. The limit is well above the 30 seconds the poll below may take. If an ASSERT ends
  // the test early, the future's destructor still waits for the ask to return.
  auto asked = std::async(std::launch::async, [question] { return guards::tamlix_gate_ask(question, std::chrono::seconds(120)); });
  browser_tools::ConfirmRequest request;
  request.action = "click";
  request.control = "Pay now";
  request.site = "shop.example";
  request.reason = "it pays";
  auto confirmed = std::async(std::launch::async, [request] {
    return browser_tools::browser_confirm(request, std::chrono::seconds(120));
  });

  Json state;
  // The threads may ask in either order, so the poll wants both in the same reading. Parsing
  // without exceptions turns a broken body into a value that is no object, and a missing key reads
  // as null; either way the poll goes on.
  ASSERT_TRUE(test::eventually(
      [&] {
        state = Json::parse(state_of(port, token).body, nullptr, false);
        return state.is_object() && state["gate"].is_object() && state["browser_confirm"].is_object();
      },
      std::chrono::seconds(30)))
      << state.dump();
  EXPECT_EQ(state["gate"]["target"], "~/Projects/tide/notes.md");
  EXPECT_EQ(state["gate"]["folder"], "~/Projects/tide");
  EXPECT_FALSE(state["gate"].contains("asker_value"));
  EXPECT_GE(state["browser_confirm"]["id"].get<std::uint64_t>(), browser_tools::first_confirm_number);
  EXPECT_EQ(state["browser_confirm"]["control"], "Pay now");

  const Json seen = test::run_phone_page("phone_questions.mjs", {fmt::format("http://127.0.0.1:{}/p/{}/", port, token)});
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["errors"], Json::array()) << seen.dump(2);
  // Two cards must be there before they are indexed. The browser's card comes first, though the
  // gate's question was started first.
  ASSERT_EQ(seen["cards"].size(), 2u) << seen.dump(2);
  EXPECT_EQ(seen["cards"][0]["kind"], "browser");
  EXPECT_EQ(seen["cards"][0]["buttons"], Json::array({"Allow", "Don't"}));
  EXPECT_NE(seen["cards"][0]["words"].get<std::string>().find("Dovrin wants to click \u201cPay now\u201d"), std::string::npos);
  EXPECT_NE(seen["cards"][0]["words"].get<std::string>().find("on shop.example"), std::string::npos);
  EXPECT_EQ(seen["cards"][1]["kind"], "gate");
  EXPECT_EQ(seen["cards"][1]["buttons"], Json::array({"Allow", "Always for ~/Projects/tide", "Don't"}));
  EXPECT_NE(seen["cards"][1]["words"].get<std::string>().find("Dovrin wants to write ~/Projects/tide/notes.md"), std::string::npos);
  // The notice keeps the short ~ form, while the grant checked below got the full path under the
  // test's home.
  EXPECT_EQ(seen["notice"], "~/Projects/tide is now allowed always");

  // The taps settled both on this computer: Don't on the card, Always at the gate with its folder.
  EXPECT_EQ(confirmed.get(), browser_tools::ConfirmAnswer::refused);
  EXPECT_EQ(asked.get(), guards::GateOutcome::allowed_always);
  EXPECT_EQ(*granted, (std::vector<std::string>{(home.tmp.path() / "Projects/tide").string()}));
  // after is const, so indexing can't add a missing key: both keys have to be in the state,
  // holding null.
  const Json after = Json::parse(state_of(port, token).body);
  EXPECT_EQ(after["gate"], nullptr);
  EXPECT_EQ(after["browser_confirm"], nullptr);
  test::stop_test_link();
}

// The sends of his apps that stopped, for the Not sent cards: their reasons
// without the intake's pointers, and a damaged row left out, never the state.
TEST(PhoneQuestions, TheStateListsTheSendsThatStopped) {
  test::IsolatedHome home;
  const std::string token(64, 'd');
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  const std::int64_t now = core::unix_now_secs();
  // Only pad's row is whole. In pen's row the version, the why and the content have the wrong type
  // and come out as "", "" and false, with the id as the name. The row whose app is plain text is
  // dropped, and so is the one 31 days old.
  test::write_file(home.data / "apps" / "submit-stopped.json",
                   Json{{"stopped",
                         {{{"app", {{"id", "pad"}, {"name", "Pad"}, {"version", "1.0.0"}, {"build", 1}}},
                           {"why", "the intake refused it (POST /intake/v1/uploads)"}, {"content", true}, {"t", now - 60}},
                          {{"app", {{"id", "pen"}, {"version", 2}}}, {"why", 7}, {"content", "yes"}, {"t", now - 60}},
                          {{"app", "dot"}, {"why", "no app record"}, {"t", now - 60}},
                          {{"app", {{"id", "old"}}}, {"why", "a month ago"}, {"t", now - 31 * 86400}}}}}
                       .dump());
  const std::uint16_t port = test::start_test_link(home.data, home.tmp.path(), token, host);
  ASSERT_NE(port, 0);
  const auto answer = state_of(port, token);
  // Stopped before the checks, so a failing ASSERT can't leave the link running.
  test::stop_test_link();
  ASSERT_EQ(answer.status, 200) << answer.raw;
  // The bracketed request is cut from pad's why, and build and t are not passed on.
  EXPECT_EQ(Json::parse(answer.body)["stopped"],
            Json::parse(R"([{"id":"pad","name":"Pad","version":"1.0.0","why":"the intake refused it","content":true},)"
                        R"({"id":"pen","name":"pen","version":"","why":"","content":false}])"));
}

}  // namespace
}  // namespace tamlix::phone
