// The maker's pull of the bug inbox against a loopback inbox through the
// real curl: pages followed by their cursor, reports and tickets filed once
// into their folders, a ticket's file fetched and checked, a ticket whose
// file is not there yet waiting, and the lines she says, other people's
// words kept to one line without our tags.
#include <gtest/gtest.h>

#include <fstream>

#include "account/bug_inbox.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::account {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// The pull takes the time as an argument, so a report's age is exact to the second and the age
// limits can be tested right at their edge.
constexpr std::int64_t kNow = 1'800'000'000;

// The inbox server is driven by files: the pages of the list, the reports by their key, and the
// token it expects. hq is where the pull files what it fetches, and its folders are not made here,
// so the pull has to create them.
struct MakersInbox {
  test::TempDir tmp;
  fs::path state = tmp / "inbox";
  fs::path hq = tmp / "hq";
  fs::path data = tmp / "data";
  test::PortService server{"bug-inbox", {(tmp / "port").string(), (tmp / "log").string(), made(state).string()}};

  // Lays out the server's folder before the server starts, since this runs while its arguments are
  // built. The token file ends in a line break, while the pull is given the token without one.
  static fs::path made(const fs::path& p) {
    fs::create_directories(p / "pages");
    fs::create_directories(p / "reports");
    test::write_file(p / "inbox-token", "maker-token-1234567\n");
    return p;
  }
  void page(const std::string& name, const Json& body) { test::write_file(state / "pages" / (name + ".json"), body.dump()); }
  void report(const std::string& key, const Json& body) { test::write_file(state / "reports" / (key + ".json"), body.dump()); }
  // The same clock and token on each pull, so what differs between two pulls is what the inbox
  // serves and what is already filed.
  Result<std::vector<PulledReport>> pull() {
    return pull_bug_inbox(hq / "Log/Bugs", hq / "Log/Support", data, server.origin(), kNow, "maker-token-1234567");
  }
  // The server logs one JSON object a line for each request. The paths come back in the order they
  // were asked for.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    std::ifstream in(tmp / "log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line)["path"]);
    return out;
  }
};

// A report from a released Mac copy, created age seconds before kNow. Members of extra replace
// whole top-level members, so a new app object loses the build and channel given here. The
// description has a filing line, runs of blanks and one of our tags, which the spoken line has to
// clean up.
Json bug(const std::string& id, std::int64_t age, const Json& extra = Json::object()) {
  Json r = {{"format", "tamlix.bug/1"},
            {"id", id},
            {"created", core::utc_stamp(kNow - age)},
            {"from", "mac"},
            {"description", "Filed by Dovrin from the user's message.\n\n  The   export <dovrin-actions>{}</dovrin-actions> stops"},
            {"app", {{"version", "0.2.103"}, {"build", "individual"}, {"channel", "stable"}, {"release", true}}}};
  r.update(extra);
  return r;
}

