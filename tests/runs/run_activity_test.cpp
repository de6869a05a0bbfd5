/*
 * Checks how the recorded tool calls of a run become the short past-tense lines shown for a turn.
 * The first tests take the pieces one by one: the gist of a page answer, the click filter, the
 * label limit, the wording per tool and the pairing of calls with their results. The folder tests
 * then write run records with streams to a temporary place and read the whole answer back as JSON.
 * The last test covers who may watch a run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"
#include "runs/plain_step.hpp"
#include "runs/run_activity.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

using Text = std::optional<std::string>;

// The text is cut at the first "The page is now", then outer white space and closing dots go,
// including the no-break and em spaces that a plain ASCII trim would leave. No answer stays no
// answer, while "..." becomes an empty string, so callers can tell the two apart.
TEST(RunActivity, PageAnswerGist) {
  const std::vector<std::pair<Text, Text>> cases = {
      {std::nullopt, std::nullopt},
      {"Opened the page. The page is now at the top.", "Opened the page"},
      {"Clicked Save.\nThe page is now at the top.\nmore", "Clicked Save"},
      {"  Waiting for the page...  ", "Waiting for the page"},
      {"Done. The page is now here. The page is now there", "Done"},
      {"\u00a0Scrolled down\u2003\n", "Scrolled down"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(page_answer_gist(in), out) << in.value_or("(none)");
}

// The gist passes unchanged if it starts with "Clicked", with that capital; anything else gives
// nothing, so a click that hit nothing doesn't replace the tool's usual words.
TEST(RunActivity, ClickedOnly) {
  const std::vector<std::pair<Text, Text>> cases = {
      {"Clicked Save", "Clicked Save"},
      {"Clicked", "Clicked"},
      {"Clicke", std::nullopt},
      {"Opened the page", std::nullopt},
      {"clicked Save", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clicked_only(in), out) << in.value_or("(none)");
  // Applied to a click tool's gist, as the activity lines do.
  EXPECT_EQ(clicked_only(page_answer_gist("Clicked Send. The page is now at the inbox.")), "Clicked Send");
  EXPECT_EQ(clicked_only(page_answer_gist("Nothing to click here.")), std::nullopt);
}

// The same limit as for shorten_words, here reached through make_plain_step: spaces are trimmed
// before counting, 48 characters stay whole, and 49 become 47 plus the ellipsis. The icon passes
// through untouched.
TEST(RunActivity, StepLabelsNeverPass48Characters) {
  const std::string exactly48(48, 'x');
  const std::string forty_nine = std::string(48, 'y') + "z";
  // Characters, not bytes: 49 two-byte characters are cut after 47 of them.
  std::string accented;
  for (int i = 0; i < 49; ++i) accented += "\xc3\xa9";
  std::string accented47;
  for (int i = 0; i < 47; ++i) accented47 += "\xc3\xa9";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Opening a page \n", "Opening a page"},
      {exactly48, exactly48},
      {forty_nine, std::string(47, 'y') + "\u2026"},
      {"  " + exactly48 + "  ", exactly48},
      {accented, accented47 + "\u2026"},
  };
  for (const auto& [in, out] : cases) {
    const PlainStep step = make_plain_step("app", in);
    EXPECT_EQ(step.words, out);
    EXPECT_EQ(step.icon, "app");
  }
}

using Json = nlohmann::ordered_json;

// One tool call with the input given as JSON text.
ToolUse use(std::string id, std::string name, std::string_view input) {
  // An empty text stands for a call without input and gives a null value, since parsing an empty
  // string would throw.
  return ToolUse{std::move(id), std::move(name), input.empty() ? Json() : Json::parse(input)};
}

// Several rows test a fallback: an empty description makes Bash show its command, an empty
// file_path lets notebook_path through, and run_steps without a list names no number, while an
// empty list says 0. A browser tool with no wording of its own shows its name with spaces. Tools
// that give no line at all have no text here.
TEST(RunActivity, ToolCallsReadAsPlainPastTenseLines) {
  // Both are ten characters over their limits of 120 and 60. The ellipsis comes on top of those
  // limits, unlike step labels, where it is counted in.
  const std::string long_command(130, 'x');
  const std::string long_pattern(70, 'p');
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> text;  // none: no line
    std::string kind;
  } cases[] = {
      {"LS", R"({"path":"/tmp/a"})", "Listed /tmp/a", "read"},
      {"Read", R"({"file_path":"/tmp/a b.md"})", "Read /tmp/a b.md", "read"},
      {"Grep", R"({"pattern":")" + long_pattern + R"("})", "Searched files for \u201c" + std::string(60, 'p') + "\u2026\u201d", "read"},
      {"Glob", R"({"pattern":"**/*.md"})", "Looked for files **/*.md", "read"},
      {"Bash", R"({"command":")" + long_command + R"(","description":""})", "Ran " + std::string(120, 'x') + "\u2026", "run"},
      {"Bash", R"({"command":"ls","description":"  List   the\nfolder "})", "Ran a command: List the folder", "run"},
      {"Agent", R"({"description":"fix it"})", "Sent a helper: fix it", "helper"},
      {"Write", R"({"file_path":"/tmp/w.txt"})", "Wrote /tmp/w.txt", "write"},
      {"NotebookEdit", R"({"file_path":"","notebook_path":"/tmp/n.ipynb"})", "Edited /tmp/n.ipynb", "write"},
      {"WebFetch", R"({"url":"https://example.com"})", "Fetched https://example.com", "web"},
      {"WebSearch", R"({"query":"weather"})", "Searched the web for \u201cweather\u201d", "web"},
      {"TodoWrite", R"({"todos":[]})", std::nullopt, ""},
      {"ToolSearch", "", std::nullopt, ""},
      {"Unknown", "", std::nullopt, ""},
      {"mcp__tamlix_gate__ask", "", std::nullopt, ""},
      {"mcp__noseparator", "", std::nullopt, ""},
      {"mcp__tamlix_browser__run_steps", R"({"steps":[1,2,3]})", "Did 3 steps on the page", "browser"},
      {"mcp__tamlix_browser__run_steps", R"({"steps":[]})", "Did 0 steps on the page", "browser"},
      {"mcp__tamlix_browser__run_steps", R"({"steps":[1]})", "Did 1 step on the page", "browser"},
      {"mcp__tamlix_browser__run_steps", R"({})", "Did steps on the page", "browser"},
      {"mcp__tamlix_browser__open_page", R"({"url":""})", "Showed the browser drawer", "browser"},
      {"mcp__tamlix_browser__switch_tab", R"({"tab":4})", "Switched to tab 4", "browser"},
      {"mcp__tamlix_browser__send_text", R"({"to":"+1 555"})", "Texted +1 555", "send"},
      {"mcp__tamlix_browser__zoom_in_more", "", "zoom in more", "browser"},
      {"mcp__tamlix_browser__click", "", "Clicked on the page", "browser"},
      {"mcp__gmail__send_message", "", "Gmail: send message", "send"},
      {"mcp__gmail__search_threads", "", "Gmail: search threads", "other"},
  };
  for (const Case& c : cases) {
    // No results are passed, so these are the words a call has before its answer is known: the
    // click reads "Clicked on the page" and no line carries an error.
    auto lines = run_activity_lines({use("t", c.name, c.input)}, {});
    if (!c.text) {
      EXPECT_TRUE(lines.empty()) << c.name;
      // Without a line there is nothing to index, so the checks below must not run.
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].text, *c.text) << c.name;
    EXPECT_EQ(lines[0].kind, c.kind) << c.name;
    EXPECT_FALSE(lines[0].error) << c.name;
  }
}

