// The submissions board against a loopback intake: its lists merged with the
// saved board, and each decision said once however many checks run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/json_writer.hpp"
#include "submission/board.hpp"
#include "submission/submissions.hpp"
#include "support/test_support.hpp"
#include "tests/submission/intake_fixture.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using test_intake::Intake;

// Member order matters: `intake` and `data` are built from `tmp`, so `tmp` has to be declared
// first, and being destroyed in reverse order, the intake goes before the folder it works in.
struct Harness {
  test::TempDir tmp;
  Intake intake{tmp / "intake", "{}", 0};
  fs::path data = tmp / "data";

  explicit Harness(const char* token = "dev-token") {
    // The record points the code under test at the loopback intake, so the calls below need no
    // address passed in.
    core::json::Json record = {{"intake", intake.address()}, {"token", token}, {"expires", nullptr}, {"developer", nullptr}};
    test::write_file(data / "apps/developer.json", core::json::dump_pretty(record));
  }
  // Each list gets its own status, so a test can answer 404 for uploads while submissions still
  // answer 200. A literal that isn't JSON throws in parse before any file is touched.
  void serve(const char* submissions, const char* uploads, int uploads_status = 200) {
    core::json::Json board = {{"submissions", {{"status", 200}, {"body", core::json::Json::parse(submissions)}}},
                  {"uploads", {{"status", uploads_status}, {"body", core::json::Json::parse(uploads)}}}};
    // Written beside its final name and then renamed: a rename within one folder swaps the file in
    // whole, so an intake reading board.json gets the old answer or the new one, not half of one.
    test::write_file(tmp / "intake/out/board.json.part", core::json::dump_compact(board));
    fs::rename(tmp / "intake/out/board.json.part", tmp / "intake/out/board.json");
  }
};

// Keeps the order of the entries, so comparing against a list checks the sorting as well as the
// contents. An entry without an id shows up as "?" instead of throwing.
std::vector<std::string> ids(const std::vector<core::json::Json>& entries) {
  std::vector<std::string> out;
  for (const core::json::Json& e : entries) out.push_back(e.value("id", std::string("?")));
  return out;
}

