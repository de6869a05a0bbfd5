/*
 * Pins the short words and the icon that a run's step is shown with, given its kind, name and
 * detail. One table drives plain_step over shell lines, kit scripts, file tools, MCP tools and
 * notes; the tests after it cover the length limit and the small word helpers. Words and icon are
 * compared exactly, so rewording a step in the code means changing its row here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "runs/plain_step.hpp"

namespace tamlix::runs {
namespace {

// The first three fields go to plain_step as they stand, and the last two are what must come back.
// Members are filled by position, so their order has to match the rows of the table.
struct StepCase {
  std::string kind;
  std::string name;
  std::string detail;
  std::string icon;
  std::string words;
};

// Holds nothing of its own; it only ties the row type to the parameterised test.
class PlainStepTable : public testing::TestWithParam<StepCase> {};

// The inputs are printed on failure because the suite names its cases by number, which alone would
// not tell which row broke.
TEST_P(PlainStepTable, ReadsAsThePlainWordsAndIcon) {
  const auto& c = GetParam();
  const PlainStep step = plain_step(c.kind, c.name, c.detail);
  EXPECT_EQ(step.words, c.words) << c.kind << " " << c.name << " " << c.detail;
  EXPECT_EQ(step.icon, c.icon) << c.kind << " " << c.name << " " << c.detail;
}

// Rows often come in pairs that mark a border. "git push origin" is syncing, but with -C repo
// ahead of push it reads as checking the history. An echo is passed over when ls follows, yet
// alone it gives the generic words. Three shells inside one another still lead to the ls, while
// the four-deep row falls back to the generic words. project.sh takes "acme" as the name with or
// without quotes, but not --list. For a note the kind decides first, so the name Bash has no
// effect.
INSTANTIATE_TEST_SUITE_P(
    Steps, PlainStepTable,
    testing::Values(
        // Shell lines: wrappers, prefixes, passed-over pieces, sub-words.
        StepCase{"tool", "Bash", "bash -lc 'cd app && npm test'", "build", "Running tests"},
        StepCase{"tool", "Bash", "FOO=1 sudo timeout 30 make check", "build", "Running tests"},
        StepCase{"tool", "Bash", "timeout -k 5 1.5s 10s make", "build", "Building"},
        StepCase{"tool", "Bash", "echo done; ls -la", "folder", "Looking through folders"},
        StepCase{"tool", "Bash", "echo hi", "terminal", "Running a command"},
        StepCase{"tool", "Bash", "git -C repo push", "git", "Checking the code history"},
        StepCase{"tool", "Bash", "git push origin", "git", "Syncing the code"},
        StepCase{"tool", "Bash", "bash -c", "terminal", "Running a command"},
        StepCase{"tool", "Bash", "bash -c \"bash -c 'bash -c \"bash -c ls\"'\"", "terminal", "Running a command"},
        StepCase{"tool", "Bash", "sh -c \"sh -c 'sh -c ls'\"", "folder", "Looking through folders"},
        StepCase{"tool", "PowerShell", "cmd /c python3 x.py", "script", "Running a script"},
        StepCase{"tool", "Bash", "./gradlew test", "build", "Running tests"},
        StepCase{"tool", "Bash", "/usr/bin/git commit -m x", "git", "Saving the code"},
        StepCase{"tool", "Bash", "npm i", "build", "Installing packages"},
        StepCase{"tool", "Bash", "yarn build", "build", "Running a project task"},
        StepCase{"tool", "Bash", "$HOME/bin/viviro -p x", "team", "Asking another brain"},
        StepCase{"tool", "Bash", "frobnicate --all", "terminal", "Running a command"},
        // Kit scripts.
        StepCase{"tool", "Bash", "queue.sh", "queue", "Checking the queue"},
        StepCase{"tool", "Bash", "queue.sh show", "queue", "Checking the queue"},
        StepCase{"tool", "Bash", "queue.sh add x", "queue", "Updating the queue"},
        StepCase{"tool", "Bash", ".viviro/scripts/dispatch.sh x", "team", "Sending work to the team"},
        StepCase{"tool", "Bash", ".viviro/scripts/dispatch-running.sh", "team", "Checking on the team"},
        StepCase{"tool", "Bash", "project.sh acme", "team", "Sending work to acme"},
        StepCase{"tool", "Bash", "project.sh \"acme\" go", "team", "Sending work to acme"},
        StepCase{"tool", "Bash", "project.sh --list", "team", "Sending work to the team"},
        StepCase{"tool", "Bash", "cd hq && ./note.sh add", "note", "Updating Decisions"},
        StepCase{"tool", "Bash", "backup.sh", "script", "Running one of HQ's scripts"},
        // File and helper tools.
        StepCase{"tool", "Read", "/a/b/notes.md/", "read", "Reading notes.md"},
        StepCase{"tool", "Read", "", "read", "Reading a file"},
        StepCase{"tool", "Edit", "", "write", "Writing a file"},
        StepCase{"tool", "MultiEdit", "C:\\x\\y.txt", "write", "Editing y.txt"},
        StepCase{"tool", "Write", "/tmp/out.json", "write", "Writing out.json"},
        StepCase{"tool", "Task", "fix the login form", "team", "Helper: fix the login form"},
        StepCase{"tool", "Agent", "src/a.txt", "team", "Handing part to a helper"},
        StepCase{"tool", "Grep", "TODO", "search", "Searching through files"},
        StepCase{"tool", "TodoWrite", "", "plan", "Making a plan"},
        // MCP tools.
        StepCase{"tool", "mcp__github__create_issue", "", "app", "Using GitHub"},
        StepCase{"tool", "mcp__unity-mcp__run", "", "app", "Using Unity"},
        StepCase{"tool", "mcp__viviro_ai_Google_Calendar__list", "", "app", "Using Google Calendar"},
        StepCase{"tool", "mcp__viviro_ai_Gmail__send", "", "app", "Using Gmail"},
        StepCase{"tool", "mcp__my_server__x", "", "app", "Using My Server"},
        StepCase{"tool", "mcp__figmaMCP", "", "app", "Using Figma"},
        StepCase{"tool", "mcp__tamlix_browser__click", "", "browser", "Clicking on the page"},
        StepCase{"tool", "mcp__tamlix_browser__teleport", "", "browser", "Working in the browser"},
        StepCase{"tool", "mcp__tamlix_gate__ask", "", "check", "Checking it's allowed"},
        StepCase{"tool", "mcp__tessmoor__fill", "", "key", "Using your password manager"},
        // Unknown tools and notes.
        StepCase{"tool", "my_cool-tool", "", "app", "Using My Cool Tool"},
        StepCase{"tool", "", "", "app", "Using a tool"},
        StepCase{"note", "queued", "", "queue", "Added to the queue"},
        StepCase{"note", "reattached", "x", "note", "Picked back up"},
        StepCase{"note", "anything", "  ", "note", "Working on it"},
        StepCase{"note", "anything", "Read the brief", "note", "Read the brief"},
        // A Bash step named as a note is a note, not a command.
        StepCase{"note", "Bash", "ls", "note", "ls"}));

// The limit of 48 includes the ellipsis, so sixty letters come back as 47 of them plus one sign.
TEST(PlainStep, LongPhrasesAreCutToFortyEightCharacters) {
  const std::string sixty(60, 'x');
  EXPECT_EQ(shorten_words(sixty), std::string(47, 'x') + "\u2026");
  // Outer spaces go before the count: 51 characters come in, and the 48 left fit exactly, so
  // nothing is cut.
  EXPECT_EQ(shorten_words("  " + std::string(48, 'y') + " "), std::string(48, 'y'));
  // Characters, not bytes: 48 two-byte letters stay whole.
  std::string accents;
  // These 48 letters take 96 bytes, so a limit counted in bytes would cut them.
  for (int i = 0; i < 48; ++i) accents += "\u00e9";
  EXPECT_EQ(shorten_words(accents), accents);
  // The limit holds for the whole phrase, prefix included: 8 characters of "Helper: ", 39 letters
  // and the ellipsis make 48.
  EXPECT_EQ(plain_step("tool", "Task", std::string(70, 'z')).words, "Helper: " + std::string(39, 'z') + "\u2026");
}

TEST(PlainStep, SmallHelpers) {
  // Underscores and spaces leave no word at all, so the fallback words are used.
  EXPECT_EQ(tool_words("  __ "), "a tool");
  // The first letter of each word is raised even outside ASCII, so a plain byte-wise toupper would
  // not do.
  EXPECT_EQ(tool_words("\u00e9t\u00e9_plan"), "\u00c9t\u00e9 Plan");
  // Both kinds of slash separate parts, and trailing slashes and outer spaces are dropped first;
  // otherwise the last part here would be empty.
  EXPECT_EQ(last_path_part(" a/b\\c// "), "c");
  EXPECT_EQ(last_path_part("plain"), "plain");
}

}  // namespace
}  // namespace tamlix::runs
