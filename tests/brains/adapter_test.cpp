// The `--brain-adapter` mode: its flags, and the real program's lines and
// exit statuses for each kind.
#include "brains/adapter.hpp"

#include <gtest/gtest.h>

#include "brains/demo_brain.hpp"
#include "brains/stream_lines.hpp"
#include "core/json.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::brains;
using namespace tamlix::test;
using tamlix::core::json::Json;

TEST(AdapterArgs, FlagsAreReadInPairs) {
  const auto all = parse_adapter_args({"openai", "--cwd", "/hq", "--bin", "b", "--system", "s", "--model", "a",
                                       "--model", "m", "--base", "", "--config", "c", "--run", "r", "--tools", "1",
                                       "--sandbox", "0", "--mcp", "yes", "--grants", "g", "--gate", "gt", "--add-dir",
                                       "/x", "--add-dir", "/y"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->brain, "openai");
  EXPECT_EQ(all->cwd, "/hq");
  EXPECT_EQ(all->bin, "b");
  EXPECT_EQ(all->system, "s");
  EXPECT_EQ(all->model, "m");
  EXPECT_EQ(all->base, "");
  EXPECT_EQ(all->config, "c");
  EXPECT_EQ(all->run, "r");
  EXPECT_EQ(all->grants, "g");
  EXPECT_EQ(all->gate, "gt");
  EXPECT_TRUE(all->tools);
  EXPECT_FALSE(all->sandbox);
  EXPECT_FALSE(all->mcp);
  EXPECT_EQ(all->add_dirs, (std::vector<std::string>{"/x", "/y"}));

  const auto bare = parse_adapter_args({"codex"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->cwd, "");
  EXPECT_FALSE(bare->model);
  EXPECT_FALSE(parse_adapter_args({"codex", "--mcp", "11"})->mcp);

  const std::vector<std::vector<std::string>> refused = {
      {}, {"codex", "--cwd"}, {"codex", "--verbose", "1"}, {"codex", "--cwd", "/hq", "--model"}};
  for (const auto& args : refused) EXPECT_FALSE(parse_adapter_args(args)) << args.size();
}

TEST(AdapterMode, EachKindEndsAsItShould) {
  TempDir tmp;
  const Env env = clean_env(tmp.path());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string result;  // the one error result line's text; "" when no line is written
    std::string err;
  };
  const std::string bad = "tamlix --brain-adapter: bad arguments\n";
  const Case cases[] = {
      {{"--brain-adapter"}, 2, "", bad},
      {{"--brain-adapter", "codex", "--cwd"}, 2, "", bad},
      {{"--brain-adapter", "codex", "--cwd", "/hq", "--verbose", "1"}, 2, "", bad},
      {{"--brain-adapter", "vorazo", "--cwd", "/hq"}, 2, "no adapter for vorazo", ""},
      {{"--brain-adapter", "demo", "--cwd", "/hq"}, 2, "no adapter for demo", ""},
  };
  for (const Case& c : cases) {
    const ChildResult run = run_tamlix(c.args, env, "hello");
    EXPECT_EQ(run.status, c.status) << c.args[1 % c.args.size()];
    EXPECT_EQ(run.err, c.err);
    if (c.result.empty()) {
      EXPECT_EQ(run.out, "");
      continue;
    }
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1U) << run.out;
    EXPECT_EQ(lines[0].dump(), Json({{"type", "result"},
                                     {"subtype", "error_during_execution"},
                                     {"is_error", true},
                                     {"result", c.result},
                                     {"session_id", ""}})
                                   .dump());
  }
}

TEST(DemoBrain, AnswersOnlyInTheDemoCopyAndItsOwnHq) {
  TempDir tmp;
  Env env = clean_env(tmp.path());
  env["TAMLIX_INSTANCE"] = "demo";
  const auto hq = tmp / "Tamlix-Demo";
  std::filesystem::create_directories(hq);
  const auto no_marker = run_tamlix({"--brain-adapter", "demo", "--cwd", hq.string()}, env, "status?");
  EXPECT_EQ(no_marker.status, 1);
  auto lines = lines_of(no_marker.out);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["subtype"], "init");
  EXPECT_EQ(lines[1]["result"], "the demo brain runs in the demo's own HQ only");
  EXPECT_EQ(lines[1]["is_error"], true);

  write_all(hq / ".tamlix-demo", "");
  const auto run = run_tamlix({"--brain-adapter", "demo", "--cwd", hq.string(), "--model", "ignored"}, env,
                              "<tamlix-turn-context>what happened</tamlix-turn-context>\n  Hello THERE ");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 3U);
  const std::string session = lines[0]["session_id"];
  EXPECT_TRUE(session.starts_with("demo-")) << session;
  EXPECT_EQ(lines[0].dump(), Json({{"type", "system"},
                                   {"subtype", "init"},
                                   {"cwd", hq.string()},
                                   {"session_id", session},
                                   {"model", "demo"},
                                   {"brain", "viviro"}})
                                 .dump());
  std::string streamed;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["type"], "stream_event");
    EXPECT_EQ(lines[i]["session_id"], session);
    streamed += lines[i]["event"]["delta"]["text"].get<std::string>();
  }
  // The text after the context block has no status phrase: the fallback.
  EXPECT_EQ(streamed, demo_reply_for(""));
  EXPECT_EQ(lines.back()["type"], "result");
  EXPECT_EQ(lines.back()["result"], streamed);
  EXPECT_EQ(lines.back()["num_turns"], 1);
}

TEST(DemoBrain, StatusPhrasesPickTheStatusReply) {
  const std::string_view fallback = demo_reply_for("");
  for (std::string_view message : {"what's going on", "todays plan?", "good morning", "catch me up"})
    EXPECT_NE(demo_reply_for(message), fallback) << message;
  EXPECT_EQ(demo_reply_for("book me a flight"), fallback);
}

TEST(DemoBrain, WordsStreamThreeAtATime) {
  struct Case {
    std::string text;
    std::vector<std::string> deltas;
  };
  const Case cases[] = {
      {"one two three", {"one two three"}},
      {"one two three four", {"one two three ", "four"}},
      {"a  b", {"a  b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    StreamJsonEmitter e = stream_json_emitter_new("", StreamSink::memory);
    stream_demo_words(e, c.text, std::chrono::milliseconds(0));
    std::vector<std::string> deltas;
    for (const Json& line : lines_of(stream_json_take_output(std::move(e))))
      deltas.push_back(line["event"]["delta"]["text"]);
    EXPECT_EQ(deltas, c.deltas) << c.text;
  }
}
