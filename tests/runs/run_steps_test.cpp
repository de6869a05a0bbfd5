/*
 * Checks how a session log is turned into a short account of what a run is doing. Small helpers
 * build log lines as JSON, the tests write them to temporary files, and run_steps reads the tail
 * of each into a RunProgress: steps, changed files, last words, whether the plan ran out, and the
 * time of the last change. run_progress_words then makes sentences of that, and live_run_progress
 * does the whole way from a pid to those sentences. Log times are set by hand where they matter,
 * and the current time is passed in, so elapsed times come out exactly.
 */
#include "runs/run_steps.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::runs;
using test::set_mtime;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// One assistant line of a transcript holding a single text item. The closing line break matters,
// as the logs are built by joining such lines.
std::string said(std::string_view text) {
  return Json({{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}})
             .dump() +
         "\n";
}

// One assistant line with a single tool call. The id is "t" for every call, which is also the id
// that tool_result answers to.
std::string tool(std::string_view name, Json input) {
  return Json({{"type", "assistant"},
               {"message",
                {{"content", Json::array({{{"type", "tool_use"}, {"id", "t"}, {"name", name}, {"input", input}}})}}}})
             .dump() +
         "\n";
}

std::string tool_result(bool error) {
  return Json({{"type", "user"},
               {"message",
                {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"is_error", error},
                                           {"content", "boom"}}})}}}})
             .dump() +
         "\n";
}

RunProgress read_viviro(const fs::path& file, const fs::path& base = {}) {
  return run_steps(SessionLog{SessionKind::viviro, file}, base);
}

std::vector<std::string> words_of(const RunProgress& p) {
  std::vector<std::string> out;
  for (const auto& s : p.steps) out.push_back(s.words);
  return out;
}

}  // namespace

TEST(RunSteps, WordHelpers) {
  // Seconds are rounded down and a negative time counts as none. There is no unit above hours:
  // 90061 is 25 times 3600 plus 61 seconds, so 25 h 1 min.
  const std::vector<std::pair<std::int64_t, std::string>> minutes = {
      {-5, "under a minute"}, {0, "under a minute"}, {59, "under a minute"}, {60, "1 min"},
      {3599, "59 min"},       {3600, "1 h 0 min"},   {3660, "1 h 1 min"},     {90061, "25 h 1 min"}};
  for (const auto& [secs, want] : minutes) EXPECT_EQ(minutes_words(secs), want) << secs;

  EXPECT_EQ(squash_words("  a \n\t b  c ", 240), "a b c");
  const std::string long_text(300, 'x');
  // The three dots count towards the limit: 237 + 3 = 240. A text of exactly 240 is left as it is.
  EXPECT_EQ(squash_words(long_text, 240), std::string(237, 'x') + "...");
  EXPECT_EQ(squash_words(std::string(240, 'y'), 240), std::string(240, 'y'));
  // Characters, not bytes.
  EXPECT_EQ(squash_words("ééééé", 4), "é...");
}

TEST(RunSteps, TailOfALongLog) {
  TempDir tmp;
  const std::string first = said("first words");
  // Builds a log of exactly total bytes: the wanted line first, then filler lines of 100 bytes,
  // then a shorter line that takes up the rest. No filler is JSON, so the first line is the sole
  // source of words.
  auto make = [&](std::size_t total, std::string lead) {
    std::string text = lead + first;
    const std::string filler_line = std::string(99, 'f') + "\n";
    while (text.size() + filler_line.size() <= total) text += filler_line;
    // The 1 taken off leaves room for the closing line break.
    text += std::string(total - text.size() - 1, 'g') + "\n";
    EXPECT_EQ(text.size(), total);
    const fs::path file = tmp / fmt::format("log-{}.jsonl", total);
    write_file(file, text);
    return file;
  };
  // Exactly 256 KiB: read whole, so the first line counts.
  EXPECT_EQ(read_viviro(make(RUN_LOG_TAIL, "")).last_words, "first words");
  // One byte more: the first line is cut and dropped.
  EXPECT_FALSE(read_viviro(make(RUN_LOG_TAIL + 1, " ")).last_words);

  // A tail without any line break reads as empty, though its time is known.
  const fs::path one_line = tmp / "one-line.jsonl";
  // The cut falls inside the long run of z, before the closing quote and the line break, yet the
  // file is still longer than the tail that is read.
  write_file(one_line, said(std::string(RUN_LOG_TAIL + 10, 'z')).substr(0, RUN_LOG_TAIL + 50));
  const RunProgress p = read_viviro(one_line);
  EXPECT_FALSE(p.last_words);
  EXPECT_TRUE(p.steps.empty());
  EXPECT_TRUE(p.last_change);

  // A log that does not exist gives an empty result, and the missing time tells it apart from a
  // log that was found but held nothing.
  const RunProgress missing = read_viviro(tmp / "missing.jsonl");
  EXPECT_FALSE(missing.last_change);
  EXPECT_FALSE(missing.last_words);
  EXPECT_TRUE(missing.steps.empty());
  EXPECT_TRUE(missing.files.empty());
}

