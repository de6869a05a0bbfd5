// Codex session payloads and Antigravity streams read as Viviro-style steps.
#include "brains/run_steps.hpp"

#include <gtest/gtest.h>

#include "brains/stream_lines.hpp"


using namespace tamlix::brains;
using tamlix::core::json::Json;
using tamlix::test::lines_of;

namespace {

// "Name{input}" per step, joined with " | ".
std::string shown(const std::vector<ToolStep>& steps) {
  std::string out;
  for (const ToolStep& s : steps) out += (out.empty() ? "" : " | ") + s.name + s.input.dump();
  return out;
}

std::string converted(const std::vector<Json>& events) {
  std::string stream;
  // Lines end in \r\n, so each use also checks that the carriage return doesn't upset the reading.
  for (const Json& e : events) stream += e.dump() + "\r\n";
  std::string out;
  gemini_event_steps(out, stream);
  return out;
}

// The reply text the text-delta lines add up to.
std::string reply_text(const std::vector<Json>& lines) {
  std::string text;
  for (const Json& l : lines)
    if (l["type"] == "stream_event") text += l["event"]["delta"]["text"].get<std::string>();
  return text;
}

Json tool(std::int64_t index, const char* state, Json info) {
  return {{"event", "step_update"},
          {"step_update", {{"step_index", index}, {"state", state}, {"step_type", "tool"}, {"tool_info", info}}}};
}

Json words(std::int64_t index, const char* delta) {
  return {{"event", "step_update"},
          {"step_update", {{"step_index", index}, {"state", "ACTIVE"}, {"step_type", "agent_response"},
                           {"text_delta", delta}}}};
}

}  // namespace

