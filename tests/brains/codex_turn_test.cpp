// The Codex turn: the command line and environment Codex gets, and its JSON
// events turned into stream-json lines, run as the real adapter with a fake
// codex program.
#include "brains/codex_turn.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "brains/stream_json.hpp"
#include "core/json.hpp"
#include "shell/child.hpp"
#include "stream_lines.hpp"
#include "support/test_support.hpp"

using namespace tamlix::brains;
using namespace tamlix::test;
using tamlix::core::json::Json;
namespace fs = std::filesystem;

namespace {

// Built from the source folder, so it doesn't depend on the directory the tests start in. Its
// parent folder is also expected at the front of the PATH of a guarded turn.
const fs::path kFakeCodex = fs::path(::tamlix::test::source_dir()) / "tests/fixtures/fake-codex/codex";


// Makes the text of codex-events.jsonl, one event per line. Every event ends in a newline, so
// broken lines can be put between two calls without running into an event.
std::string events(const std::vector<Json>& list) {
  std::string text;
  for (const Json& event : list) text += event.dump() + "\n";
  return text;
}

// Matches a whole argument, never a part of one. Tests that know only the start of an argument use
// find_if with starts_with instead.
bool has(const std::vector<std::string>& args, std::string_view arg) { return std::ranges::find(args, arg) != args.end(); }

// One adapter run on a temporary HQ with the fake codex as its program.
struct CodexRun {
  // Must stay the first member: hq and env are built from it in declaration order.
  TempDir tmp;
  fs::path hq = tmp / "hq";
  Env env = clean_env(tmp.path());

  // The folder has to exist before a run, because tests put the fake program's input files in it
  // and the adapter gets it as --cwd.
  CodexRun() { fs::create_directories(hq); }

