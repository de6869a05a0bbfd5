/*
 * Checks the notice that tells the owner a report has landed, from the name it uses for the team
 * to the line that says when the report will be read. The wording follows from the report's path
 * and not from chance, so a test can repeat a call and compare, and lines said recently are passed
 * in to steer it to another variant. Where several variants are right, a test accepts any of a
 * list or looks for a telling phrase. The display name is worked out from the team key, the
 * report's brief and the project registry on disk, so those tests write a small registry first.
 */
#include "turn/announcement.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using context::Tone;
using reports::ChainDecision;
using reports::SkipReason;

// The hash goes h = h * 31 + character, so "ab" gives 97 * 31 + 98 = 3105. Hashing the two bytes
// of é instead would give 195 * 31 + 169 = 6214 and not 233, and would change the wording picked
// for such paths.
TEST(Announcement, SeedIsTheWrappingHashOfThePathsCharacters) {
  EXPECT_EQ(variant_seed(""), 0u);
  EXPECT_EQ(variant_seed("ab"), 97u * 31u + 98u);
  // é is one character (U+00E9), not two bytes.
  EXPECT_EQ(variant_seed("\xc3\xa9"), 0xE9u);
  // Above the basic plane only the high surrogate of U+1F600 (0xD83D) counts.
  EXPECT_EQ(variant_seed("\xf0\x9f\x98\x80"), 0xD83Du);
  // Worked out apart from the code under test, in unsigned 32-bit arithmetic where overflow is
  // defined to wrap. Six z's still fit; the seventh goes past the limit.
  std::uint32_t h = 0;
  for (char c : std::string(40, 'z')) h = h * 31u + static_cast<unsigned char>(c);
  EXPECT_EQ(variant_seed(std::string(40, 'z')), h);  // wraps, never saturates
}

TEST(Announcement, TeamKeysComeApartAtCapitalsBetweenSmallLetters) {
  // A capital starts a new word only with a small letter on both sides. "myAPI" and "aB" stay
  // whole for want of one after the capital, and the last X of "DataLoaderX" stays attached. The
  // accented case shows that letters are judged as characters, not as ASCII bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WebSite", "Web Site"}, {"myAPI", "myAPI"}, {"web", "web"}, {"aB", "aB"},
      {"DataLoaderX", "Data LoaderX"}, {"\xc3\xa9t\xc3\xa9\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9 \xc3\x89t\xc3\xa9"}};
  for (const auto& [key, want] : cases) EXPECT_EQ(split_team_key(key), want) << key;
}

class DisplayName : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path hq = tmp / "hq";
  void SetUp() override {
    // The second row lists the HQ folder itself as a project, so the rule that HQ is "me" and the
    // registry disagree, and the cases below can show which one wins.
    test::write_file(hq / "Teams/Ops/Projects/REGISTRY.md",
                     "| Name | Slug | Path |\n|---|---|---|\n| Garden Planner | garden | /work/garden |\n"
                     "| Head Office | hqself | " + hq.string() + " |\n");
  }
};

TEST_F(DisplayName, FollowsTheBriefTheRegistryAndTheKey) {
  struct Case {
    std::string team;
    std::string brief;
    std::string want;
  };
  // Ends in a slash, which the registry row doesn't have, so the two only match if the slash is
  // ignored.
  const std::string hq_line = "Team: " + hq.string() + "/\n";
  // In project mode a slug or path found in the registry gives the project's name, and an unknown
  // slug stands for itself. Without that mode an unknown path falls back to the team key. Project
  // mode with no Team line does the same, which gives "Cool Team" without "agent".
  const std::vector<Case> cases = {
      {"dovrin", "", "me"},
      {"HQ", "", "me"},
      {"", "", "the team"},
      {"WebSite", "", "Web Site"},
      {"x", "Mode: project\nTeam: garden\n", "the Garden Planner agent"},
      {"x", "Mode: Project\nTeam: orchard\n", "the orchard agent"},
      {"x", "Mode: project\nTeam: /work/garden/\n", "the Garden Planner agent"},
      {"x", "Team: /work/garden\n", "the Garden Planner agent"},
      {"x", "Team: /elsewhere/unknown\n", "x"},
      // The HQ folder itself is the assistant, unless a project run names it.
      {"web", hq_line, "me"},
      {"web", "Mode: project\n" + hq_line, "the Head Office agent"},
      {"CoolTeam", "Mode: project\n", "Cool Team"},
  };
  for (const auto& c : cases) {
    // The brief's lines must come before the Reply heading, as in a real report, and an empty
    // brief leaves only the title above it.
    const std::string text = "# r\n\n" + c.brief + "\n## Reply\n\nDone.\n";
    EXPECT_EQ(team_display_name(c.team, text, hq), c.want) << c.team << " / " << c.brief;
  }
}