TEST(SubmissionsBoard, MergesUploadsAndRemembersWhatTheIntakeLeavesOut) {
  Harness h;
  ASSERT_TRUE(h.intake.started());
  h.serve(R"({"submissions":[
      {"id":"s1","upload":"u1","state":"in-review","submittedAt":"2027-01-02T00:00:00Z","store":"app-store",
       "app":{"name":"Journal"}},
      {"id":"s2","state":"approved","submittedAt":"2027-01-01T00:00:00Z","store":"acme-store"}]})",
          R"({"uploads":[
      {"id":"u1","state":"reviewing","created":"2027-01-02T00:00:00Z"},
      {"id":"u2","state":"uploading","created":"2027-01-05T00:00:00Z"},
      {"id":"u3","state":"aborted","created":"2027-01-03T00:00:00Z","problems":["bad icon",4,"no name"]},
      {"id":"u4","state":"queued","completed":"2027-01-04T00:00:00Z","store":"app-store"}]})");
  {
    // The block ends the hold on the lock before submissions_board runs; a write of the saved
    // board is made with it held.
    std::lock_guard hold(submissions_lock());
    write_submissions(h.data, {core::json::Json::parse(R"({"id":"u4","app":{"name":"Atlas"},"package":{"bytes":9},
                                               "store":{"id":"acme-store"},"state":"in-review"})")});
  }
  auto board = submissions_board(h.data);
  ASSERT_TRUE(board) << board.error();
  // u1 became s1 and u2 is still uploading: neither shows as an upload.
  EXPECT_EQ(ids(board->entries), (std::vector<std::string>{"u4", "u3", "s1", "s2"}));
  // The intake's u4 row carries no app or package, so both come from the saved entry, and its
  // plain "app-store" doesn't displace the saved acme-store. It sorts first by its `completed`
  // time, Jan 4, as it has no `created`.
  const core::json::Json& u4 = board->entries[0];
  EXPECT_EQ(u4["app"]["name"], "Atlas");
  EXPECT_EQ(u4["package"].dump(), R"({"bytes":9})");
  EXPECT_EQ(u4["store"].dump(), R"({"id":"acme-store"})");
  EXPECT_EQ(u4["state"], "in-review");
  // Nothing was saved for u3, so it gets a stand-by name. "aborted" is shown as "withdrawn", and
  // the 4 among its problems is skipped because only strings are joined.
  const core::json::Json& u3 = board->entries[1];
  EXPECT_EQ(u3["app"]["name"], "An upload");
  EXPECT_EQ(u3["state"], "withdrawn");
  EXPECT_EQ(u3["message"], "bad icon; no name");
  // The App Store is shown by having no `store` key at all, while another store's plain id becomes
  // an object: "acme-store" turns into {"id":"acme-store"}.
  EXPECT_FALSE(board->entries[2].contains("store"));
  EXPECT_EQ(board->entries[3]["store"].dump(), R"({"id":"acme-store"})");
  EXPECT_TRUE(board->changes.empty());  // u4 kept its state
  // The board is saved privately, as {at, submissions}, and reads back.
  struct stat st {};
  // st_mode also holds the file type, so the mask leaves just the permission bits to compare.
  ASSERT_EQ(::stat(submissions_path(h.data).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ids(saved_board(h.data)), (std::vector<std::string>{"u4", "u3", "s1", "s2"}));
}

TEST(SubmissionsBoard, EachDecisionIsSaidOnceWhileChecksRunTogether) {
  Harness h;
  ASSERT_TRUE(h.intake.started());
  // Uploads answer 404 in both rounds, and the checks still have to succeed on the submissions
  // list alone.
  h.serve(R"({"submissions":[{"id":"s1","state":"in-review","upload":"u1","submittedAt":"2027-01-02T00:00:00Z",
              "app":{"name":"Journal","version":"1.2"}},
             {"id":"s2","state":"checking","submittedAt":"2027-01-01T00:00:00Z","app":{"name":"Atlas"}}]})",
          R"({})", 404);
  std::mutex said_lock;
  std::vector<std::string> said;
  int changed = 0;
  // Both callbacks can be called from the four threads below, so they share one lock around `said`
  // and `changed`.
  StatusVoice voice{[&](const std::string& line) -> std::optional<std::string> {
                      std::lock_guard hold(said_lock);
                      said.push_back(line);
                      return std::nullopt;
                    },
                    [&] {
                      std::lock_guard hold(said_lock);
                      ++changed;
                    }};
  // The first board after sign-in is not news.
  auto first = check_submission_status(h.data, voice);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(changed, 1);

  // The new board is in place before the first thread starts, so all four checks can find the same
  // two decisions: s1 from in-review to approved, s2 from checking to checks-failed.
  h.serve(R"({"submissions":[{"id":"s1","state":"approved","upload":"u1","submittedAt":"2027-01-02T00:00:00Z",
              "app":{"name":"Journal","version":"1.2"}},
             {"id":"s2","state":"checks-failed","message":"no icon.","submittedAt":"2027-01-01T00:00:00Z",
              "app":{"name":"Atlas"}}]})",
          R"({})", 404);
  std::vector<std::thread> checks;
  for (int i = 0; i < 4; ++i) checks.emplace_back([&] { EXPECT_TRUE(check_submission_status(h.data, voice)); });
  for (auto& t : checks) t.join();
  // Two lines from four checks, in board order. Journal is named with its version, and Atlas,
  // which has none, by name alone. The message already ends in a full stop, and the line doesn't
  // double it.
  EXPECT_EQ(said, (std::vector<std::string>{
                      "the App Store approved Journal 1.2. it goes live with the store's next publish.",
                      "Atlas didn't pass the App Store's checks: no icon. fix it and submit it again."}));
  // One from the first check and one from each of the four threads: the second callback runs for a
  // check that had nothing to say, too.
  EXPECT_EQ(changed, 5);
}