TEST(RunSteps, LastWordsAndRanOut) {
  TempDir tmp;
  // words is the last thing the assistant said; ran_out is set only while such words about a limit
  // or a login are still the last sign of life. A later tool call or reasoning item clears it and
  // keeps the words, but a user line changes neither.
  struct Case {
    std::string log;
    std::optional<std::string> words;
    std::optional<std::string> ran_out;
  };
  const std::string limit = "You've hit your limit \u00b7 resets 5pm";
  // 20 + 381 = 401 characters: too long to be taken for a limit notice, though it opens like one.
  const std::string long_limit = "usage limit reached " + std::string(381, 'x');
  const std::vector<Case> cases = {
      {said(limit), limit, limit},
      // A tool call after the words: the run went on, the words stay.
      {said(limit) + tool("Bash", {{"command", "ls"}}), limit, std::nullopt},
      {said(long_limit), squash_words(long_limit, 240), std::nullopt},
      {said("Please run /login") + "not json\n\n", "Please run /login", "Please run /login"},
      {said(limit) + said("  all   good  "), "all good", std::nullopt},
      {R"({"type":"result","result":"Done, report filed."})" "\n", "Done, report filed.", std::nullopt},
      {R"({"type":"event_msg","payload":{"type":"agent_message","message":"codex says"}})" "\n", "codex says",
       std::nullopt},
      {R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"},{"text":"b"},{"text":5}]}})" "\n",
       "a b", std::nullopt},
      {R"({"event":"error","message":"quota exceeded"})" "\n", "quota exceeded", "quota exceeded"},
      {said(limit) + R"({"type":"response_item","payload":{"type":"reasoning"}})" "\n", limit, std::nullopt},
      {said(limit) + R"({"type":"user","message":{"content":"x"}})" "\n", limit, limit},
  };
  // The index names both the log file and the failing case, so new cases are best added at the
  // end.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path file = tmp / fmt::format("{}.jsonl", i);
    write_file(file, cases[i].log);
    const RunProgress p = read_viviro(file);
    EXPECT_EQ(p.last_words, cases[i].words) << i;
    EXPECT_EQ(p.ran_out, cases[i].ran_out) << i;
  }
}

TEST(RunSteps, StepsFromAViviroTranscriptWithAnErroredResult) {
  TempDir tmp;
  const fs::path file = tmp / "s.jsonl";
  std::string log;
  log += tool("Read", {{"file_path", "/p/a.md"}});
  log += tool_result(true);
  log += tool("Read", {{"file_path", "/p/a.md"}});
  log += tool("Read", {{"file_path", "/p/a.md"}});
  log += tool("ToolSearch", {{"query", "x"}});
  log += tool("Read", {{"file_path", "/p/a.md"}});
  log += tool("", {{"command", "ls"}});
  write_file(file, log);
  // Equal steps in a row are shown once, so the failed read and the two after it make one entry.
  // The read after ToolSearch is a new one, and the call without a name adds nothing.
  EXPECT_EQ(words_of(read_viviro(file)),
            (std::vector<std::string>{"Reading a.md", "Getting its tools ready", "Reading a.md"}));

  log += tool("Grep", {{"pattern", "x"}}) + tool("Bash", {{"command", "make"}}) + tool("Bash", {{"command", "npm test"}});
  write_file(file, log);
  const RunProgress p = read_viviro(file);
  // The log now holds six steps and the last four are kept: the second read, the search, the build
  // and the tests.
  ASSERT_EQ(p.steps.size(), 4u);
  EXPECT_EQ(p.steps.front().words, "Reading a.md");
  EXPECT_EQ(p.steps.back().words, "Running tests");
  EXPECT_EQ(p.steps.back().icon, "build");
}

