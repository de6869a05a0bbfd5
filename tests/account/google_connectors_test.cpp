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

std::string states(const GoogleStatus& s) {
  std::string out;
  for (const GoogleService& row : s.services) out += (out.empty() ? "" : ",") + row.key + "=" + row.state;
  return out;
}

TEST(GoogleConnectors, TheListsLinesFillTheThreeRows) {
  struct Case {
    const char* output;
    const char* rows;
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
    EXPECT_FALSE(s.error);
  }
  EXPECT_EQ(google_status_json(google_connector_names("")).dump(),
            R"({"services":[{"key":"gmail","name":"Gmail","state":"missing"},{"key":"calendar","name":"Google Calendar","state":"missing"},{"key":"drive","name":"Google Drive","state":"missing"}],"viviro_ai":false,"at":0,"error":null})");
}

TEST(GoogleConnectors, OneRunOfTheBrainsListInHqWithoutItsVariables) {
  test::IsolatedHome home;
  test::ScopedEnv key{"VORAZO_API_KEY", "sk-should-not-pass"};
  const fs::path hq = home.tmp / "HQ";
  fs::create_directories(hq);
  const fs::path viviro = home.tmp / "bin/viviro";
  const fs::path seen = home.tmp / "seen";
  test::write_file(viviro, "#!/bin/sh\n{ echo \"$*\"; pwd; echo \"key=${VORAZO_API_KEY-unset}\"; } >> '" + seen.string() +
                               "'\necho 'viviro.ai Gmail: https://x - Connected'\n");
  fs::permissions(viviro, fs::perms::owner_all);
  test::write_file(home.data / "settings.json",
                   Json{{"hq_root", hq.string()},
                        {"tamlix_root", (home.tmp / "Code").string()},
                        {"theme", "system"},
                        {"providers", {{"order", {"viviro"}}, {"binaries", {{"viviro", viviro.string()}}}, {"rungs", Json::object()}, {"crossover", "ask"}}}}
                       .dump());
  const GoogleStatus first = write_google_connectors(home.data, home.tmp.path(), true);
  EXPECT_FALSE(first.error) << *first.error;
  EXPECT_EQ(states(first), "gmail=connected,calendar=missing,drive=missing");
  EXPECT_GT(first.at, 0u);
  EXPECT_EQ(test::read_all(seen), "mcp list\n" + hq.string() + "\nkey=unset\n");
  EXPECT_EQ(Json::parse(test::read_all(home.data / "google-connectors.json"))["services"][0]["state"], "connected");
  // Unforced, a fresh answer stands; forced, the brain is asked again.
  (void)write_google_connectors(home.data, home.tmp.path(), false);
  EXPECT_EQ(test::times_in(test::read_all(seen), "mcp list"), 1u);
  (void)write_google_connectors(home.data, home.tmp.path(), true);
  EXPECT_EQ(test::times_in(test::read_all(seen), "mcp list"), 2u);

  // Without the brain: the rows say missing, the reason goes with them, the saved answer stays.
  fs::remove(viviro);
  test::ScopedEnv path{"PATH", (home.tmp / "nowhere").string()};
  const GoogleStatus gone = write_google_connectors(home.data, home.tmp.path(), true);
  EXPECT_EQ(gone.error, "Viviro Code isn't installed on this computer");
  EXPECT_EQ(states(gone), "gmail=missing,calendar=missing,drive=missing");
  EXPECT_EQ(Json::parse(test::read_all(home.data / "google-connectors.json"))["services"][0]["state"], "connected");
}

}  // namespace
}  // namespace tamlix::account