// The arguments arrive as JSON inside a string, so a payload can be well formed while its
// arguments are not; that gives a Bash step with an empty command, not a lost step.
TEST(CodexEventSteps, EachPayloadShape) {
  const std::string patch = "*** Begin Patch\n*** Add File: a.txt\n+x\n*** Update File: b/c.py\n@@\n*** End Patch";
  struct Case {
    Json payload;
    std::string steps;
  };
  // A string cmd beats command, but a cmd that is a list gives way to a string command. Input
  // beats arguments, and a list is joined with spaces without its non-string members, so
  // ["ls","-la",3,"/x"] becomes "ls -la /x". A name with a double underscore gains the mcp__
  // prefix unless it has it already; image_gen__make is the exception. A local_shell_call reads
  // only a list, so the string "git" leaves its command empty.
  const Case cases[] = {
      {{{"type", "function_call"}, {"name", "shell"}, {"arguments", R"({"command":["ls","-la",3,"/x"]})"}},
       R"(Bash{"command":"ls -la /x"})"},
      {{{"type", "function_call"}, {"name", "shell"}, {"arguments", R"({"cmd":"pwd","command":["ls"]})"}},
       R"(Bash{"command":"pwd"})"},
      {{{"type", "function_call"}, {"name", "local_shell"}, {"arguments", R"({"cmd":["a"],"command":"b"})"}},
       R"(Bash{"command":"b"})"},
      {{{"type", "function_call"}, {"name", "exec_command"}, {"arguments", "not json"}}, R"(Bash{"command":""})"},
      {{{"type", "function_call"}, {"name", "container.exec"}, {"input", R"({"cmd":"i"})"},
        {"arguments", R"({"cmd":"a"})"}},
       R"(Bash{"command":"i"})"},
      {{{"type", "function_call"}, {"name", "apply_patch"}, {"arguments", Json({{"input", patch}}).dump()}},
       R"(Write{"file_path":"a.txt"} | Edit{"file_path":"b/c.py"})"},
      {{{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", patch}},
       R"(Write{"file_path":"a.txt"} | Edit{"file_path":"b/c.py"})"},
      {{{"type", "function_call"}, {"name", "write_stdin"}}, "BashOutput{}"},
      {{{"type", "function_call"}, {"name", "update_plan"}}, "TodoWrite{}"},
      {{{"type", "function_call"}, {"name", "view_image"}}, "Read{}"},
      {{{"type", "function_call"}, {"name", "web_search"}}, "WebSearch{}"},
      {{{"type", "function_call"}, {"name", "github__get_issue"}}, "mcp__github__get_issue{}"},
      {{{"type", "function_call"}, {"name", "mcp__a__b"}}, "mcp__a__b{}"},
      {{{"type", "function_call"}, {"name", "image_gen__make"}}, "ImageGen{}"},
      {{{"type", "function_call"}, {"name", "exec"}}, "exec{}"},
      {{{"type", "function_call"}, {"name", ""}}, ""},
      {{{"type", "function_call"}}, ""},
      {{{"type", "custom_tool_call"}, {"name", "other"}, {"input", "x"}}, ""},
      {{{"type", "local_shell_call"}, {"action", {{"command", {"git", "status"}}}}}, R"(Bash{"command":"git status"})"},
      {{{"type", "local_shell_call"}, {"action", {{"command", "git"}}}}, R"(Bash{"command":""})"},
      {{{"type", "local_shell_call"}}, R"(Bash{"command":""})"},
      {{{"type", "web_search_call"}}, "WebSearch{}"},
      {{{"type", "message"}, {"name", "shell"}}, ""},
      {Json(), ""},
      {Json::array({1}), ""},
  };
  // A null or array payload must give no steps and not throw.
  for (const Case& c : cases) EXPECT_EQ(shown(codex_event_steps(c.payload)), c.steps) << c.payload.dump();
}

TEST(CodexEventSteps, ExecScripts) {
  // A script is scanned for its tools calls, and the steps follow the order of the calls. The cmd
  // key may stand without quotes. Only the shell and patch calls keep input, so search({q:1})
  // becomes WebSearch{}. The \q isn't a valid JSON escape, so its backslash is kept and the dump
  // then doubles it.
  const std::string script =
      R"js(const r = await tools.exec_command({cmd: "grep \"a b\" x.txt", yield_time_ms: 1000});)js"
      R"js( await tools.apply_patch("*** Begin Patch\n*** Add File: /p/new.md\n+hi\n*** End Patch");)js"
      R"js( tools.wait({}); tools.search({q:1}); tools.view_image({}); tools.update_plan({});)js"
      R"js( tools.slack__post({}); tools.custom({}); tools.shell({"command": "bad \q escape"}))js";
  EXPECT_EQ(shown(codex_event_steps({{"type", "custom_tool_call"}, {"name", "exec"}, {"input", script}})),
            R"(Bash{"command":"grep \"a b\" x.txt"} | Write{"file_path":"/p/new.md"} | BashOutput{} | )"
            R"(WebSearch{} | Read{} | TodoWrite{} | mcp__slack__post{} | custom{} | Bash{"command":"bad \\q escape"})");
  // A script that calls no tool gives no step, not even one for exec itself.
  EXPECT_EQ(shown(codex_event_steps({{"type", "custom_tool_call"}, {"name", "exec"}, {"input", "console.log(1)"}})),
            "");
  // A single-quoted command isn't read, yet the step remains with an empty command. Inside a
  // script exec means Bash, while a plain function_call named exec keeps its name.
  EXPECT_EQ(shown(codex_event_steps(
                {{"type", "custom_tool_call"}, {"name", "exec"}, {"input", "tools.exec({cmd: 'ls'})"}})),
            R"(Bash{"command":""})");
}

TEST(ApplyPatchPaths, MarkersQuotesAndEmptyPaths) {
  // Blanks and a quote before the marker are allowed, and the closing quotes and \r are stripped,
  // but the space inside "/a b" stays. An empty path still gives a step, Delete and Move lines
  // give none, and a file updated twice is listed twice.
  EXPECT_EQ(shown(apply_patch_paths("  \"*** Add File:  /a b/c.txt\"\"\r\n*** Add File: \n"
                                    "*** Delete File: gone\n*** Move to: moved\n*** Update File: x\n"
                                    "*** Update File: x")),
            R"(Write{"file_path":"/a b/c.txt"} | Write{"file_path":""} | Edit{"file_path":"x"} | )"
            R"(Edit{"file_path":"x"})");
}

