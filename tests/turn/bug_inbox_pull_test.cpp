// One pass of the "bug-inbox" thread against a loopback inbox: five reports
// come in and she says three lines and how many more; an HQ without Log is
// never pulled; a bad token ends the pass; the header file never stays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "core/text.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"
#include "turn/bug_inbox_pull.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The member order matters: home gives the folders, and state must be ready before server starts,
// because its arguments call made(state), which creates the reports folder and the token the
// service compares with. The service's token lives in state; the one the pass sends lives under
// .tamlix-bug-inbox, so a test can make them differ.
struct Maker {
  test::IsolatedHome home;
  fs::path state = home.tmp / "inbox";
  fs::path hq = home.tmp / "HQ";
  test::PortService server{"bug-inbox", {(home.tmp / "port").string(), (home.tmp / "log").string(), made(state).string()}};

  static fs::path made(const fs::path& p) {
    fs::create_directories(p / "reports");
    test::write_file(p / "inbox-token", "maker-token-7654321");
    return p;
  }
  Maker() {
    test::write_file(home.data / "settings.json",
                     Json{{"hq_root", hq.string()}, {"tamlix_root", (home.tmp / "Code").string()}, {"theme", "system"}}.dump());
    token("maker-token-7654321\n", 0600);
  }
  // mode replaces the file's permissions after each write, so a test can pair a good token with
  // bad permissions. Pass it in octal, as in 0600.
  void token(const std::string& text, unsigned mode) {
    const fs::path file = home.tmp / ".tamlix-bug-inbox/inbox-token";
    test::write_file(file, text);
    fs::permissions(file, static_cast<fs::perms>(mode));
  }
  std::optional<std::string> pass() { return bug_inbox_pass(home.data, home.tmp.path(), server.origin(), core::unix_now_secs()); }
  // One JSON object per line; a transcript that does not exist yet reads as no lines.
  std::vector<Json> transcript() const {
    std::vector<Json> out;
    std::ifstream in(home.data / "transcript.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
  // Counts lines in the service's log. A missing log counts as 0, so the zero checks hold even if
  // the service has written nothing.
  std::size_t requests() const {
    std::ifstream in(home.tmp / "log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // The process id in the name keeps leftovers of other test processes from being counted.
  static bool header_left() {
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().starts_with("tamlix-bug-inbox-" + std::to_string(::getpid()))) return true;
    return false;
  }
};

TEST(BugInboxPass, FiveReportsGiveThreeLinesAndACount) {
  Maker m;
  ASSERT_TRUE(m.server.started());
  Json listed = Json::array();
  for (int i = 1; i <= 5; ++i) {
    // id and key differ on purpose in form: the key finds the report's body in the inbox
    // (k1.json), while the id names the saved file (bug-r1.json).
    const std::string id = "bug-r" + std::to_string(i);
    listed.push_back({{"id", id}, {"key", "k" + std::to_string(i)}});
    test::write_file(m.state / "reports" / ("k" + std::to_string(i) + ".json"),
                     Json{{"format", "tamlix.bug/1"},
                          {"id", id},
                          {"created", core::utc_stamp(core::unix_now_secs() - 60)},
                          {"from", "phone"},
                          {"description", "crash " + std::to_string(i)},
                          {"app", {{"version", "1.0.0"}, {"channel", "stable"}}}}
                         .dump());
  }
  test::write_file(m.state / "pages/first.json", Json{{"reports", listed}}.dump());

  // No Log folder in HQ: nothing is asked of the inbox.
  EXPECT_EQ(m.pass(), "HQ has no Log folder");
  EXPECT_EQ(m.requests(), 0u);
  fs::create_directories(m.hq / "Log");

  // The token text is right, but 0640 lets the group read it, which is enough to refuse the file.
  m.token("maker-token-7654321\n", 0640);
  EXPECT_EQ(m.pass(), "no inbox token (it must be a file of yours with mode 0600)");
  // A line break inside the token gets the same answer as an empty one, while the single break at
  // the end of the good token does no harm.
  m.token("maker\ntoken", 0600);
  EXPECT_EQ(m.pass(), "the inbox token is empty");
  // Both refusals come before the network is used, so the request count is still 0.
  EXPECT_EQ(m.requests(), 0u);

  m.token("maker-token-7654321\n", 0600);
  EXPECT_EQ(m.pass(), std::nullopt);
  const auto lines = m.transcript();
  // Five reports give three spoken lines and one line for the remaining 5 - 3 = 2, four in total,
  // in the order the page lists them.
  ASSERT_EQ(lines.size(), 4u);
  for (const Json& l : lines) EXPECT_EQ(l["role"], "dovrin");
  EXPECT_EQ(lines[0]["text"], "a bug report came in from a phone (Tamlix 1.0.0, stable): “crash 1” it's saved as Log/Bugs/bug-r1.json");
  EXPECT_EQ(lines[2]["text"], "a bug report came in from a phone (Tamlix 1.0.0, stable): “crash 3” it's saved as Log/Bugs/bug-r3.json");
  EXPECT_EQ(lines[3]["text"],
            "and 2 more bug report(s) or support ticket(s) came in; they're in Log/Bugs and Log/Support.");
  // The fifth report has no line of its own but must still be saved; the limit applies to what is
  // said, not to what is kept.
  EXPECT_TRUE(fs::exists(m.hq / "Log/Bugs/bug-r5.json"));
  EXPECT_FALSE(Maker::header_left());

  // Nothing new: no line at all.
  EXPECT_EQ(m.pass(), std::nullopt);
  // The inbox still lists the same five, so the count staying at 4 shows that reports already
  // fetched are not announced again.
  EXPECT_EQ(m.transcript().size(), 4u);
  // An inbox that refuses the token ends the pass with its answer; the header file still goes.
  test::write_file(m.state / "inbox-token", "changed");
  // Only the service's copy of the token changed, so the request is really sent and refused by the
  // other side, unlike the two local refusals above.
  EXPECT_EQ(m.pass(), "the bug inbox answered 401");
  EXPECT_FALSE(Maker::header_left());
}

}  // namespace
}  // namespace tamlix::turn