// With no registry the slug can't be turned into a name, but it still beats the team key "x".
TEST_F(DisplayName, AnUnreadableRegistryCountsAsEmpty) {
  fs::remove_all(hq / "Teams");
  EXPECT_EQ(team_display_name("x", "Mode: project\nTeam: garden\n\n## Reply\n", hq), "the garden agent");
}

// The team is the same throughout because the tests set the display name directly. The path
// matters more than it seems: changing it can change the wording.
reports::LandedReport landed(std::string display, std::string summary, std::string path = "/hq/Log/Reports/a.md") {
  reports::LandedReport l;
  l.team = "web";
  l.display = std::move(display);
  l.summary = std::move(summary);
  l.path = std::move(path);
  return l;
}

TEST(Announcement, HeadlineFamilyFollowsOwnTeamAndSummary) {
  struct Case {
    std::string display;
    std::string summary;
    Tone tone;
    // "he Web agent" lacks its first letter so that both "the" and "The" match, whichever the tone
    // produces.
    std::vector<std::string> any_of;  // words one of which the headline holds
    bool summary_shown;
  };
  const std::vector<Case> cases = {
      {"the Web agent", "Fixed the login.", Tone::Deadpan, {"the Web agent"}, true},
      {"the Web agent", "  ", Tone::Deadpan, {"on disk"}, false},
      {"me", "Fixed the login.", Tone::Deadpan, {"i'm back", "back.", "i ", "here's what i did", "my own"}, true},
      {"me", "", Tone::Deadpan, {"on disk"}, false},
      // Sentence case: the display name may open the line with a capital.
      {"the Web agent", "Fixed the login.", Tone::Upbeat, {"he Web agent"}, true},
      {"me", "", Tone::Plain, {"The report is on disk.", "It's on disk."}, false},
  };
  for (const auto& c : cases) {
    const std::string text = report_announcement(landed(c.display, c.summary), {}, c.tone);
    // The headline ends at the first blank line. If there is none, find returns npos and the whole
    // text is taken.
    const std::string headline = text.substr(0, text.find("\n\n"));
    EXPECT_TRUE(std::any_of(c.any_of.begin(), c.any_of.end(),
                            [&](const std::string& w) { return headline.find(w) != std::string::npos; }))
        << headline;
    EXPECT_EQ(text.find("Fixed the login.") != std::string::npos, c.summary_shown) << text;
    // A placeholder left in the text would mean a template was used without the name being filled
    // in.
    EXPECT_EQ(headline.find("{team}"), std::string::npos);
    if (c.display == "me") {
      // The assistant's own reports need sentences in the first person; putting "me" into a team
      // sentence would give "me is".
      EXPECT_EQ(headline.find("me is"), std::string::npos) << headline;
    }
  }
}

TEST(Announcement, TheSamePathGivesTheSameWordingUnlessItWasJustSaid) {
  const auto l = landed("the Web agent", "Fixed it.", "/hq/Log/Reports/20261031-1405-web-fix.md");
  const std::string first = report_announcement(l, {}, Tone::Deadpan);
  EXPECT_EQ(report_announcement(l, {}, Tone::Deadpan), first);
  const std::string headline = first.substr(0, first.find("\n\n"));
  // The recent line has words in front of the headline, so a match anywhere inside it must count,
  // not only an equal line.
  const std::string again = report_announcement(l, {"earlier: " + headline}, Tone::Deadpan);
  EXPECT_NE(again.substr(0, again.find("\n\n")), headline);
  // Another path may well start elsewhere in the list.
  std::set<std::string> headlines;
  // Twenty paths must give at least six headlines. The bound is loose because different paths may
  // well land on the same variant.
  for (int n = 0; n < 20; ++n) {
    const std::string t = report_announcement(landed("the Web agent", "x", "/r/" + std::to_string(n) + ".md"), {},
                                              Tone::Deadpan);
    headlines.insert(t.substr(0, t.find("\n\n")));
  }
  EXPECT_GT(headlines.size(), 5u);
}