TEST(GeminiEventSteps, ToolStepsGetOneUseLineAndAResultPerFinish) {
  // 2500 characters go over the 2000 that a tool result keeps.
  const std::string long_output(2500, 'o');
  // A step that finishes without having been active still gets its use line first. Ids are built
  // from the conversation and the step index, so events before init give agy__0 with an empty
  // middle. Step 4 is active twice but gets one use line, and finishes twice and gets two results.
  // A missing index counts as -1, so the last event falls on a step already announced and writes
  // nothing.
  const auto lines = lines_of(converted({
      tool(0, "DONE", {{"name", "view_file"}, {"parameters", {{"TargetFile", "/early"}}}}),
      tool(-5, "ACTIVE", Json::object()),
      {{"event", "init"}, {"conversation_id", "conv"}},
      tool(4, "ACTIVE", {{"name", "run_command"}, {"parameters", {{"CommandLine", "ls"}}}}),
      tool(4, "ACTIVE", {{"name", "run_command"}}),
      tool(4, "DONE", {{"name", "run_command"}, {"output", long_output}}),
      tool(4, "DONE", {{"name", "run_command"}, {"error", {{"message", "boom"}}}}),
      {{"event", "step_update"}, {"step_update", {{"step_type", "tool"}, {"state", "ERROR"}, {"tool_name", "x"}}}},
      {{"event", "step_update"}, {"step_update", {{"step_type", "tool"}, {"state", "ACTIVE"}}}},
  }));
  // Eight lines come from nine events. The entry "output" only marks the place of the long result,
  // which the loop checks by its fields.
  const std::vector<std::string> expected = {
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"agy__0","name":"Read","input":{"file_path":"/early"}}]},"session_id":""})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"agy__0","is_error":false,"content":""}]},"session_id":""})",
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"agy__-5","name":"tool","input":{}}]},"session_id":""})",
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"agy_conv_4","name":"Bash","input":{"command":"ls"}}]},"session_id":"conv"})",
      "output",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"agy_conv_4","is_error":true,"content":"boom"}]},"session_id":"conv"})",
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"agy_conv_-1","name":"x","input":{}}]},"session_id":"conv"})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"agy_conv_-1","is_error":true,"content":""}]},"session_id":"conv"})",
  };
  // This must stop the test on a mismatch, since the loop indexes expected by the position in
  // lines.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] == "output") {
      const Json& block = lines[i]["message"]["content"][0];
      EXPECT_EQ(block["content"], std::string(2000, 'o'));
      EXPECT_EQ(block["is_error"], false);
      continue;
    }
    EXPECT_EQ(lines[i].dump(), expected[i]) << i;
  }
}

TEST(GeminiEventSteps, TextStepsAndResults) {
  struct Case {
    std::vector<Json> events;
    std::string text;
  };
  // The padded response shows that a reply taken from the result is trimmed.
  const Json success = {{"event", "result"}, {"result", {{"status", "SUCCESS"}, {"response", "  Done.  "}}}};
  // A new step's text is set apart by a blank line, adding only the newlines still missing: none
  // after "Para\n\n", one after "Line\n". Blanks that open a step are dropped, blanks in the
  // middle of one are kept, and a step of blanks alone adds no gap. The result's response is used
  // only if it succeeded and no text came before, otherwise "Said" would be followed by "Done.".
  const Case cases[] = {
      {{words(1, "Hello"), words(2, "World")}, "Hello\n\nWorld"},
      {{words(1, "Hello"), words(1, " there"), words(1, "  "), words(2, " \t")}, "Hello there  "},
      {{words(1, "Line\n"), words(2, "  Next")}, "Line\n\nNext"},
      {{words(1, "Para\n\n"), words(2, "Next")}, "Para\n\nNext"},
      {{words(1, "   "), words(1, "  First")}, "First"},
      {{words(1, "Said"), success}, "Said"},
      {{success}, "Done."},
      {{{{"event", "result"}, {"result", {{"status", "ERROR"}, {"response", "no"}}}}}, ""},
  };
  for (const Case& c : cases) {
    // Only lines that hold "tool" or "init" in quotes are read.
    std::vector<Json> events = {{{"event", "init"}, {"conversation_id", "c"}}};
    for (Json e : c.events) {
      // The text events hold neither word themselves, so without this key they would be skipped
      // and every reply would come out empty.
      e["pad"] = "tool";
      events.push_back(e);
    }
    EXPECT_EQ(reply_text(lines_of(converted(events))), c.text) << c.text;
  }
}

TEST(GeminiEventSteps, LinesWithoutToolOrInitAreNotRead) {
  // Starting with text in the buffer shows that the function appends and doesn't clear what is
  // there.
  std::string out = "kept";
  gemini_event_steps(out, Json{{"event", "step_update"}, {"step_update", {{"step_type", "agent_response"},
                                                                         {"text_delta", "hi"}}}}
                           .dump());
  EXPECT_EQ(out, "kept");
  // The first line passes the word check but isn't JSON and is skipped; an init without a
  // conversation id writes nothing.
  gemini_event_steps(out, "not json \"tool\"\n{\"event\":\"init\"}\n");
  EXPECT_EQ(out, "kept");
}