  // Extra options go after the fixed ones. Status, output and error text come back together, so a
  // failed check can print what the adapter said.
  ChildResult run(std::vector<std::string> extra, const std::string& prompt = "hello") {
    std::vector<std::string> args = {"--brain-adapter", "codex", "--cwd", hq.string(), "--bin", kFakeCodex.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tamlix(args, env, prompt);
  }
  // The fake program leaves this file when it carries out a turn. Call it only after such a run;
  // the guard test relies on the file being absent when Codex was held back.
  std::vector<std::string> seen_args() const {
    return Json::parse(read_all(hq / "seen-args.json")).get<std::vector<std::string>>();
  }
  Json seen_env() const { return Json::parse(read_all(hq / "seen-env.json")); }
};

// The result line is the last and the only one.
const Json& only_result(const std::vector<Json>& lines) {
  // Writing i + 1 < size keeps the loop from wrapping on an empty vector, but back() below still
  // needs at least one line. The returned reference points into the argument, so the caller must
  // keep the vector alive.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i]["type"], "result") << i;
  EXPECT_EQ(lines.back()["type"], "result");
  return lines.back();
}

}  // namespace

// Plays one long event stream and compares the whole translated output: the init line, each line
// in between, the joined result and the refusals collected on the way. It also pins the exact
// command line of a turn without a guard.
TEST(CodexTurn, EventsBecomeStreamJsonLines) {
  CodexRun r;
  // System text of nothing but white space counts as none. That is why the fake program's stdin is
  // later expected to be the bare message.
  write_file(r.hq / "system.txt", "  \n\t");
  const std::string refused = "touch: " + (r.hq / "locked.txt").string() + ": Operation not permitted";
  // A refusal that names its path relative to a folder the command names.
  std::filesystem::create_directories(r.hq / "proj" / "notes");
  // The refusal says only notes/a.txt. The full path can be found only by joining it to the folder
  // after cd, which gives proj/notes/a.txt under the HQ.
  const std::string in_proj = "cd " + (r.hq / "proj").string() + " && touch notes/a.txt";
  const std::string relative = "touch: notes/a.txt: Operation not permitted";
  // The stream mixes plain and awkward events: c3 and c2 complete without having started, c2 has a
  // null exit code, one file change failed, and one change has a blank path. An unknown event
  // type, a broken line and a JSON array follow, and the turn has to carry on past all three.
  write_file(r.hq / "codex-events.jsonl",
            events({{{"type", "thread.started"}, {"thread_id", "0199aa00-1111"}},
                    {{"type", "item.started"}, {"item", {{"type", "command_execution"}, {"id", "c1"}, {"command", "touch locked.txt"}}}},
                    {{"type", "item.completed"},
                     {"item", {{"type", "command_execution"}, {"id", "c1"}, {"command", "touch locked.txt"},
                               {"aggregated_output", refused}, {"exit_code", 1}}}},
                    {{"type", "item.completed"},
                     {"item", {{"type", "command_execution"}, {"id", "c3"}, {"command", in_proj},
                               {"aggregated_output", relative}, {"exit_code", 1}}}},
                    {{"type", "item.completed"}, {"item", {{"type", "command_execution"}, {"id", "c2"}, {"exit_code", nullptr}}}},
                    {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", " First. "}}}},
                    {{"type", "item.started"},
                     {"item", {{"type", "mcp_tool_call"}, {"id", "m1"}, {"server", "github"}, {"tool", "search"},
                               {"arguments", {{"q", "x"}}}}}},
                    {{"type", "item.completed"},
                     {"item", {{"type", "mcp_tool_call"}, {"id", "m1"}, {"error", {{"message", "no access"}}}}}},
                    {{"type", "item.completed"}, {"item", {{"type", "mcp_tool_call"}, {"id", "m2"}, {"result", {{"ok", true}}}}}},
                    {{"type", "item.started"}, {"item", {{"type", "web_search"}, {"query", "weather"}}}},
                    {{"type", "item.completed"},
                     {"item", {{"type", "file_change"}, {"status", "failed"}, {"changes", {{{"path", "x"}, {"kind", "add"}}}}}}},
                    {{"type", "item.completed"},
                     {"item", {{"type", "file_change"},
                               {"status", "completed"},
                               {"changes", {{{"path", "a.md"}, {"kind", "add"}}, {{"path", "b.md"}, {"kind", "update"}},
                                            {{"path", "c.md"}, {"kind", "delete"}}, {{"path", "  "}}}}}}},
                    {{"type", "not-json-below"}}}) +
                "{broken\n[1]\n" +
                events({{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", "Second."}}}},
                        {{"type", "turn.completed"}, {"usage", {{"input_tokens", 5}}}}}));
  const ChildResult run = r.run({"--system", (r.hq / "system.txt").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 2U) << run.out;
  // The init line goes out before Codex has named its thread, so its session id is empty. The
  // lines after it carry the id from thread.started.
  EXPECT_EQ(lines[0].dump(), Json({{"type", "system"}, {"subtype", "init"}, {"cwd", r.hq.string()}, {"session_id", ""},
                                   {"model", "codex default"}, {"brain", "codex"}})
                                 .dump());
  // Each line in between is reduced to a short text, so that one vector comparison checks kind,
  // id, content and order together.
  std::vector<std::string> shown;
  // Starts at 1 and stops one short of the end, leaving out the init line and the result line,
  // which have their own checks.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const Json& l = lines[i];
    EXPECT_EQ(l["session_id"], "0199aa00-1111");
    if (l["type"] == "stream_event") {
      shown.push_back("text:" + l["event"]["delta"]["text"].get<std::string>());
      continue;
    }
    const Json& block = l["message"]["content"][0];
    // Web searches and file changes come without an id; these show up as "-" in the list.
    if (block["type"] == "tool_use")
      shown.push_back("use:" + block.value("id", std::string("-")) + ":" + block["name"].get<std::string>() + ":" +
                      block["input"].dump());
    else
      shown.push_back("result:" + block["tool_use_id"].get<std::string>() + ":" + block["is_error"].dump() + ":" +
                      block["content"].get<std::string>());
  }
  // What is absent matters as much as what is here. The failed change, the deletion of c.md and
  // the blank path give no line, a.md becomes a Write and b.md an Edit. The null exit code of c2
  // counts as no error. The blank line between two messages is a delta of its own, so the deltas
  // joined together equal the result text.
  const std::vector<std::string> want = {
      R"(use:c1:Bash:{"command":"touch locked.txt"})",
      "result:c1:true:" + refused,
      "result:c3:true:" + relative,
      "result:c2:false:",
      "text:First.",
      R"(use:m1:mcp__github__search:{"q":"x"})",
      "result:m1:true:no access",
      R"(result:m2:false:{"ok":true})",
      R"(use:-:WebSearch:{"query":"weather"})",
      R"(use:-:Write:{"file_path":"a.md"})",
      R"(use:-:Edit:{"file_path":"b.md"})",
      "text:\n\n",
      "text:Second.",
  };
  EXPECT_EQ(shown, want);
  const Json& result = only_result(lines);
  EXPECT_EQ(result["is_error"], false);
  EXPECT_EQ(result["result"], "First.\n\nSecond.");
  // Both refusals are reported as a Write with an absolute path and the command that caused it.
  // The no access error of the mcp call m1 is not among them, as it is a tool error and not a
  // sandbox refusal.
  EXPECT_EQ(result["permission_denials"].dump(),
            Json::array({{{"tool_name", "Write"},
                          {"tool_input", {{"file_path", (r.hq / "locked.txt").string()}, {"command", "touch locked.txt"}}}},
                         {{"tool_name", "Write"},
                          {"tool_input", {{"file_path", (r.hq / "proj" / "notes" / "a.txt").string()}, {"command", in_proj}}}}})
                .dump());

  // No guard asked for: the sandbox, no hook, no model; the prompt is the message alone.
  const auto args = r.seen_args();
  // Compared as a whole, so an added or moved argument fails here. The closing "-" makes Codex
  // read the prompt from stdin, and the browser entry is present but disabled because no gate file
  // was given.
  const std::vector<std::string> head = {"exec", "--json", "--skip-git-repo-check", "--color", "never", "-C", r.hq.string(),
                                         "--sandbox", "workspace-write", "-c", "sandbox_workspace_write.network_access=true",
                                         "-c", R"(mcp_servers.tamlix_browser={url="http://127.0.0.1:1/mcp",enabled=false})",
                                         "-"};
  EXPECT_EQ(args, head);
  EXPECT_EQ(read_all(r.hq / "seen-stdin.txt"), "hello");
  EXPECT_EQ(r.seen_env()["PWD"], r.hq.string());
}

// Gives the adapter every option of a guarded turn and follows each one to where it ends up: the
// command line, the environment or stdin. Secrets may reach only the environment.
TEST(CodexTurn, AGuardedTurnCarriesProfileHookServersAndSecretsInItsEnvironment) {
  CodexRun r;
  const fs::path data = r.tmp / "data/com.tamlix.app";
  fs::create_directories(data);
  fs::create_directories(r.tmp / "extra");
  write_file(r.hq / "system.txt", "Be brief.");
  // The gate file supplies the browser server's address and its token. The two must part ways: the
  // address goes into an argument and the token into TAMLIX_BROWSER_TOKEN.
  write_file(r.hq / "gate.json", Json({{"mcpServers", {{"tamlix_browser", {{"type", "http"}, {"url", "http://127.0.0.1:5000/mcp"},
                                                          {"headers", {{"Authorization", "Bearer tok-123"}}}}}}}})
                                    .dump());
  // The server name has a space, so that its change to remote_docs is covered. The header value is
  // a second secret to look for in the arguments.
  write_file(r.tmp / ".viviro.json",
            Json({{"mcpServers", {{"remote docs", {{"url", "https://docs/mcp"}, {"headers", {{"X-Key", "hdr-secret"}}}}}}}}).dump());
  write_file(r.hq / "codex-events.jsonl", events({{{"type", "turn.completed"}}}));
  // The HQ is passed both as the working folder and as an --add-dir, to see that the profile names
  // it only once.
  const ChildResult run = r.run({"--config", data.string(), "--run", (r.tmp / "run1").string(), "--gate",
                                 (r.hq / "gate.json").string(), "--add-dir", r.hq.string(), "--add-dir",
                                 (r.tmp / "extra").string(), "--model", "gpt-6", "--mcp", "1", "--system",
                                 (r.hq / "system.txt").string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The system text comes first, then a rule and a heading, so the message itself stays
  // recognisable at the end.
  EXPECT_EQ(read_all(r.hq / "seen-stdin.txt"), "Be brief.\n\n---\n\nHis message:\n\nhello");
  const auto args = r.seen_args();
  const std::string all = Json(args).dump();
  EXPECT_TRUE(has(args, R"(default_permissions="tamlix")"));
  EXPECT_TRUE(has(args, "permissions.tamlix.network.enabled=true"));
  EXPECT_TRUE(has(args, "--dangerously-bypass-hook-trust"));
  // The permission profile takes the place of the --sandbox option that a turn without a guard
  // gets.
  EXPECT_FALSE(has(args, "--sandbox"));
  // Found by its beginning, because the value holds temporary paths and depends on the user
  // running the test.
  const auto fs_entry = std::ranges::find_if(args, [](const std::string& a) { return a.starts_with("permissions.tamlix.filesystem={"); });
  ASSERT_NE(fs_entry, args.end());
  const std::string hq_write = "\"" + r.hq.string() + "\" = \"write\"";
  if (::geteuid() == 0) {
    // As root Codex's own sandbox cannot start inside the backstop: the
    // backstop is the fence, and the profile fences nothing.
    EXPECT_EQ(*fs_entry, R"(permissions.tamlix.filesystem={":root" = "write"})");
  } else {
    // Only the start is compared, so further entries may follow the extra folder without failing
    // this check.
    EXPECT_TRUE(fs_entry->starts_with(R"(permissions.tamlix.filesystem={":root" = "read", ":tmpdir" = "write", ":slash_tmp" = "write", )" + hq_write +
                                      ", \"" + (r.tmp / "extra").string() + "\" = \"write\""))
        << *fs_entry;
    // The first and the last place found are the same, which means the entry occurs exactly once.
    EXPECT_EQ(fs_entry->find(hq_write), fs_entry->rfind(hq_write));
    // The backstop hides the data folder already; Codex would make a
    // placeholder in it for each place it is told to close.
    EXPECT_EQ(fs_entry->find(data.string()), std::string::npos) << *fs_entry;
  }
  const auto hook = std::ranges::find_if(args, [](const std::string& a) { return a.starts_with("hooks.PreToolUse=["); });
  ASSERT_NE(hook, args.end());
  EXPECT_NE(hook->find("--secret-hook"), std::string::npos);
  EXPECT_TRUE(has(args, R"(mcp_servers.tamlix_browser.url="http://127.0.0.1:5000/mcp")"));
  EXPECT_TRUE(has(args, "mcp_servers.tamlix_browser.enabled=true"));
  // The header is passed by the name of a variable and not by its value: the sole server and its
  // sole header give TAMLIX_MCP_0_H0, which is looked up in the environment further down.
  EXPECT_TRUE(has(args, R"(mcp_servers.remote_docs={url="https://docs/mcp", env_http_headers={"X-Key" = "TAMLIX_MCP_0_H0"}, default_tools_approval_mode="approve", enabled=true})"));
  // The model option goes just before the end, since "-" has to stay the last argument.
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()), (std::vector<std::string>{"-m", "gpt-6", "-"}));
  // Secrets only in the environment.
  EXPECT_EQ(all.find("tok-123"), std::string::npos);
  EXPECT_EQ(all.find("hdr-secret"), std::string::npos);
  const Json env = r.seen_env();
  // The token arrives without the "Bearer " in front of it that the gate file's header had.
  EXPECT_EQ(env["TAMLIX_BROWSER_TOKEN"], "tok-123");
  EXPECT_EQ(env["TAMLIX_MCP_0_H0"], "hdr-secret");
  EXPECT_EQ(env["TAMLIX_GUARD_CONFIG"], data.string());
  EXPECT_EQ(env["TAMLIX_GUARD_RUN"], (r.tmp / "run1").string());
  // The program's own folder leads the search path, ahead of the usual system folders.
  EXPECT_TRUE(env["PATH"].get<std::string>().starts_with(kFakeCodex.parent_path().string() + ":/usr/local/bin:"));
}

// When a guard is asked for and can't be set up, the turn must end with the reason and Codex must
// not start. The second half shows that the same obstacles don't matter when no guard is asked
// for.
TEST(CodexTurn, AGuardThatCannotBePutInPlaceStopsTheTurn) {
  struct Case {
    std::string version;
    bool home;
    std::string why;
  };
  // 0.153.9 lies just below the limit of 0.154, and a version that can't be read counts as too
  // old. 0.154.0 passes the version check, so its case gets as far as the missing home folder.
  const Case cases[] = {
      {"0.153.9", true, "it needs Codex 0.154 or later; update Codex"},
      {"no version here", true, "it needs Codex 0.154 or later; update Codex"},
      {"0.154.0", false, "the home folder is unknown"},
  };
  for (const Case& c : cases) {
    CodexRun r;
    r.env["FAKE_CODEX_VERSION"] = c.version;
    // A value already in the environment must not pass for a guard that was put in place.
    r.env["TAMLIX_GUARD_CONFIG"] = "inherited";
    if (!c.home) r.env.erase("HOME");
    write_file(r.hq / "codex-events.jsonl", events({{{"type", "turn.completed"}}}));
    const ChildResult run = r.run({"--config", (r.tmp / "data").string()});
    EXPECT_EQ(run.status, 1) << c.version;
    const auto lines = lines_of(run.out);
    // Exactly two lines: init and the error result, with nothing from a turn in between.
    ASSERT_EQ(lines.size(), 2U) << run.out;
    EXPECT_EQ(lines[1]["is_error"], true);
    EXPECT_EQ(lines[1]["result"], "codex did not run: Tamlix's guard could not be put in place (" + c.why + ").");
    EXPECT_FALSE(fs::exists(r.hq / "seen-args.json")) << "codex ran unguarded";
  }

  // Asked for no guard, an older Codex runs in its sandbox, and an inherited guard setting is removed.
  CodexRun r;
  r.env["FAKE_CODEX_VERSION"] = "0.153.0";
  r.env["TAMLIX_GUARD_CONFIG"] = "inherited";
  r.env["TAMLIX_BROWSER_TOKEN"] = "stale";
  write_file(r.hq / "codex-events.jsonl", events({{{"type", "turn.completed"}}}));
  const fs::path extra = r.tmp / "x";
  fs::create_directories(extra);
  // The gate file doesn't exist, and the turn still has to succeed; it merely runs without the
  // browser server.
  EXPECT_EQ(r.run({"--add-dir", extra.string(), "--gate", (r.tmp / "missing.json").string()}).status, 0);
  const auto args = r.seen_args();
  const std::vector<std::string> fence = {"--sandbox", "workspace-write", "--add-dir", extra.string(), "-c",
                                          "sandbox_workspace_write.network_access=true"};
  // The seven arguments skipped are the fixed head, from exec up to the folder after -C. The six
  // that follow are the fence, so the slice runs from 7 to 13.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 7, args.begin() + 13), fence);
  EXPECT_FALSE(r.seen_env().contains("TAMLIX_GUARD_CONFIG"));
  EXPECT_FALSE(r.seen_env().contains("TAMLIX_BROWSER_TOKEN"));
}

// Each case gives the fake program an event stream, an error text and an exit code, then checks
// which of them decides the outcome. Events come first; stderr and the exit code supply the
// message only where the stream is empty.
TEST(CodexTurn, TheLastTerminalEventDecidesTheResult) {
  struct Case {
    std::string events;
    std::string stderr_text;
    // Text and not a number, because it is written as it stands into the codex-exit file.
    std::string exit;
    int status;
    std::string result;
    Json api_status;  // null: none
  };
  const Json ok = {{"type", "turn.completed"}};
  // The first two cases hold the same kinds of event in opposite order. An error before
  // turn.completed is forgotten, while one after it fails the turn although the program exits with
  // 0. Events without a usable message get a fixed sentence, and "Not logged in" also yields the
  // status 401. With five plain stderr lines, the last one, e, is quoted.
  const Case cases[] = {
      {events({{{"type", "error"}, {"message", "blip"}}, ok}), "", "0", 0, "", nullptr},
      {events({ok, {{"type", "error"}, {"message", "stream broke"}}}), "", "0", 1, "codex: stream broke", nullptr},
      {events({{{"type", "turn.failed"}, {"error", {{"message", "Not logged in"}}}}}), "", "1", 1, "codex: Not logged in", "401"},
      {events({{{"type", "turn.failed"}}}), "", "1", 1, "codex: codex's turn failed", nullptr},
      {events({{{"type", "error"}, {"message", ""}}}), "", "1", 1, "codex: codex reported an error", nullptr},
      {"", "a\nb\nc\nd\ne\n", "2", 1, "codex stopped (exit 2) e", nullptr},
      // Its sentence is the error line: not the frames of a backtrace, not
      // the usage text after it, no colour codes.
      {"", "WARNING: proceeding\nError: boom\nstack backtrace:\n   8: <unknown>\n   9: <unknown>\n", "1", 1,
       "codex stopped (exit 1) Error: boom", nullptr},
      {"", "\x1b[31merror\x1b[0m: unexpected argument '--x' found\n\nUsage: codex exec [OPTIONS]\n\nFor more, try '--help'.\n",
       "2", 1, "codex stopped (exit 2) error: unexpected argument '--x' found", nullptr},
      {"", "2027-01-01T10:00:00Z ERROR codex_core::session: Failed to create session: no way\n", "1", 1,
       "codex stopped (exit 1) Failed to create session: no way", nullptr},
      {"", "", "3", 1, "codex stopped (exit 3)", nullptr},
  };
  for (const Case& c : cases) {
    CodexRun r;
    write_file(r.hq / "codex-events.jsonl", c.events);
    write_file(r.hq / "codex-stderr.txt", c.stderr_text);
    write_file(r.hq / "codex-exit", c.exit);
    const ChildResult run = r.run({});
    EXPECT_EQ(run.status, c.status) << c.events;
    const auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 2U);
    const Json& result = only_result(lines);
    EXPECT_EQ(result["is_error"], c.status != 0);
    // The text is compared only for failures; the successful case leaves its result field empty as
    // unused.
    if (c.status != 0) {
      EXPECT_EQ(result["result"], c.result);
    }
    // A missing key is read as null, so a single comparison covers both a wrong status and one
    // that should not be there.
    EXPECT_EQ(result.contains("api_error_status") ? result["api_error_status"] : Json(), c.api_status) << c.result;
  }
}

// Codex also keeps a log of each session, and refusals found there are added to those of the
// stream. A path present in both must be reported once.
TEST(CodexTurn, SessionLogRefusalsJoinTheStreamsOnce) {
  CodexRun r;
  const std::string id = "0199aa00-2222-3333";
  // This path is refused in the stream and in the log; the next one is refused in the log alone.
  const std::string seen = (r.hq / "a.txt").string();
  const std::string logged = (r.hq / "b.txt").string();
  // Points the adapter at a Codex home inside the temporary folder, where the log is written
  // below.
  r.env["CODEX_HOME"] = (r.tmp / "codex-home").string();
  std::string log;
  // The arguments are JSON text inside JSON, hence the inner dump. The command is tied to its
  // outputs by the call id k.
  log += Json({{"payload", {{"type", "function_call"}, {"call_id", "k"}, {"arguments", Json({{"cmd", "rm b.txt"}}).dump()}}}}).dump() + "\n";
  // Both outputs belong to the call rm b.txt. If the log's entry for a.txt were the one kept, its
  // command would read rm b.txt; the expected rm a.txt shows that the stream's entry stays.
  for (const std::string& path : {seen, logged})
    log += Json({{"payload", {{"type", "function_call_output"}, {"call_id", "k"}, {"output", "rm: " + path + ": Operation not permitted"}}}}).dump() + "\n";
  // The file name ends in the thread id that thread.started announces, which links this log to the
  // turn.
  write_file(r.tmp / "codex-home/sessions/2026/12/17" / ("rollout-2026-12-17T10-00-00-" + id + ".jsonl"), log);
  write_file(r.hq / "codex-events.jsonl",
            events({{{"type", "thread.started"}, {"thread_id", id}},
                    {{"type", "item.completed"},
                     {"item", {{"type", "command_execution"}, {"id", "c"}, {"command", "rm a.txt"},
                               {"aggregated_output", "rm: " + seen + ": Operation not permitted"}, {"exit_code", 1}}}},
                    {{"type", "turn.completed"}}}));
  const ChildResult run = r.run({});
  EXPECT_EQ(run.status, 0);
  const auto lines = lines_of(run.out);
  const Json& result = only_result(lines);
  // The stream's refusal comes first, followed by what only the log knew.
  EXPECT_EQ(result["permission_denials"].dump(),
            Json::array({{{"tool_name", "Write"}, {"tool_input", {{"file_path", seen}, {"command", "rm a.txt"}}}},
                         {{"tool_name", "Write"}, {"tool_input", {{"file_path", logged}, {"command", "rm b.txt"}}}}})
                .dump());
}

// Covers both ways of finding the program: by name on the search path when --bin is absent, and by
// a path that leads nowhere. The second must still give a proper init line and result line.
TEST(CodexTurn, AProgramThatCannotStartEndsTheTurn) {
  CodexRun r;
  const fs::path bin = r.tmp / "bin";
  fs::create_directories(bin);
  // The copy must be called codex, as that is the name looked up. copy_file carries the
  // permissions over, so the copy stays executable.
  fs::copy_file(kFakeCodex, bin / "codex");
  write_file(r.hq / "codex-events.jsonl", events({{{"type", "turn.completed"}}}));
  r.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  // Found by name on the search path.
  EXPECT_EQ(run_tamlix({"--brain-adapter", "codex", "--cwd", r.hq.string()}, r.env, "hi").status, 0);
  EXPECT_TRUE(fs::exists(r.hq / "seen-args.json"));

  const fs::path missing = r.tmp / "nowhere/codex";
  const ChildResult run = run_tamlix({"--brain-adapter", "codex", "--cwd", r.hq.string(), "--bin", missing.string()}, r.env, "hi");
  EXPECT_EQ(run.status, 1);
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2U);
  // The message names the path that was tried and ends with the system's own error text.
  EXPECT_EQ(lines[1]["result"], "couldn't start codex (" + missing.string() + "): No such file or directory");
}
