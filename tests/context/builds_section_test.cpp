/*
 * Writes small Log folders to disk and checks the text that builds_context makes of them: who has
 * which build, what each channel has staged or live, and which copies sent bug reports. The clock,
 * this copy's version and the changelog are passed in, and the rest is read from the folder on
 * each call, so a test can add a file and call again. Most checks search for whole passages, so
 * they also pin the order of lines and the wording.
 */
#include "context/builds_section.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"
#include "context/fixed_now.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

namespace {


// Puts a latest.json where a release's feed keeps it. The same release with another feed makes a
// second file, which is how one version gets its Mac and Windows halves.
void manifest(const TempDir& hq, std::string_view release, std::string_view feed, std::string_view json) {
  write_file(hq / fmt::format("Log/Builds/{}/1/{}/x/latest.json", release, feed), std::string(json));
}

std::string rfc(std::int64_t t) { return core::utc_stamp(t); }

}  // namespace

TEST(BuildsSection, PeopleLinesOrTheMissingLine) {
  TempDir hq;
  const BuildsInputs in{NOW, "1.4.0", ""};
  EXPECT_NE(builds_context(hq.path(), in).find("People: Log/Builds/FIELD.md is missing"), std::string::npos);
  // A file with no list in it is reported just like a missing one.
  write_file(hq / "Log/Builds/FIELD.md", "Just prose here.\nNo list.\n");
  EXPECT_NE(builds_context(hq.path(), in).find("People: Log/Builds/FIELD.md is missing"), std::string::npos);
  // The indent, the carriage return and the run of blanks after "Ben" are tidied away, and the
  // bullet with nothing after it gives no line.
  write_file(hq / "Log/Builds/FIELD.md", "# Field\n  - Ana has 1.3.0 (beta)  \r\n-   \n- Ben   has 1.2.0\n");
  const std::string s = builds_context(hq.path(), in);
  EXPECT_NE(s.find("People and their builds:\n- Ana has 1.3.0 (beta)\n- Ben has 1.2.0\nThis Tamlix: 1.4.0.\n"), std::string::npos)
      << s;
}

TEST(BuildsSection, ReleasesMergeAndLiveStates) {
  // Times are printed in local time, so the zone is fixed. NOW is 2026-01-31 09:00 UTC here, which
  // puts 47 hours earlier at 2026-01-29 10:00 and 49 hours earlier at 08:00.
  ScopedEnv tz("TZ", "UTC");
  TempDir hq;
  manifest(hq, "release-1.5", "updates", R"({"channel":"stable","version":"1.5.0","platforms":{"darwin-aarch64":{}},"published":")" +
                                            rfc(NOW - 47 * 3600) + R"("})");
  // Has no published time, so the merged line "1.5.0 (Mac + Windows)" takes its staged time from
  // the other feed.
  manifest(hq, "release-1.5", "updates-windows", R"({"channel":"stable","version":"1.5.0","platforms":{"windows-x86_64":{}}})");
  // Skipped because of its folder's name; otherwise 9.0.0 would be the highest stable version.
  manifest(hq, "release-9-SUPERSEDED", "updates", R"({"channel":"stable","version":"9.0.0"})");
  const std::string beta = R"({"channel":"beta","version":"2.0.0-rc.1","published":")" + rfc(NOW - 49 * 3600) + R"("})";
  // Here the manifest is wrapped as base64 inside a payload, and it must read like a plain one.
  manifest(hq, "release-2", "updates", R"({"payload":")" + core::base64_encode(beta) + R"("})");
  // A payload that can't be decoded is passed over without spoiling the other lines.
  manifest(hq, "release-3", "updates", R"({"payload":"not base64!"})");
  // Only the two entries above the "## 1.3.0" heading count as unreleased. They are printed
  // without the bold marks and the "added:" label.
  const BuildsInputs in{NOW, "1.4.0", "- **Fixed the popup**\n- added: a thing here\n## 1.3.0\n- **old**\n"};
  std::string s = builds_context(hq.path(), in);
  EXPECT_NE(s.find("- beta: 2.0.0-rc.1, staged 2026-01-29 08:00; when its feed went live is not recorded\n"), std::string::npos) << s;
  EXPECT_NE(s.find("- stable: 1.5.0 (Mac + Windows), staged 2026-01-29 10:00; not recorded live (Log/Builds/LIVE.json): say it "
                   "is staged, not out, unless a report says its feed went live\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("9.0.0"), std::string::npos);
  EXPECT_NE(s.find("Installed here, in no release yet (2 on this Tamlix 1.4.0 that no channel has; CHANGELOG.md \"Unreleased\")"),
            std::string::npos);
  EXPECT_NE(s.find("- Fixed the popup\n- a thing here\n2.0.0-rc.1 is newer than this Tamlix"), std::string::npos) << s;

  // Stable's live version equals the staged one, so it counts as out; beta's feed is still on
  // 1.9.0, so 2.0.0-rc.1 doesn't. The +01:00 time is shown in the local zone, 10:00 becoming
  // 09:00.
  write_file(hq / "Log/Builds/LIVE.json",
             R"({"channels":{"stable":{"version":"1.5.0","live":")" + rfc(NOW - 3600) +
                 R"("},"beta":{"version":"1.9.0","live":"2026-01-20T10:00:00+01:00"}}})");
  s = builds_context(hq.path(), in);
  EXPECT_NE(s.find("- stable: 1.5.0 (Mac + Windows), live on its feed since 2026-01-31 08:00\n"), std::string::npos) << s;
  EXPECT_NE(s.find("- beta: 2.0.0-rc.1, staged 2026-01-29 08:00, NOT live yet: its feed still offers 1.9.0 (live since "
                   "2026-01-20 09:00); don't call 2.0.0-rc.1 out or released until it is\n"),
            std::string::npos)
      << s;
}

