// Which Google connectors the Viviro brain has: the lines of its
// `viviro mcp list` read into the three rows, and one real run of a stand-in
// `viviro` in HQ without the agent's variables, kept for ten minutes.
#include <gtest/gtest.h>

#include "account/google_connectors.hpp"
#include "support/test_support.hpp"

namespace tamlix::account {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// Joins the rows as key=state in the order they stand in `services`, so one string comparison
// checks the states and the row order together, as in
// "gmail=connected,calendar=missing,drive=missing". The comma goes in front of a row only once
// `out` holds something.
std::string states(const GoogleStatus& s) {
  std::string out;
  for (const GoogleService& row : s.services) out += (out.empty() ? "" : ",") + row.key + "=" + row.state;
  return out;
}

// Settings whose Viviro brain is `viviro`, with HQ at `hq`.
void write_settings(const test::IsolatedHome& home, const fs::path& hq, const std::string& viviro) {
  // `viviro` is the only brain in the order and its binary is given by path, so each test decides
  // which program gets run.
  test::write_file(home.data / "settings.json",
                   Json{{"hq_root", hq.string()},
                        {"tamlix_root", (home.tmp / "Code").string()},
                        {"theme", "system"},
                        {"providers", {{"order", {"viviro"}}, {"binaries", {{"viviro", viviro}}}, {"rungs", Json::object()}, {"crossover", "ask"}}}}
                       .dump());
}

TEST(GoogleConnectors, TheListsLinesFillTheThreeRows) {
  // A row is filled by a line that starts with `viviro.ai`, names the service exactly (letter case
  // aside) and has a colon after it. "Gmail Work" fills nothing, and of two Gmail lines the first
  // wins: "Needs auth" before "Connected" gives needs_auth.
  struct Case {
    const char* output;
    const char* rows;
    // True even when the `viviro.ai` line fills no row, as the one without a colon shows. The bare
    // word `viviro.ai` or a plain "Gmail:" line leaves it false.
    bool viviro_ai;
  } cases[] = {
      {"viviro.ai Gmail: https://gmail.mcp - ✓ Connected\r\nviviro.ai Google Calendar: x - ! Needs authentication\n",
       "gmail=connected,calendar=needs_auth,drive=missing", true},
      {"viviro.ai Google Drive: x - ✗ Failed to connect\n", "gmail=missing,calendar=missing,drive=failed", true},
      {"viviro.ai GMAIL: ok Connected\nviviro.ai Gmail Work: Connected\n", "gmail=connected,calendar=missing,drive=missing", true},
      {"viviro.ai Gmail: Needs auth\nviviro.ai Gmail: Connected\n", "gmail=needs_auth,calendar=missing,drive=missing", true},
      {"viviro.ai no colon here\n", "gmail=missing,calendar=missing,drive=missing", true},
      {"Gmail: Connected\nviviro.ai\n", "gmail=missing,calendar=missing,drive=missing", false},
      {"", "gmail=missing,calendar=missing,drive=missing", false},
  };
  for (const Case& c : cases) {
    const GoogleStatus s = google_connector_names(c.output);
    EXPECT_EQ(states(s), c.rows) << c.output;
    EXPECT_EQ(s.viviro_ai, c.viviro_ai) << c.output;
    // Text that names no connector is still an answer: the rows say missing and no error is set,
    // even for empty output.
    EXPECT_FALSE(s.error);
  }
  // The whole text is compared, so a change in key order, or leaving out a null `error`, breaks
  // this. `at` is 0 because nothing was run.
  EXPECT_EQ(google_status_json(google_connector_names("")).dump(),
            R"({"services":[{"key":"gmail","name":"Gmail","state":"missing"},{"key":"calendar","name":"Google Calendar","state":"missing"},{"key":"drive","name":"Google Drive","state":"missing"}],"viviro_ai":false,"at":0,"error":null})");
}

TEST(GoogleConnectors, OneRunOfTheBrainsListInHqWithoutItsVariables) {
  test::IsolatedHome home;
  // Set in the test's own environment, so the script would print it if the run simply inherited
  // everything.
  test::ScopedEnv key{"VORAZO_API_KEY", "sk-should-not-pass"};
  const fs::path hq = home.tmp / "HQ";
  fs::create_directories(hq);
  const fs::path viviro = home.tmp / "bin/viviro";
  // It runs in a sandbox of its own, where the home is read-only: it notes
  // itself in the file the test build's sandbox keeps writable.
  const fs::path seen = home.tmp / "seen";
  test::ScopedEnv seen_env{"FAKE_MCP_LOG", seen.string()};
  // Each run appends three lines: its arguments, its folder and the key. `${VORAZO_API_KEY-unset}`
  // prints "unset" only when the variable is absent; one passed on empty would print "key=".
  // Appending is what lets the checks below count runs.
  test::write_file(viviro, "#!/bin/sh\n{ echo \"$*\"; pwd; echo \"key=${VORAZO_API_KEY-unset}\"; } >> \"$FAKE_MCP_LOG\""
                               "\necho 'viviro.ai Gmail: https://x - Connected'\n");
  fs::permissions(viviro, fs::perms::owner_all);
  write_settings(home, hq, viviro.string());
  const GoogleStatus first = write_google_connectors(home.data, home.tmp.path(), true);
  // gtest evaluates the streamed part only when the check fails, so `*first.error` is read only
  // when there is an error.
  EXPECT_FALSE(first.error) << *first.error;
  EXPECT_EQ(states(first), "gmail=connected,calendar=missing,drive=missing");
  EXPECT_GT(first.at, 0u);
  EXPECT_EQ(test::read_all(seen), "mcp list\n" + hq.string() + "\nkey=unset\n");
  EXPECT_EQ(Json::parse(test::read_all(home.data / "google-connectors.json"))["services"][0]["state"], "connected");
  // Unforced, a fresh answer stands; forced, the brain is asked again.
  (void)write_google_connectors(home.data, home.tmp.path(), false);
  // Still one "mcp list" in the log: the answer saved a moment ago was used and the script did not
  // start again.
  EXPECT_EQ(test::times_in(test::read_all(seen), "mcp list"), 1u);
  (void)write_google_connectors(home.data, home.tmp.path(), true);
  EXPECT_EQ(test::times_in(test::read_all(seen), "mcp list"), 2u);

  // Without the brain: the rows say missing, the reason goes with them, the saved answer stays.
  fs::remove(viviro);
  // Removing the configured file isn't enough on a machine with a real `viviro`; a PATH to a
  // folder that doesn't exist keeps a search from finding that one.
  test::ScopedEnv path{"PATH", (home.tmp / "nowhere").string()};
  const GoogleStatus gone = write_google_connectors(home.data, home.tmp.path(), true);
  EXPECT_EQ(gone.error, "Viviro Code isn't installed on this computer");
  EXPECT_EQ(states(gone), "gmail=missing,calendar=missing,drive=missing");
  // The returned status and the file differ on purpose here: Gmail is missing in the first and
  // still connected in the second.
  EXPECT_EQ(Json::parse(test::read_all(home.data / "google-connectors.json"))["services"][0]["state"], "connected");
}

TEST(GoogleConnectors, TheFakeViviroSetsTheMailFlagAndTheSavedCheckReadsBack) {
  test::IsolatedHome home;
  const fs::path hq = home.tmp / "HQ";
  fs::create_directories(hq);
  const std::string viviro = (fs::path(test::source_dir()) / "tests/fixtures/fake-viviro/viviro").string();
  write_settings(home, hq, viviro);
  // HQ is read-only to the list: it notes how it was started elsewhere.
  const fs::path record = home.tmp / "record";
  test::ScopedEnv record_env{"FAKE_VIVIRO_RECORD", record.string()};
  struct Case {
    const char* listed;
    // Gmail or Calendar connected sets the flag; Drive alone does not, so the second case, with
    // Gmail waiting for authentication, expects false.
    bool flag;
  } cases[] = {
      {"viviro.ai Google Calendar: https://c - Connected\n", true},
      {"viviro.ai Gmail: https://g - ! Needs authentication\nviviro.ai Google Drive: d - Connected\n", false},
      {"viviro.ai Gmail: https://g - Connected\n", true},
  };
  for (const Case& c : cases) {
    test::write_file(hq / "raw-output", c.listed);
    // Starts from the opposite value, so the case passes only if the check really writes the flag.
    google_mail_or_calendar_connected = !c.flag;
    const GoogleStatus s = write_google_connectors(home.data, home.tmp.path(), true);
    EXPECT_FALSE(s.error) << c.listed << s.error.value_or("");
    EXPECT_EQ(google_mail_or_calendar_connected.load(), c.flag) << c.listed;
    EXPECT_EQ(Json::parse(test::read_all(record / "seen-args.json")), Json::array({"mcp", "list"}));
    EXPECT_FALSE(fs::exists(hq / "seen-args.json")) << "the list wrote in HQ";
    const auto saved = read_google_connectors(home.data);
    ASSERT_TRUE(saved) << test::read_all(home.data / "google-connectors.json");
    EXPECT_EQ(states(*saved), states(s));
    EXPECT_EQ(saved->at, s.at);
    EXPECT_FALSE(test::read_all(home.data / "google-connectors.json").ends_with("\n"));
  }
  // A failed check leaves the flag as it was.
  fs::remove(home.data / "settings.json");
  test::ScopedEnv path{"PATH", (home.tmp / "nowhere").string()};
  EXPECT_TRUE(write_google_connectors(home.data, home.tmp.path(), true).error);
  // The true comes from the last case above, so that case has to stay one that sets the flag.
  EXPECT_TRUE(google_mail_or_calendar_connected.load());

  // The saved file: a whole status (object or array form) or nothing.
  struct Saved {
    std::string text;
    bool reads;
  } files[] = {
      {R"({"services":[{"key":"gmail","name":"Gmail","state":"connected"}],"viviro_ai":true,"at":5})", true},
      {R"([[{"key":"gmail","name":"Gmail","state":"connected"}],true,5,null])", true},
      {R"({"services":[],"viviro_ai":true,"at":5,"error":null,"later":1})", true},
      {R"({"services":[],"viviro_ai":true})", false},
      {R"({"services":[{"key":"gmail","state":"connected"}],"viviro_ai":true,"at":5})", false},
      {R"({"services":[],"viviro_ai":"yes","at":5})", false},
      {R"({"services":[],"viviro_ai":true,"at":-1})", false},
      {"not json", false},
  };
  for (const Saved& f : files) {
    test::write_file(home.data / "google-connectors.json", f.text);
    EXPECT_EQ(read_google_connectors(home.data).has_value(), f.reads) << f.text;
  }
  fs::remove(home.data / "google-connectors.json");
  EXPECT_FALSE(read_google_connectors(home.data));
  // Drive has the exact word but doesn't count, and Calendar counts but has a capital C, so
  // neither row sets the flag.
  set_google_mail_flag({{"drive", "Google Drive", "connected"}, {"calendar", "Google Calendar", "Connected"}});
  EXPECT_FALSE(google_mail_or_calendar_connected.load()) << "only the exact word counts";
}

}  // namespace
}  // namespace tamlix::account
