// A bug report from the phone over the real link: the contact, the report
// built for review and the send of exactly its bytes to a loopback inbox.
#include "phone/bug.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "account/account_file.hpp"
#include "phone/phone_client.hpp"
#include "phone/test_requests.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

class PhoneBug : public ::testing::Test {
 protected:
  PhoneBug() {
    fs::create_directories(state);
    host->ready = true;
    // The flag is read at each call, so a test can take the home folder away while the link is
    // running.
    host->phone_home_folder = [this]() -> std::optional<fs::path> {
      if (!has_home) return std::nullopt;
      return home.tmp.path();
    };
    port = test::start_test_link(home.data, home.tmp.path(), token, host);
  }
  ~PhoneBug() override { test::stop_test_link(); }
  // From another machine (the overlay vouches for it) unless told otherwise.
  test::WireAnswer bug(const Json& body, bool remote = true) {
    // The length is that of the dumped text, which is also what is sent. Without the extra header
    // the request is a plain one from this computer and is handled as a test.
    const std::string text = body.dump();
    return test::send_request(port, fmt::format("POST /p/{}/api/bug HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n{}",
                                                token, remote ? "tailscale-user-login: ana\r\n" : "", text.size(), text));
  }
  // The inbox writes one JSON object per line for each report it gets. If it has had none and
  // there is no log file, the stream fails to open and the list is empty, which is how the tests
  // see that nothing was sent.
  std::vector<Json> posted() const {
    std::vector<Json> out;
    std::ifstream in(home.tmp / "log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // The order of these members matters, as each is built from those above it: the state folder
  // lies in the home, the inbox is given paths in both, and the address in the environment needs
  // the port of the running inbox. They go in reverse order, after the destructor has stopped the
  // link.
  test::IsolatedHome home;
  fs::path state = home.tmp / "inbox";
  test::PortService server{"bug-inbox", {(home.tmp / "port").string(), (home.tmp / "log").string(), state.string()}};
  test::ScopedEnv url{"TAMLIX_BUG_URL", server.origin() + "/v1/report"};
  test::ScopedEnv user{"USER", "zed"};
  std::string token = std::string(64, 'b');
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  bool has_home = true;
  std::uint16_t port = 0;
};

TEST_F(PhoneBug, ReviewedThenSentByteForByte) {
  ASSERT_TRUE(server.started());
  ASSERT_NE(port, 0);
  EXPECT_EQ(bug(Json{{"op", "contact"}}).body, R"({"email":null})");
  // The account is written while the link is already running, and the next answer has the address,
  // so it is looked up for each request.
  account::Account a;
  a.email = "ana@example.com";
  ASSERT_TRUE(account::write_account(home.data, a));
  EXPECT_EQ(bug(Json{{"op", "contact"}}).body, R"({"email":"ana@example.com"})");

  const auto blank = bug(Json{{"op", "preview"}, {"description", "  \n "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, R"({"error":"say what happened first"})");
  // Steps are matched by their exact case, and a body without one is refused in the same way, with
  // an empty name.
  EXPECT_EQ(bug(Json{{"op", "Preview"}}).body, R"({"error":"not a bug report step: Preview"})");
  EXPECT_EQ(bug(Json::object()).body, R"({"error":"not a bug report step: "})");

  // The string "false" is no JSON false: the log goes in.
  const auto preview = bug(Json{{"op", "preview"},
                                {"description", "The composer froze"},
                                {"include_logs", "false"},
                                {"phone", {{"platform", "web"}}}});
  ASSERT_EQ(preview.status, 200) << preview.raw;
  const Json review = Json::parse(preview.body);
  // The report travels as a string inside the answer, so it is parsed a second time. Keeping it as
  // text is what lets the sent bytes be compared with the reviewed ones.
  const Json report = Json::parse(review["body"].get<std::string>());
  EXPECT_EQ(report["description"], "The composer froze");
  EXPECT_TRUE(report.contains("logs"));
  EXPECT_EQ(report["phone"]["platform"], "web");
  // The phone gave just its platform; a detail it leaves out is present but empty.
  EXPECT_EQ(report["phone"]["model"], "");
  EXPECT_EQ(review["endpoint"], server.origin() + "/v1/report");

  // A test send from this computer sends nothing.
  const auto tested = bug(Json{{"op", "send"}, {"id", review["id"]}}, false);
  EXPECT_EQ(tested.status, 200);
  EXPECT_EQ(Json::parse(tested.body)["test"], true);
  EXPECT_TRUE(posted().empty());
  EXPECT_NE(test::read_all(phone_tests_path(home.data)).find(R"("text":"send")"), std::string::npos);

  // An id of the right form that no preview gave out. This request counts as remote, so it gets
  // past the handling of tests and is refused for the id itself.
  const auto unknown = bug(Json{{"op", "send"}, {"id", "bug-20000101T000000-000000000000"}});
  EXPECT_EQ(unknown.status, 409);
  EXPECT_EQ(unknown.body, R"({"error":"that report isn't the one you reviewed; review it again"})");

  // The same id as in the test send above: neither that nor the unknown id used up the reviewed
  // report.
  const auto sent = bug(Json{{"op", "send"}, {"id", review["id"]}});
  ASSERT_EQ(sent.status, 200) << sent.raw;
  EXPECT_EQ(sent.body, Json({{"id", review["id"]}}).dump());
  const auto requests = posted();
  ASSERT_EQ(requests.size(), 1u);
  // Both sides are strings here, so a change in key order or spacing would fail, which a
  // comparison of parsed reports would miss.
  EXPECT_EQ(requests[0]["raw"], review["body"]) << "what left is what he reviewed";
}

TEST_F(PhoneBug, FailedSendShowsTheReportAndNoHomeRefusesAll) {
  ASSERT_TRUE(server.started());
  const auto preview = bug(Json{{"op", "preview"}, {"description", "Lost a draft"}, {"phone", 7}});
  ASSERT_EQ(preview.status, 200);
  const Json review = Json::parse(preview.body);
  // A phone value of the wrong shape gives empty details; the report is still built.
  EXPECT_EQ(Json::parse(review["body"].get<std::string>())["phone"]["platform"], "");
  // While this file lies in its state folder, the inbox fails what it is sent.
  test::write_file(state / "down", "");
  const auto failed = bug(Json{{"op", "send"}, {"id", review["id"]}});
  EXPECT_EQ(failed.status, 502);
  const Json said = Json::parse(failed.body);
  // The failure brings the reviewed text back together with the error, so the report is not lost
  // to the one who wrote it.
  EXPECT_EQ(said["body"], review["body"]);
  EXPECT_FALSE(said["error"].get<std::string>().empty());

  has_home = false;
  // The home folder is asked for before the step is looked at closely: a send without an id would
  // otherwise be refused with 409, and here it gets the same 500 as the others.
  for (const char* op : {"contact", "preview", "send"}) {
    const auto answer = bug(Json{{"op", op}, {"description", "x"}});
    EXPECT_EQ(answer.status, 500) << op;
    EXPECT_EQ(answer.body, R"({"error":"no home folder"})") << op;
  }
}

}  // namespace
}  // namespace tamlix::phone