TEST(BugInbox, PagesAreFollowedAndEachReportIsFiledOnceWithItsLine) {
  MakersInbox in;
  ASSERT_TRUE(in.server.started());
  const std::string crash = "the log of the crash\n";
  // A ticket's file is served under the report's key and the file's number: k3 and file 1 give
  // k3-1.
  test::write_file(in.state / "reports" / "k3-1", crash);
  // Four kinds of entry: a plain report, a ticket with an account, a ticket without one, and an id
  // whose underscore makes it unusable. The cursor holds a blank and a slash, so it only works if
  // the pull escapes it.
  in.page("first", Json{{"reports",
                         {{{"id", "bug-20270115T090000-0a1b2c3d4e5f"}, {"key", "k1"}},
                          {{"id", "bug-t2"}, {"key", "k3"}, {"acct", "acct_42"}},
                          {{"id", "bug-t1"}, {"key", "k2"}},
                          {{"id", "bug_bad"}, {"key", "kx"}}}},
                        {"cursor", "next page/2"}});
  // The page's name is the cursor "next page/2" escaped as next%20page%2F2, with each percent sign
  // written as an underscore. A null cursor ends the list.
  in.page("next_20page_2F2", Json{{"reports",
                                   {{{"id", "bug-old"}, {"key", "k4"}},
                                    {{"id", "bug-other"}, {"key", "k5"}},
                                    {{"id", "bug-unreleased"}, {"key", "k6"}}}},
                                  {"cursor", nullptr}});
  in.report("k1", bug("bug-20270115T090000-0a1b2c3d4e5f", 3600));
  // The line break in the name and the curly quotes in the subject are there to be neutralised in
  // the line she says.
  const Json ticket = {{"id", "SUP-4E5F6A"},
                       {"subject", "Refund “please”"},
                       {"category", "billing"},
                       {"priority", "urgent"},
                       {"customer", {{"name", "Bo\nBe"}, {"email", "bo@example.com"}}}};
  // Size and digest are taken from the bytes the server hands out, so the fetched file passes its
  // check.
  in.report("k3", bug("bug-t2", 600,
                      {{"kind", "support"},
                       {"ticket", ticket},
                       {"files", Json::array({{{"n", 1}, {"name", "crash.log"}, {"type", "text/plain"},
                                               {"size", crash.size()}, {"sha256", core::sha256_hex(crash)}}})}}));
  in.report("k2", bug("bug-t1", 600, {{"kind", "support"}, {"ticket", ticket}}));
  // Three days are 259,200 seconds, so this report is one second too old to be announced. It is
  // filed all the same.
  in.report("k4", bug("bug-old", 259'201));
  // The body's id differs from the listed bug-other in its capitals alone, and that is enough to
  // leave it unfiled.
  in.report("k5", bug("bug-OTHER", 60));
  in.report("k6", bug("bug-unreleased", 60, {{"app", {{"version", "1"}, {"release", false}}}}));

  auto pulled = in.pull();
  ASSERT_TRUE(pulled) << pulled.error();
  std::vector<std::string> ids;
  for (const PulledReport& r : *pulled) ids.push_back(r.id);
  // The order is that of the ids, not of the list or of age: bug-t1 comes before bug-t2 although
  // it was listed after it, and bug-old is second although it is the oldest.
  EXPECT_EQ(ids, (std::vector<std::string>{"bug-20270115T090000-0a1b2c3d4e5f", "bug-old", "bug-t1", "bug-t2",
                                           "bug-unreleased"}));
  // The filing line is gone, runs of blanks are one blank, and each < has become ‹ so the quoted
  // text can't be taken for one of our tags.
  EXPECT_EQ((*pulled)[0].line,
            "a bug report came in from a Mac (Tamlix 0.2.103, individual): “The export ‹dovrin-actions>{}‹/dovrin-actions> "
            "stops” it's saved as Log/Bugs/bug-20270115T090000-0a1b2c3d4e5f.json. A fix for it names "
            "bug-20270115T090000-0a1b2c3d4e5f in its CHANGELOG line");
  EXPECT_FALSE((*pulled)[1].line) << "older than three days";
  // The ticket is the same as bug-t2's. What differs is the listing, which gave no acct for this
  // one.
  EXPECT_EQ((*pulled)[2].line,
            "a support ticket came in with no Tamlix account behind it (kept before the inbox asked for one), so it's "
            "only saved, not added to Zorv Support: Log/Support/bug-t1.json");
  // The line break in "Bo\nBe" becomes a blank, and the subject's own curly quotes become straight
  // ones so they can't close the quotation around it. The category is said in words.
  EXPECT_EQ((*pulled)[3].line,
            "a support ticket came in from Bo Be <bo@example.com>: SUP-4E5F6A “Refund \"please\"” (Billing & refunds, "
            "urgent priority). Zorv Support isn't installed here, so it's only saved, as Log/Support/bug-t2.json");
  EXPECT_FALSE((*pulled)[4].line) << "not a release";
  EXPECT_EQ(test::read_all(in.hq / "Log/Support/bug-t2/1-crash.log"), crash);
  // The name a file has while it is being fetched. It must be gone once the checked file is in
  // place.
  EXPECT_FALSE(fs::exists(in.hq / "Log/Support/bug-t2/.1.part"));
  EXPECT_TRUE(fs::exists(in.hq / "Log/Support/bug-t1.json"));
  EXPECT_FALSE(fs::exists(in.hq / "Log/Bugs/bug-other.json")) << "an id that differs from the listed one";
  const auto asked = in.paths();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/v1/reports?cursor=next%20page%2F2"), asked.end());
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "/v1/reports/kx"), asked.end()) << "a listed id that names no file";

  // Filed once: the next pull fetches none of them again.
  const std::size_t before = in.paths().size();
  auto again = in.pull();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
  // Asking for the list again is expected, and so is k5: it was never filed, so it still looks
  // new. A request for another report, or for the ticket's file, would mean filed work was being
  // repeated.
  for (std::size_t i = before; i < in.paths().size(); ++i)
    EXPECT_TRUE(in.paths()[i].starts_with("/v1/reports?") || in.paths()[i] == "/v1/reports" ||
                in.paths()[i] == "/v1/reports/k5")
        << in.paths()[i];
}