TEST(RunSteps, ChangedFilesShownShortAndNewestLast) {
  TempDir tmp;
  const fs::path file = tmp / "s.jsonl";
  std::string log;
  // Seven new files, more than the list shows. The later edit of f3 moves it behind f7 instead of
  // listing it twice.
  for (int i = 1; i <= 7; ++i) log += tool("Write", {{"file_path", fmt::format("/base/f{}.md", i)}});
  log += tool("Edit", {{"file_path", "/base/f3.md"}});
  log += tool("Read", {{"file_path", "/base/read-only.md"}});
  log += tool("NotebookEdit", {{"notebook_path", "  /base/sub/n.ipynb  "}});
  log += tool("MultiEdit", {{"file_path", "/Users/x/work/site/index.html"}});
  log += tool("Edit", {{"file_path", "a.md"}});
  // An empty path and one that is not a string are passed over without upsetting the calls around
  // them.
  log += tool("Edit", {{"file_path", ""}});
  log += tool("Edit", {{"file_path", 5}});
  log += tool("Edit", {{"file_path", "/base"}});
  log += tool("Edit", {{"file_path", "C:\\w\\proj\\x.txt"}});
  write_file(file, log);
  // The newest six of twelve distinct paths. Those below the base lose it, even when the base is
  // given with a closing slash; others keep their last three pieces, with backslashes read as
  // slashes. The base folder itself is not below the base and stays whole.
  EXPECT_EQ(read_viviro(file, "/base/").files,
            (std::vector<std::string>{"f3.md", "sub/n.ipynb", "work/site/index.html", "a.md", "/base", "w/proj/x.txt"}));
  // No base folder: the last three pieces of every path.
  EXPECT_EQ(read_viviro(file).files.front(), "/base/f3.md");
}

TEST(RunSteps, CodexAndAgyLogsReadAsSteps) {
  TempDir tmp;
  const fs::path codex = tmp / "rollout-1.jsonl";
  write_file(codex,
             std::string(R"({"type":"session_meta","payload":{"cwd":"/p"}})") + "\n" +
                 R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"npm test\"]}"}})" +
                 "\n" +
                 R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch\n*** Update File: /p/src/x.ts\n*** End Patch"}})" +
                 "\n" +
                 R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Tests pass."}]}})" +
                 "\n");
  const RunProgress c = run_steps(SessionLog{SessionKind::codex, codex}, "/p");
  // The shell call carries its arguments as JSON inside a string and wraps the command in bash
  // -lc; the step has to come from the npm test within.
  EXPECT_EQ(words_of(c), (std::vector<std::string>{"Running tests", "Editing x.ts"}));
  // The path is taken from the patch text itself and shortened by the base /p.
  EXPECT_EQ(c.files, (std::vector<std::string>{"src/x.ts"}));
  // Only tool calls survive the conversion, so the words are not read back.
  EXPECT_FALSE(c.last_words);

  const fs::path agy = tmp / "agy.jsonl";
  write_file(agy,
             std::string(R"({"event":"step_update","step_update":{"step_index":4,"state":"ACTIVE","step_type":"tool","tool_info":{"name":"run_command","parameters":{"CommandLine":"make"}}}})") +
                 "\n");
  const RunProgress a = run_steps(SessionLog{SessionKind::agy, agy}, "");
  ASSERT_EQ(a.steps.size(), 1u);
  EXPECT_EQ(a.steps[0].words, "Building");
}

