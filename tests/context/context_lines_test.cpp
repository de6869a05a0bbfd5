/*
 * Checks small pieces of prompt text, from the fallback note and the curiosity section to local
 * app lines and connector setup commands. Several of the functions under test return an empty
 * string when there is nothing to say. The fallback note keeps its state on disk in
 * crossed-note.json, so the calls in that test depend on their order. The curiosity test takes its
 * time as an argument and changes one view step by step, so a later check builds on the edits
 * before it.
 */
#include "context/context_lines.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(FallbackNote, OncePerFallbackAndAgainAfterReturning) {
  TempDir data;
  const std::string first = fallback_brain_note(data / "sub", "viviro", "codex", "ran out of usage");
  EXPECT_TRUE(first.starts_with("\n# This turn is on a fallback brain\n\nHis first choice is viviro, and it ran out of usage, "
                                "so this turn is running on codex."))
      << first;
  EXPECT_TRUE(first.ends_with("\n"));
  EXPECT_TRUE(std::filesystem::exists(data / "sub/crossed-note.json"));
  // The record on disk already names this pair, so the second call stays silent.
  EXPECT_EQ(fallback_brain_note(data / "sub", "viviro", "codex", "ran out of usage"), "");
  EXPECT_NE(fallback_brain_note(data / "sub", "viviro", "gemini", "is overloaded"), "");
  // Running on the first choice again ends the fallback: the record is deleted, and the next
  // fallback is announced even if it is the same one as before.
  EXPECT_EQ(fallback_brain_note(data / "sub", "viviro", "viviro", ""), "");
  EXPECT_FALSE(std::filesystem::exists(data / "sub/crossed-note.json"));
  EXPECT_NE(fallback_brain_note(data / "sub", "viviro", "gemini", "is overloaded"), "");
  write_file(data / "sub/crossed-note.json", R"({"ran_on":"gemini","primary":"viviro"})");
  EXPECT_EQ(fallback_brain_note(data / "sub", "viviro", "gemini", "is overloaded"), "");
  // A record that does not parse counts as no record, so the note is said once more rather than
  // lost.
  write_file(data / "sub/crossed-note.json", "{broken");
  EXPECT_NE(fallback_brain_note(data / "sub", "viviro", "gemini", "is overloaded"), "");
}

TEST(Curiosity, WindowListsAndOpener) {
  ScopedEnv tz("TZ", "UTC");
  const std::int64_t now = 1769850000;
  CuriosityView v;
  // 604800 seconds are seven days, which puts the run at 2026-01-24 09:00, the last second at
  // which it is still shown. It learned four things, of which three are listed.
  v.last_run = CuriosityRun{now - 604800, true, {"one", "two", "three", "four"}};
  v.opener = CuriosityOpener{"morning,   you", now - 1199, "b1"};
  // The opener refers to this entry by its id "b1"; that is how the joke and its explanation get
  // into the text.
  v.bits = {{"b1", "the kettle", "it always boils over"}};
  std::string s = curiosity_context(true, v, now, true);
  EXPECT_EQ(s, "\n\n## What you looked into on your own\nYou last thought on your own 2026-01-24 09:00 (your notes: "
               "docs/research.md). What you learned:\n- one\n- two\n- three\nThe line you opened this conversation with: "
               "\"morning, you\". It calls back to an inside joke of yours, \"the kettle\": it always boils over\n");
  EXPECT_NE(curiosity_context(true, v, now, false).find(" What you learned is in those notes; Read them if he asks about it."),
            std::string::npos);
  // An opener of 1199 seconds was still quoted; at 1200, twenty minutes, its sentence is dropped
  // while the rest stays.
  v.opener->at = now - 1200;
  EXPECT_EQ(curiosity_context(true, v, now, false).find("opened"), std::string::npos);
  // One second later the run is 604801 seconds old and the whole section goes.
  EXPECT_EQ(curiosity_context(true, v, now + 1, true), "");
  EXPECT_EQ(curiosity_context(false, v, now, true), "");
  v.last_run->learned.clear();
  EXPECT_NE(curiosity_context(true, v, now, true).find(" You learned nothing new that time."), std::string::npos);
  v.last_run->ok = false;
  EXPECT_EQ(curiosity_context(true, v, now, true), "");
  EXPECT_EQ(curiosity_context(true, std::nullopt, now, true), "");
}

TEST(LocalApps, MadeHereOnlyAtMostTwenty) {
  TempDir root;
  std::vector<LocalApp> apps;
  for (int i = 0; i < 25; ++i) {
    const auto folder = root / fmt::format("app{}", i);
    write_file(folder / "manifest.json", fmt::format(R"({{"id":"a{}","name":"App {}"}})", i, i));
    apps.push_back({fmt::format("a{}", i), folder, false});
  }
  // Both extra entries go in front of the 25, and neither may use up one of the twenty places. The
  // store app points at a folder with a good manifest, so its flag alone keeps it out; the other
  // has no manifest to read.
  apps.insert(apps.begin(), LocalApp{"store", root / "app0", true});
  apps.insert(apps.begin(), LocalApp{"broken", root / "none", false});
  const auto lines = local_app_lines(apps);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], fmt::format("- App 0 (id `a0`, app, made on this computer, runs from {})", (root / "app0").string()));
}

TEST(SmallLines, SetupLineNameKeyAndDrainBrain) {
  EXPECT_EQ(setup_mcp_line({core::DesignTool::unity, std::filesystem::path("/p/Game")}, "/usr/bin/tamlix", " after he installs it"),
            "run `\"/usr/bin/tamlix\" --setup-mcp unity --project \"/p/Game\"` with your shell after he installs it (he has said "
            "yes to installing these connectors; it prints what it did)");
  EXPECT_EQ(setup_mcp_line({core::DesignTool::blender, std::nullopt}, "tamlix", ""),
            "run `\"tamlix\" --setup-mcp blender` with your shell (he has said yes to installing these connectors; it prints "
            "what it did)");
  // The key ignores case and hyphens and drops a trailing "app", again and again if need be:
  // "x-app-app" ends as "x".
  EXPECT_EQ(name_key("My-Cool-App"), name_key("mycool"));
  EXPECT_EQ(name_key("x-app-app"), "x");
}