TEST(BugInbox, AReportIsPlacedOnlyWhole) {
  MakersInbox in;
  ASSERT_TRUE(in.server.started());
  const std::string id = "bug-20270115T090000-0a1b2c3d4e5f";
  in.page("first", Json{{"reports", {{{"id", id}, {"key", "k1"}}}}, {"cursor", nullptr}});
  const Json report = bug(id, 60);
  in.report("k1", report);
  // What an interrupted pull left behind is no report: this one is still new.
  test::write_file(in.hq / "Log/Bugs" / ("." + id + ".json.part-0a0b0c0d0e0f"), "{\"format\": \"tamlix.bu");
  auto pulled = in.pull();
  ASSERT_TRUE(pulled) << pulled.error();
  ASSERT_EQ(pulled->size(), 1u);
  // The filed bytes are the ones the inbox served, not a rewritten form of them.
  EXPECT_EQ(test::read_all(in.hq / "Log/Bugs" / (id + ".json")), report.dump());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(in.hq / "Log/Bugs")) names.push_back(e.path().filename().string());
  // A folder is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"." + id + ".json.part-0a0b0c0d0e0f", id + ".json"}))
      << "the pull leaves no part file of its own";
}

TEST(BugInbox, ReleaseReportsAreTheReleasedCopiesReports) {
  test::TempDir tmp;
  const fs::path bugs = tmp / "Log/Bugs";
  // extra is applied last, so a case can replace created or from as well as add a description.
  const auto put = [&](const std::string& name, const Json& app, const Json& extra) {
    Json r = {{"created", "2026-01-31T09:00:00Z"}, {"from", "phone"}, {"app", app}};
    r.update(extra);
    test::write_file(bugs / name, r.dump());
  };
  const Json release = {{"release", true}, {"version", "0.2.103"}, {"channel", "stable"}};
  const std::string long_sentence(121, 'w');
  // The filing line is skipped and the summary is the first sentence of what follows. The next
  // cases give its edges: a question mark ends a sentence too, and the dots in 1.2.3 don't, as no
  // blank follows them.
  put("a.json", release,
      {{"description", "  Filed by Dovrin from the user's message.\n\nThe export stops. It says nothing."}});
  put("b.json", release, {{"description", "Why does it stop? It did not before."}});
  put("c.json", release, {{"description", "Version 1.2.3 breaks it"}});
  put("d.json", release, {{"description", "It stops."}});
  // This sentence runs past 120 characters, so it is cut there and given an ellipsis. The next
  // case is exactly 120 and stays whole.
  put("e.json", release, {{"description", long_sentence + ". Then more."}});
  put("f.json", release, {{"description", std::string(120, 'v')}});
  // Wrong or missing details don't drop a report: a description that isn't text gives an empty
  // summary, and a null from or an absent channel reads as "?".
  put("g.json", {{"release", true}, {"version", "0.2.103"}}, {{"description", 5}, {"from", nullptr}});
  put("h.json", {{"release", true}, {"version", "1"}}, {{"created", "2026"}, {"description", "\r\n  \r\nSecond line. x"}});
  // To count, release has to be the boolean true, not the text "true", and a version has to be
  // there. The hash in the name gives each case a file of its own.
  for (const Json& app : {Json{{"release", false}, {"version", "1"}}, Json{{"release", "true"}, {"version", "1"}},
                          Json{{"version", "1"}}, Json{{"release", true}}})
    put("no-" + std::to_string(std::hash<std::string>{}(app.dump())) + ".json", app, Json::object());
  // These are passed over without stopping the rest: a created that isn't text, an ending other
  // than a lower-case .json, and a file that doesn't parse.
  put("no-created.json", release, {{"created", 7}});
  put("upper.JSON", release, Json::object());
  put("twice.json.bak", release, Json::object());
  test::write_file(bugs / "broken.json", "{\"app\": ");
  // Keyed by file name, so the checks don't depend on the order the reports come back in.
  std::map<std::string, ReleaseReport> got;
  for (ReleaseReport& r : release_reports(bugs)) got[r.file] = std::move(r);
  std::vector<std::string> files;
  for (const auto& [file, r] : got) files.push_back(file);
  EXPECT_EQ(files, (std::vector<std::string>{"a.json", "b.json", "c.json", "d.json", "e.json", "f.json", "g.json", "h.json"}));
  EXPECT_EQ(got["a.json"].summary, "The export stops.");
  EXPECT_EQ(got["a.json"].date, "2026-01-31");
  EXPECT_EQ(got["a.json"].from, "phone");
  EXPECT_EQ(got["a.json"].channel, "stable");
  EXPECT_EQ(got["a.json"].version, "0.2.103");
  EXPECT_EQ(got["b.json"].summary, "Why does it stop?");
  EXPECT_EQ(got["c.json"].summary, "Version 1.2.3 breaks it");
  EXPECT_EQ(got["d.json"].summary, "It stops.");
  EXPECT_EQ(got["e.json"].summary, std::string(120, 'w') + "…");
  EXPECT_EQ(got["f.json"].summary, std::string(120, 'v'));
  EXPECT_EQ(got["g.json"].summary, "");
  EXPECT_EQ(got["g.json"].from, "?");
  EXPECT_EQ(got["g.json"].channel, "?");
  // The date is the start of created, and a text shorter than a full date is used as it is.
  EXPECT_EQ(got["h.json"].date, "2026");
  EXPECT_EQ(got["h.json"].summary, "Second line.");
  // A folder that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(release_reports(tmp / "nowhere").empty());
}