TEST(BuildsSection, FieldCopiesNewestPerPairAtMostSix) {
  TempDir hq;
  // Seven Linux copies on channels c0 to c6, each a day newer than the last. With room for six, b0
  // is the one that drops out.
  for (int i = 0; i < 7; ++i)
    write_file(hq / fmt::format("Log/Bugs/b{}.json", i),
               fmt::format(R"({{"created":"2026-01-0{}T09:00:00Z","from":"linux","app":{{"release":true,"channel":"c{}","version":"1.0.{}"}},"description":"Filed by Dovrin from the user's message.\n\nIt froze. Then more."}})",
                           i + 1, i, i));
  // The same system and channel as b6 but older, so b6 speaks for that copy.
  write_file(hq / "Log/Bugs/dup.json",
             R"({"created":"2026-01-01T10:00:00Z","from":"linux","app":{"release":true,"channel":"c6","version":"0.9"}})");
  // Dated later than the rest but not a release copy, so it isn't listed.
  write_file(hq / "Log/Bugs/dev.json", R"({"created":"2027","from":"mac","app":{"release":false,"channel":"x","version":"2"}})");
  write_file(hq / "Log/Bugs/mac.json", R"({"created":"2026-01-01","app":{"release":true,"version":"3.0.0"}})");
  // Would be the newest of all, but the extension is matched by case and .JSON isn't read.
  write_file(hq / "Log/Bugs/b9.JSON", R"({"created":"2028-01-01","from":"mac","app":{"release":true,"version":"9"}})");
  const std::string s = builds_context(hq.path(), {NOW, "1.0.0", ""});
  // The quote leaves out the opening "Filed by" paragraph and stops after the first sentence that
  // follows it.
  EXPECT_NE(s.find("Copies seen in the field (the newest bug report from each):\n- 2026-01-07 a Linux copy on c6 ran 1.0.6: "
                   "\xE2\x80\x9CIt froze.\xE2\x80\x9D (Log/Bugs/b6.json)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("(Log/Bugs/b1.json)"), std::string::npos);
  EXPECT_EQ(s.find("(Log/Bugs/b0.json)"), std::string::npos) << "only six copies";
  EXPECT_EQ(s.find("(Log/Bugs/mac.json)"), std::string::npos) << "older than the six";
  EXPECT_EQ(s.find("dup.json"), std::string::npos);
  EXPECT_EQ(s.find("dev.json"), std::string::npos);
  EXPECT_EQ(s.find("b9.JSON"), std::string::npos);
}

TEST(BuildsSection, AReportThatSaysLittleStillNamesItsCopy) {
  TempDir hq;
  write_file(hq / "Log/Bugs/a.json", R"({"created":"2026-01-02T09:00:00Z","app":{"release":true,"version":"1.2.0"}})");
  const std::string s = builds_context(hq.path(), {NOW, "1.0.0", ""});
  // A missing system or channel shows as a question mark, and with no description the quote and
  // its colon are left out.
  EXPECT_NE(s.find("- 2026-01-02 a ? copy on ? ran 1.2.0 (Log/Bugs/a.json)\n"), std::string::npos) << s;
}