TEST(SubmissionsBoard, ASignedOutDeveloperLosesTheTokenAndTheSavedBoardStays) {
  Harness h("stale-token");
  ASSERT_TRUE(h.intake.started());
  h.serve(R"({"submissions":[]})", R"({"uploads":[]})");
  {
    std::lock_guard hold(submissions_lock());
    write_submissions(h.data, {core::json::Json::parse(R"({"id":"s1","state":"checking","app":{"name":"Journal"}})")});
  }
  int changed = 0;
  auto result = check_submission_status(h.data, {[](const std::string&) { return std::optional<std::string>(); },
                                                 [&] { ++changed; }});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the App Store signed you out: sign in again");
  // A check that fails doesn't report a change.
  EXPECT_EQ(changed, 0);
  // Just the token is cleared; the intake's address stays, so signing in again goes to the same
  // place. With the token null, intake_session fails with its own message rather than the
  // signed-out one.
  const core::json::Json record = read_developer(h.data);
  EXPECT_TRUE(record["token"].is_null());
  EXPECT_EQ(record["intake"], h.intake.address());
  EXPECT_EQ(ids(read_submissions(h.data)), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(intake_session(h.data).error(), "sign in to the App Store as a developer first");
}

}  // namespace
}  // namespace tamlix::submission

namespace tamlix::submission {
namespace {

TEST(SubmissionsWatch, AsksTheIntakeOnlyWhileSomethingCanStillChange) {
  Harness h;
  ASSERT_TRUE(h.intake.started());
  h.serve(R"({"submissions":[{"id":"s1","state":"live","app":{"name":"Journal"}}]})", R"({})", 404);
  // A fixed clock handed to the pass, so the ages of the entries below don't depend on the day the
  // test runs.
  const std::int64_t now = *core::parse_rfc3339_ms("2027-01-20T00:00:00Z");
  int changed = 0;
  StatusVoice voice{[](const std::string&) { return std::optional<std::string>(); }, [&] { ++changed; }};
  // Counts requests by the quoted method in the intake's log. Searching again from at + 1 moves
  // past the match just found.
  const auto gets = [&] {
    const std::string log = h.intake.log();
    std::size_t n = 0;
    for (auto at = log.find("\"GET\""); at != std::string::npos; at = log.find("\"GET\"", at + 1)) ++n;
    return n;
  };
  const auto save = [&](const char* entry) {
    std::lock_guard hold(submissions_lock());
    write_submissions(h.data, {core::json::Json::parse(entry)});
  };
  // Approved and already live, so nothing is left to wait for: the pass returns false. The zero
  // count below covers this pass, since saving an entry makes no request.
  save(R"({"id":"s1","state":"approved","submittedAt":"2027-01-01T00:00:00Z","live":{"at":"x"}})");
  EXPECT_FALSE(watch_submissions_pass(h.data, voice, now));
  save(R"({"id":"s1","state":"approved","submittedAt":"2027-01-10T00:00:00Z"})");
  EXPECT_EQ(gets(), 0u);
  EXPECT_TRUE(watch_submissions_pass(h.data, voice, now));
  // One pass makes two requests, one for each list. The uploads list answers 404 here, and the
  // pass still counts as a check that worked.
  EXPECT_EQ(gets(), 2u);
  EXPECT_EQ(changed, 1);
  // Signed out: the pass ends quietly.
  forget_sign_in(h.data);
  // A submission being checked could still change, so the missing sign-in is what ends this pass:
  // the count stays at 2.
  save(R"({"id":"s1","state":"checking"})");
  EXPECT_FALSE(watch_submissions_pass(h.data, voice, now));
  EXPECT_EQ(gets(), 2u);
}

}  // namespace
}  // namespace tamlix::submission