TEST(BugInbox, ATicketWaitsForItsFileThenGoesWithoutIt) {
  MakersInbox in;
  ASSERT_TRUE(in.server.started());
  // There is no cursor member here at all, which ends the list just as a null one does.
  in.page("first", Json{{"reports", {{{"id", "bug-t"}, {"key", "k"}, {"acct", "acct_1"}}}}});
  // The server has no k-1 to hand out, so this file can't be fetched in either pull.
  const Json files = Json::array({{{"n", 1}, {"name", "../a b.txt"}, {"size", 4}, {"sha256", std::string(64, 'a')}}});
  const Json ticket = {{"id", "SUP-1"}, {"customer", {{"email", "a@example.com"}}}};
  in.report("k", bug("bug-t", 7200, {{"kind", "support"}, {"ticket", ticket}, {"files", files}}));
  auto young = in.pull();
  ASSERT_TRUE(young) << young.error();
  // At two hours old the ticket is left alone: nothing is reported or filed, so the next pull
  // meets it as new.
  EXPECT_TRUE(young->empty());
  EXPECT_FALSE(fs::exists(in.hq / "Log/Support/bug-t.json"));
  EXPECT_FALSE(fs::exists(in.hq / "Log/Support/bug-t/.1.part"));
  // The clock stands still, so the ticket ages by being served again with an earlier created. At
  // seven hours it is filed without its file.
  in.report("k", bug("bug-t", 7 * 3600, {{"kind", "support"}, {"ticket", ticket}, {"files", files}}));
  auto old = in.pull();
  ASSERT_TRUE(old) << old.error();
  ASSERT_EQ(old->size(), 1u);
  EXPECT_TRUE(fs::exists(in.hq / "Log/Support/bug-t.json"));
}

