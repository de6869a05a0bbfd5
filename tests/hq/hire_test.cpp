/*
 * Checks how a hire turns a team name and purpose into a slug, a one-sentence request and a call
 * to the queue, and what it answers when any step refuses. The Hiring fixture gives a test its own
 * folders and a queue that records calls and returns a preset answer. A sensitive hire also needs
 * an acknowledgement stored in settings.json, so those tests save settings, hire, acknowledge and
 * hire again, comparing the file's bytes wherever nothing may be written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "hq/hire.hpp"
#include "support/test_support.hpp"

namespace tamlix::hq {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

struct Queued {
  fs::path hq;
  std::string text;
};

// tmp must stay declared before home and data, which are built from it. The queue lambda captures
// this, so a copied fixture would still record into the original one.
struct Hiring {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = tmp / "data";
  std::vector<Queued> queued;
  Result<bool> answer = true;
  // The call is recorded before the answer is given, so a hire whose queue fails still counts in
  // queued. The answer is read at call time, which lets a test change it between hires.
  QueueRequest queue = [this](const fs::path& hq, const std::string& text) -> Result<bool> {
    queued.push_back({hq, text});
    return answer;
  };
  Hiring() { fs::create_directories(home); }
  Result<HireReply> hire(std::string_view name, std::string_view purpose = "", bool sensitive = false) {
    return hire_team(data, home, name, purpose, sensitive, queue);
  }
  core::Settings settings() { return core::load_settings(data, home); }
  // A failed ASSERT_TRUE leaves this function but not the test that called it, so the test would
  // go on without the acknowledgement.
  void acknowledge() {
    core::Settings s = settings();
    s.memory.sensitive_ack = "2026-01-31T09:00:00Z";
    ASSERT_TRUE(core::save_settings(data, s));
  }
};

// Counts pieces, not bytes: 81 times "é" is 81 characters but 162 bytes in UTF-8.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(HireTeam, NamesAndPurposesAreChecked) {
  Hiring h;
  struct Case {
    std::string name;
    std::string purpose;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"   \t ", "", "give the team a name (80 characters at most)"},
      {repeat("é", 81), "", "give the team a name (80 characters at most)"},
      {"!!! ???", "", "give the team a name"},
      {"Ok", repeat("x", 601), "keep the purpose under 600 characters"},
  };
  for (const auto& c : refused) EXPECT_EQ(h.hire(c.name, c.purpose).error(), c.error) << c.name;
  EXPECT_TRUE(h.queued.empty());

  // Both limits are met exactly: 5 + 72 + 3 is 80 characters, and the purpose has 600. A count in
  // bytes would refuse this name. The accents and the space between "Caf" and "Zed" shrink to one
  // hyphen.
  auto accented = h.hire("Café " + repeat("é", 72) + "Zed", repeat("y", 600));
  ASSERT_TRUE(accented) << accented.error();
  EXPECT_EQ(accented->slug, "caf-zed");
  ASSERT_EQ(h.queued.size(), 1u);
  EXPECT_EQ(h.queued[0].hq, h.settings().hq_root);
}

TEST(HireTeam, SlugsKeepAsciiLettersAndDigits) {
  struct Case {
    std::string name;
    std::string slug;
  };
  // Each run of other characters becomes one hyphen, with none at either end. In the last case 16
  // times "ab-" is 48 characters, and keeping 47 drops the closing hyphen.
  const std::vector<Case> cases = {
      {"Growth Team", "growth-team"},
      {"  R&D -- 2026 ", "r-d-2026"},
      {"--Ops--", "ops"},
      {"Ünïcödé", "n-c-d"},
      {repeat("ab ", 30), repeat("ab-", 16).substr(0, 47)},
  };
  for (const auto& c : cases) EXPECT_EQ(hire_slug(core::trim_text(c.name)), c.slug) << c.name;
}

TEST(HireTeam, RequestTextIsOneSentence) {
  // Runs of spaces and line breaks become single spaces. A full stop is added unless the purpose
  // already ends in one, as "write the manual." does.
  EXPECT_EQ(hire_request_text("Growth  Team", "find\n new   customers", false),
            "Hire a new team called Growth Team: find new customers.");
  EXPECT_EQ(hire_request_text("Legal", "", true), "Hire a new team called Legal. This team handles sensitive information.");
  EXPECT_EQ(hire_request_text("Docs", "write the manual.", false), "Hire a new team called Docs: write the manual.");
}

TEST(HireTeam, SensitiveHireWaitsForTheNoticeThenIsRecordedOnce) {
  Hiring h;
  ASSERT_TRUE(core::save_settings(h.data, h.settings()));
  std::string before = read_all(h.data / "settings.json");
  // An unacknowledged notice is a successful reply with its own status and a null slug, not an
  // error.
  auto owed = h.hire("Legal Desk", "contracts", true);
  ASSERT_TRUE(owed);
  EXPECT_EQ(core::json::write_compact(*owed), R"({"status":"needs-disclosure","slug":null})");
  EXPECT_TRUE(h.queued.empty());
  EXPECT_EQ(read_all(h.data / "settings.json"), before);

  h.acknowledge();
  // Hiring the same team twice queues two requests but leaves one entry in sensitive_teams.
  for (int i = 0; i < 2; ++i) {
    auto queued = h.hire("Legal Desk", "contracts", true);
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_EQ(core::json::write_compact(*queued), R"({"status":"queued","slug":"legal-desk"})");
  }
  EXPECT_EQ(h.settings().memory.sensitive_teams, std::vector<std::string>{"legal-desk"});
  ASSERT_EQ(h.queued.size(), 2u);
  EXPECT_EQ(h.queued[0].text, "Hire a new team called Legal Desk: contracts. This team handles sensitive information.");
}

// The mark reads the acknowledgement again from the file: a notice not stored
// there gives no slug and writes nothing, whatever an earlier copy said.
TEST(HireTeam, TheSensitiveMarkReadsTheAcknowledgementUnderTheLock) {
  Hiring h;
  ASSERT_TRUE(core::save_settings(h.data, h.settings()));
  const std::string before = read_all(h.data / "settings.json");
  auto withdrawn = mark_team_sensitive(h.data, h.home, "Sales & Ops", true);
  ASSERT_TRUE(withdrawn) << withdrawn.error();
  EXPECT_EQ(withdrawn->answer, SlugAnswer::no_slug);
  EXPECT_EQ(read_all(h.data / "settings.json"), before);

  h.acknowledge();
  // A team that isn't sensitive gets its slug without being added to the list.
  auto plain = mark_team_sensitive(h.data, h.home, "Growth", false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->slug, "growth");
  EXPECT_TRUE(plain->settings.memory.sensitive_teams.empty());
  for (int i = 0; i < 2; ++i) {
    auto marked = mark_team_sensitive(h.data, h.home, "Sales & Ops", true);
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(marked->answer, SlugAnswer::slug);
    EXPECT_EQ(marked->slug, "sales-ops");
    EXPECT_EQ(marked->settings.memory.sensitive_teams, std::vector<std::string>{"sales-ops"});
  }
  EXPECT_EQ(h.settings().memory.sensitive_teams, std::vector<std::string>{"sales-ops"});

  // This parses as JSON but has the wrong shape. The error must name the file, and the file must
  // keep its bytes rather than be replaced with defaults.
  write_file(h.data / "settings.json", R"({"memory":null})");
  auto broken = mark_team_sensitive(h.data, h.home, "Growth", true);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with((h.data / "settings.json").string() + ": ")) << broken.error();
  EXPECT_EQ(read_all(h.data / "settings.json"), R"({"memory":null})");
}

TEST(HireTeam, FailuresOfTheQueueAndTheSettingsAreAnswered) {
  Hiring h;
  h.answer = false;  // the drainer did not start: still queued
  EXPECT_EQ(h.hire("Ops")->status, "queued");
  h.answer = fail("QUEUE.md kept changing while the change was being applied");
  EXPECT_EQ(h.hire("Ops").error(), "QUEUE.md kept changing while the change was being applied");
  EXPECT_EQ(hire_team(h.data, h.home, "Ops", "", false, nullptr).error(), "the queue is not available in this build");

  write_file(h.data / "settings.json", "{ not settings");
  // The two earlier hires were both recorded, so the count is compared with its value here and not
  // with zero.
  std::size_t asked = h.queued.size();
  EXPECT_FALSE(h.hire("Ops"));
  EXPECT_EQ(h.queued.size(), asked);
  EXPECT_EQ(read_all(h.data / "settings.json"), "{ not settings");
}

}  // namespace
}  // namespace tamlix::hq