TEST(RunSteps, LastChangeIncludesSubAgentLogs) {
  TempDir tmp;
  const fs::path file = tmp / "proj/abc.jsonl";
  write_file(file, said("hi"));
  // Ages the log first, so that a later time can only come from the folder beside it that bears
  // its name.
  set_mtime(file, 1000);
  write_file(tmp / "proj/abc/subagents/agent-1.jsonl", "x");
  set_mtime(tmp / "proj/abc/subagents/agent-1.jsonl", 5000);
  // Three levels are listed; a folder on the last one counts by its own time.
  write_file(tmp / "proj/abc/a/b/c/too-deep.jsonl", "x");
  set_mtime(tmp / "proj/abc/a/b/c/too-deep.jsonl", 9000);
  // Folder times are set after all the writes, because creating an entry gives its folder a new
  // time.
  set_mtime(tmp / "proj/abc/a/b/c", 3000);
  set_mtime(tmp / "proj/abc/a/b", 2000);
  set_mtime(tmp / "proj/abc/a", 2000);
  set_mtime(tmp / "proj/abc/subagents", 2000);
  set_mtime(tmp / "proj/abc", 2000);
  // The sub-agent's 5000 beats the log's 1000. The 9000 on the fourth level is not seen.
  EXPECT_EQ(read_viviro(file).last_change, 5000);
  set_mtime(tmp / "proj/abc/subagents/agent-1.jsonl", 1500);
  // With the sub-agent's log back at 1500, the newest is folder c on the third level, at 3000.
  EXPECT_EQ(read_viviro(file).last_change, 3000);
  // Other kinds have no sub-agent folder.
  EXPECT_EQ(run_steps(SessionLog{SessionKind::codex, file}, "").last_change, 1000);
}

TEST(RunSteps, SentencesAboutARun) {
  EXPECT_EQ(run_progress_words(std::nullopt, 100, 1800),
            (std::vector<std::string>{"Its own record (transcript or session log) could not be found, so what it is doing "
                                      "now is NOT known: say exactly that; never say it is making progress."}));
  RunProgress p;
  // A record that was found but has no time gives this one sentence, unlike a record that was not
  // found at all.
  EXPECT_EQ(run_progress_words(p, 100, std::nullopt), (std::vector<std::string>{"Its own record shows no write time."}));

  p.last_change = 1000;
  p.steps = {make_plain_step("read", "Reading a.md"), make_plain_step("build", "Running tests")};
  p.files = {"a.md", "b.md"};
  p.last_words = "Done";
  // 1130 - 1000 is 130 seconds, so 2 min. That is too short a silence for the warning, and the
  // limit of 1800 goes unmentioned.
  EXPECT_EQ(run_progress_words(p, 1130, 1800),
            (std::vector<std::string>{"Its own record last changed 2 min ago.",
                                      "Its last steps, oldest first: Reading a.md -> Running tests.",
                                      "Files it changed (newest last): a.md, b.md.", "Its last words: \"Done\"."}));
  // Silent for ten minutes or more.
  auto quiet = run_progress_words(p, 1000 + 3660, 2700);
  // 3660 seconds have passed, and the limit of 2700 seconds is what reads as 45 min. Without a
  // limit the closing sentence about ending the run is left out, as the next check shows.
  EXPECT_EQ(quiet.back(),
            "It has written nothing for 1 h 1 min: it is most likely stopped or stuck, NOT working. Say that plainly; "
            "never say it is progressing. Tamlix ends a run quiet for 45 min and starts the next row.");
  // Exactly 600 seconds, the least silence that brings the warning.
  EXPECT_EQ(run_progress_words(p, 1600, std::nullopt).back(),
            "It has written nothing for 10 min: it is most likely stopped or stuck, NOT working. Say that plainly; never "
            "say it is progressing.");
  // A clock behind the log reads as no time passed.
  EXPECT_EQ(run_progress_words(p, 900, std::nullopt).front(), "Its own record last changed under a minute ago.");
  // A plan that ran out says so instead of the silence.
  p.ran_out = "hit your limit";
  // Same times as the warning above, so the last sentence changes because of ran_out alone.
  EXPECT_EQ(run_progress_words(p, 1000 + 3660, 2700).back(),
            "Its brain's plan RAN OUT mid-run (\"hit your limit\"): it is not working any more, only not yet ended; "
            "Tamlix ends it and hands the row on within a few minutes.");
}