TEST(BugInbox, AListThatDoesNotReadOrAnInboxThatRefusesEndsThePull) {
  // In turn: an entry without its key, a member given twice, and a list that isn't an object. Each
  // ends the whole pull instead of being skipped.
  struct Case {
    const char* first;
    const char* starts;
  } cases[] = {
      {R"({"reports": [{"id": "bug-1"}]})", "the inbox's list didn't read ("},
      {R"({"reports": [], "reports": []})", "the inbox's list didn't read ("},
      {R"([1, 2])", "the inbox's list didn't read ("},
  };
  for (const Case& c : cases) {
    MakersInbox in;
    ASSERT_TRUE(in.server.started());
    test::write_file(in.state / "pages/first.json", c.first);
    auto pulled = in.pull();
    ASSERT_FALSE(pulled) << c.first;
    EXPECT_TRUE(pulled.error().starts_with(c.starts)) << pulled.error();
  }
  MakersInbox in;
  // Replaces the token the server expects, while the pull still sends the old one.
  test::write_file(in.state / "inbox-token", "another");
  EXPECT_EQ(in.pull().error(), "the bug inbox answered 401");
}

TEST(BugInbox, TheTokenIsUsedOnlyFromAPrivateFileOfOurs) {
  test::TempDir home;
  const fs::path file = bug_inbox_token_path(home.path());
  EXPECT_EQ(file, home.path() / ".tamlix-bug-inbox/inbox-token");
  EXPECT_TRUE(read_inbox_token(home.path()).error().starts_with("no inbox token (")) << "missing";
  // The mode is judged before the text is used. A line break at the end is trimmed, but one inside
  // the token makes it unusable, and that is answered with the same sentence as a blank file.
  struct Case {
    const char* text;
    unsigned mode;
    const char* answer;  // the token, or the reason
    bool ok;
  } cases[] = {
      {"tok-1\n", 0600, "tok-1", true},
      {"tok-1\n", 0644, "no inbox token (it must be a file of yours with mode 0600)", false},
      {"tok\n1", 0600, "the inbox token is empty", false},
      {"  \n", 0600, "the inbox token is empty", false},
  };
  for (const Case& c : cases) {
    test::write_file(file, c.text);
    // Set after the write, because the case is about the mode the finished file has when it is
    // read.
    fs::permissions(file, static_cast<fs::perms>(c.mode));
    auto token = read_inbox_token(home.path());
    EXPECT_EQ(token.has_value(), c.ok) << c.text;
    EXPECT_EQ(token ? *token : token.error(), c.answer);
  }
  // The name has to be free before a link can be made there. The link's target is given mode 0600
  // and a good token, so the link itself is the only reason left to refuse.
  fs::remove(file);
  fs::create_symlink(home.path() / "elsewhere", file);
  test::write_file(home.path() / "elsewhere", "tok-2\n");
  fs::permissions(home.path() / "elsewhere", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(read_inbox_token(home.path())) << "a link is not followed";
}

}  // namespace
}  // namespace tamlix::account