TEST(Announcement, DeclinedStepsAndTheAssistantsOwnStepsGetTheirParagraphs) {
  auto l = landed("the Web agent", "Shipped.");
  l.needs_owner = {"Retry the upload of the build"};
  // The line break in the quoted answer becomes a space, so the quote stays on one line, and the
  // step loses its full stop where it is worked into the sentence. The time is only checked up to
  // "you said at ", as the clock text after it is not fixed here.
  l.declined = {reports::DeclinedStep{"Rotate the API key.", "no, don't\nrotate it", 1'700'000'000}};
  const std::string text = report_announcement(l, {}, Tone::Deadpan);
  EXPECT_NE(text.find("you said at "), std::string::npos) << text;
  EXPECT_NE(text.find("\"no, don't rotate it\" so i've left out the step it asked of you: Rotate the API key\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("mine to do, not yours:\n- Retry the upload of the build"), std::string::npos) << text;
}

TEST(Announcement, LongNoticesAreCutTo8192Characters) {
  const std::string text = report_announcement(landed("the Web agent", std::string(9000, 'a')), {}, Tone::Deadpan);
  std::size_t chars = 0;
  // Counts characters by leaving out UTF-8 continuation bytes, those of the form 10xxxxxx. The
  // closing ellipsis takes three bytes but counts once, and it is part of the limit, not added on
  // top.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, NOTICE_MAX_CHARS);
  EXPECT_TRUE(text.ends_with("\u2026"));
}

TEST(Announcement, WaitLinesByDecisionAndTone) {
  const std::string path = "/hq/Log/Reports/20261031-1405-web-fix.md";
  struct Case {
    ChainDecision decision;
    Tone tone;
    std::vector<std::string> from;  // empty: no line
  };
  const std::vector<Case> cases = {
      {{ChainDecision::Kind::skip, SkipReason::paused},
       Tone::Upbeat,
       {"Everything's paused, so this one waits for you.", "Work is paused. This one waits until you press play or ask.",
        "Paused, so i'm not acting on it. It waits for you.", "Paused, so I'm not acting on it. It waits for you."}},
      {{ChainDecision::Kind::after_current, SkipReason::off},
       Tone::Plain,
       {"I'll go through it properly once I've finished the current one.", "It's next, after the one I'm on.",
        "I'll read it as soon as this turn is done."}},
      {{ChainDecision::Kind::after_his_next, SkipReason::off},
       Tone::Deadpan,
       {"you're mid-sentence, so it waits. i'll go through it after your next message.",
        "you're typing, so it waits for your next message.", "i'll read it after you send what you're writing.",
        "not interrupting you. it waits until your next message.", "it'll keep. i'll get to it after you send."}},
      {{ChainDecision::Kind::skip, SkipReason::batched}, Tone::Deadpan, {}},
      {{ChainDecision::Kind::skip, SkipReason::same_request}, Tone::Upbeat, {}},
  };
  for (const auto& c : cases) {
    const auto line = wait_line(c.decision, path, {}, c.tone);
    // An empty list means silence is expected, so the case ends here, before the line would be
    // dereferenced.
    if (c.from.empty()) {
      EXPECT_FALSE(line.has_value());
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(std::find(c.from.begin(), c.from.end(), *line), c.from.end()) << *line;
  }
  // Kept out of the table because only one word is checked: whatever the variant, the line has to
  // mention a decision.
  const auto deep = wait_line({ChainDecision::Kind::skip, SkipReason::too_deep}, path, {}, Tone::Deadpan);
  ASSERT_TRUE(deep.has_value());
  EXPECT_NE(deep->find("decision"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::turn