TEST(RunSteps, ContentItemsAndToolUse) {
  const Json event = Json::parse(
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"tool_use","name":"Bash","input":{"command":"a\nb"}},{"type":"tool_use","name":7}]}})");
  const auto items = message_content_items(event);
  // The text item is skipped. A tool call whose name is no string still counts, with an empty name
  // and null input, so the caller must expect both.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, "Bash");
  EXPECT_EQ(items[1].first, "");
  EXPECT_TRUE(items[1].second.is_null());
  EXPECT_TRUE(message_content_items(Json::parse(R"({"message":{"content":"text"}})")).empty());

  const auto use = stream_tool_use(event);
  ASSERT_TRUE(use);
  // The first tool call is the one used, and its line break becomes a space so that the detail
  // stays on one line.
  EXPECT_EQ(use->detail, "a b");
  const Json long_use = Json::parse(tool("Read", {{"path", ""}, {"description", std::string(170, 'd')}}));
  // An empty path gives way to the description. Here 160 characters are kept and the ellipsis
  // comes on top, unlike squash_words, which counts its dots.
  EXPECT_EQ(stream_tool_use(long_use)->detail, std::string(160, 'd') + "\u2026");
  EXPECT_FALSE(stream_tool_use(Json::parse(said("x"))));
}

TEST(RunSteps, LiveRunToldFromItsSessionLog) {
  TempDir tmp;
  const fs::path hq = tmp / "HQ";
  AgentHomeDirs dirs{tmp / "viviro", std::nullopt, fs::path()};
  // Session lookups are cached within the process, so what an earlier test left there could answer
  // for these folders.
  clear_session_caches();
  // The chain to the log: the pid names this file, its cwd /w becomes the folder -w, and its
  // sessionId k1 names the log there.
  write_file(dirs.viviro / "sessions/800.json", R"({"sessionId":"k1","cwd":"/w"})");
  const fs::path log = dirs.viviro / "projects/-w/k1.jsonl";
  write_file(log, "{\"type\":\"user\",\"message\":{\"content\":\"Fix the login page styles now\"}}\n" +
                      tool("Read", {{"file_path", "/w/login.css"}}));
  // Read once and used for every call, so that whole answers can be compared without the clock
  // moving between them.
  const std::int64_t now = core::unix_now_secs();
  const auto plain = live_run_progress(dirs, hq, LiveRunAsk{800, std::nullopt, false, std::nullopt}, now);
  // The log holds a user line and a read, so there are neither last words nor changed files to
  // tell of.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1], "Its last steps, oldest first: Reading login.css.");

  // The drainer's run: the session log must hold the row's own words.
  EXPECT_EQ(live_run_progress(dirs, hq, LiveRunAsk{800, 1800, true, "Fix the login page styles"}, now), plain);
  const auto other = live_run_progress(dirs, hq, LiveRunAsk{800, 1800, true, "Write the quarterly report"}, now);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other[0].starts_with("Its own record (transcript or session log) could not be found"));
  // When the words must match but none are given, the log is not accepted: better unknown than
  // another session's work.
  EXPECT_EQ(live_run_progress(dirs, hq, LiveRunAsk{800, 1800, true, std::nullopt}, now), other);
  // No session file names pid 801, and the answer is the same as for a log that does not match.
  EXPECT_EQ(live_run_progress(dirs, hq, LiveRunAsk{801, std::nullopt, false, std::nullopt}, now), other);
}

TEST(RunSteps, AFifoInPlaceOfALogDoesNotBlock) {
  TempDir tmp;
  const fs::path fifo = tmp / "s.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for reading normally waits for a writer, and there is none. A reader that fell
  // for it would show as a test that hangs, not as a failed check.
  const RunProgress p = read_viviro(fifo);
  EXPECT_FALSE(p.last_words);
  EXPECT_TRUE(p.steps.empty());
  EXPECT_FALSE(regular_file_bytes(fifo, 10, false));
}