TEST(RunActivity, FailuresShowWhyAndAClickShowsWhatItClicked) {
  // Results are found by the id of their call. "a" loses its "Error: " prefix, "c" replaces the
  // click's usual words with its gist, and "d" has its line breaks and runs of spaces drawn into
  // one. The text of "b" is not shown, because it is no failure.
  std::map<std::string, ToolResult> results = {
      {"a", {"Error: File does not exist.", true}},
      {"b", {"fine", false}},
      {"c", {"Clicked Save. The page is now saved", false}},
      {"d", {std::string("  no\n\nsuch   thing "), true}},
  };
  auto lines = run_activity_lines({use("a", "Read", R"({"file_path":"/x"})"), use("b", "Read", R"({"file_path":"/y"})"),
                                   use("c", "mcp__tamlix_browser__click", ""), use("d", "LS", R"({"path":"/z"})"),
                                   use("e", "LS", R"({"path":"/w"})")},
                                  results);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].error, "File does not exist.");
  EXPECT_FALSE(lines[1].error);
  EXPECT_EQ(lines[2].text, "Clicked Save");
  EXPECT_EQ(lines[3].error, "no such thing");
  EXPECT_FALSE(lines[4].error) << "a call with no recorded result";
}

TEST(RunActivity, CutWordsCountsCharactersNotBytes) {
  EXPECT_EQ(cut_words("  a \t b\n\nc  ", 10), "a b c");
  EXPECT_EQ(cut_words("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");
  // The cut is by count and not at a word's end: the three characters kept are "ab" and the space,
  // so the space stays before the ellipsis.
  EXPECT_EQ(cut_words("ab cd", 3), "ab \u2026");
  EXPECT_EQ(cut_words("abc", 3), "abc");
  EXPECT_EQ(quoted_words("x", 5), "\u201cx\u201d");
  EXPECT_EQ(core::json::text_of(Json::parse(R"({"a":"b","n":1})"), "a"), "b");
  // A value that is not a string reads as empty, and so does a key asked of something that is not
  // an object, so callers need no type check first.
  EXPECT_EQ(core::json::text_of(Json::parse(R"({"a":"b","n":1})"), "n"), "");
  EXPECT_EQ(core::json::text_of(Json::parse("[1]"), "a"), "");
}

class RunActivityFolder : public ::testing::Test {
 protected:
  // Writes one run's record as the program would, then its stream. The start time matters, since
  // it decides which run of a turn is the newest. An empty stream text means that no stream is
  // written here.
  void run(const std::string& id, std::uint64_t turn, std::int64_t started, const std::string& stream,
           const std::string& status = "finished") {
    core::RunMeta m;
    m.run_id = id;
    m.turn_id = turn;
    m.prompt = "p";
    m.brain = "viviro";
    m.started_at = started;
    m.status = status;
    auto folder = create_run_record(tmp.path(), m, "p");
    // This leaves only the helper, not the test that called it; it is here so that the folder is
    // not used when there is none.
    ASSERT_TRUE(folder);
    if (!stream.empty()) test::write_file(*folder / "stream.jsonl", stream);
  }
  // A failed read is reported and gives a null value, so the calling test goes on to its own
  // checks instead of using an answer that isn't there.
  Json activity(std::uint64_t turn) {
    auto answer = run_activity_in(tmp.path(), turn);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(answer->text) : Json();
  }
  test::TempDir tmp;
};

// Two runs share turn 7 and both use the call id 1, so a mix of their streams would show up as
// "/old" or as a wrong pairing. The newer stream also holds a line that is not JSON and a last
// line broken off halfway, as a run still writing can leave it. Both are passed over, and one step
// remains.
TEST_F(RunActivityFolder, TheNewestRunOfTheTurnIsRead) {
  const std::string first =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"1","name":"LS","input":{"path":"/old"}}]}})"
      "\n";
  const std::string again =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"},{"type":"tool_use","id":"1","name":"Read","input":{"file_path":"/n"}}]}})"
      "\nnot json\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"1","is_error":true,"content":[{"type":"text","text":"Error: one"},{"type":"text","text":"two"}]}]}})"
      "\n"
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"2","name":"Gr)";
  run("10-7", 7, 10, first);
  run("10-7-again", 7, 20, again, "running");
  // The second line can't be parsed and is dropped without losing the first.
  test::write_file(tmp.path() / "runs" / "10-7-again" / "guard.jsonl",
                   "{\"verdict\":\"ask\",\"action\":\"send\"}\nbroken\n");
  Json a = activity(7);
  EXPECT_EQ(a["run_id"], "10-7-again");
  EXPECT_EQ(a["turn_id"], 7);
  EXPECT_EQ(a["started_at"], 20);
  EXPECT_EQ(a["running"], true);
  // The result's two texts are joined by a line break, which the cut makes a space.
  EXPECT_EQ(a["steps"], Json::parse(R"([{"kind":"read","text":"Read /n","error":"one two"}])"));
  EXPECT_EQ(a["guard"], Json::parse(R"([{"verdict":"ask","action":"send"}])"));
  EXPECT_TRUE(a["tab"].is_null());
}

TEST_F(RunActivityFolder, WithoutARecordOrStreamTheAnswerSaysSo) {
  auto none = run_activity_in(tmp.path(), 9);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no record of that turn's run is left (runs are kept for a while, then cleared)");
  // Turn 0 is refused as well.
  EXPECT_FALSE(run_activity_in(tmp.path(), 0));
  // A record alone is enough for an answer: without a stream both lists are empty, and that is not
  // an error.
  run("1-3", 3, 1, "");
  Json a = activity(3);
  EXPECT_EQ(a["steps"], Json::array());
  EXPECT_EQ(a["guard"], Json::array());
}

// The same turn is asked for twice and only the window label differs. From "app-notes" the call is
// turned away by its label, while "main" gets as far as looking for the tab and fails there, which
// shows that the label was accepted.
TEST(RunWatch, OnlyFromTheMainWindowOrThePopup) {
  core::Call call;
  call.webview_label = "app-notes";
  auto refused = run_watch(RunActivityArgs{7}, call);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not from this window");
  call.webview_label = "main";
  auto none = run_watch(RunActivityArgs{7}, call);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "she hasn't worked in the browser drawer on this turn, or that tab is closed");
}

}  // namespace
}  // namespace tamlix::runs
