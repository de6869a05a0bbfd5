#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "brains/engines.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "demo/demo_hq.hpp"
#include "brains/mcp_reach.hpp"
#include "support/test_support.hpp"
#include "guards/backstop.hpp"
#include "turn/fake_brain.hpp"

namespace tamlix::brains {
namespace {
namespace fs = std::filesystem;
namespace test_brain = turn::test_brain;

EngineRun plain_run(const fs::path& root) {
  return EngineRun{.program = root / "fake-brain",
                   .executable = std::nullopt,
                   .system_prompt_file = root / "system.md",
                   .hq = root / "HQ",
                   .data = root / "data",
                   .home = root / "home",
                   .run_folder = root / "data/runs/r1",
                   .model = "opus",
                   .outside_folders = {},
                   .settings = std::nullopt,
                   .mcp_config = std::nullopt,
                   .chain_depth = std::nullopt,
                   .worker_model = std::nullopt,
                   .tier_words = std::nullopt,
                   .flags = 0};
}

// Starts through the engine table rather than by a direct call, so the row's own way of building
// the command is tested too. On success the caller owns the process and has to wait for it.
Result<pid_t> spawn_viviro_run(const EngineRun& run) {
  return start_brain_child(brain_engine(core::Brain::viviro), run);
}

// Matches a whole argument, so an option written together with its value would not be found.
bool has(const std::vector<std::string>& args, std::string_view a) { return std::ranges::find(args, a) != args.end(); }

// Gives the argument after the first match. An absent option and one at the very end both give an
// empty string, so an expected value has to be non-empty to prove anything.
std::string value_after(const std::vector<std::string>& args, std::string_view option) {
  const auto it = std::ranges::find(args, option);
  return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// One run is changed step by step, so later checks inherit earlier fields: the MCP config and
// outside folders set for the second part are still there in the quick and page maker parts.
TEST(ViviroArguments, PlainQuickAndPageMakerRuns) {
  test::TempDir tmp;
  EngineRun run = plain_run(tmp.path());
  auto args = viviro_arguments(run);
  // The first nine arguments are compared by position, so inserting an option among them fails
  // here even when the set of options is right.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 9),
            (std::vector<std::string>{"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                                      "--system-prompt-snapshot", "off", "--append-system-prompt-file",
                                      (tmp.path() / "system.md").string()}));
  EXPECT_TRUE(has(args, "--disable-slash-commands"));
  EXPECT_FALSE(has(args, "--strict-mcp-config"));
  EXPECT_FALSE(has(args, "--mcp-config"));
  EXPECT_EQ(args.back(), "opus");

  // An MCP config of the run's own brings in strict mode and the permission tool, both absent from
  // the plain run. Each outside folder gets an --add-dir of its own, hence the count of two.
  run.mcp_config = tmp.path() / "runs/r1/browser-mcp.json";
  run.settings = tmp.path() / "runs/r1/hq-grants.json";
  run.outside_folders = {"/srv/a", "/srv/b"};
  args = viviro_arguments(run);
  EXPECT_TRUE(has(args, "--strict-mcp-config"));
  EXPECT_EQ(value_after(args, "--permission-prompt-tool"), "mcp__tamlix_gate__ask");
  EXPECT_EQ(value_after(args, "--settings"), run.settings->string());
  EXPECT_EQ(std::ranges::count(args, std::string("--add-dir")), 2);

  run.flags = FLAG_QUICK;
  std::string disallowed = value_after(viviro_arguments(run), "--disallowedTools");
  // The list is one argument joined by commas, so 21 commas mean 22 tools. This holds only while
  // no entry contains a comma itself.
  EXPECT_EQ(std::ranges::count(disallowed, ',') + 1, 22);
  EXPECT_TRUE(disallowed.ends_with(",Bash(*desk.sh*)"));

  // Assigning replaces the quick flag, so its longer list must not carry over. The run still has
  // its MCP config, yet with these flags strict mode is gone, and slash commands are no longer
  // turned off.
  run.flags = FLAG_PAGE_MAKER | FLAG_CONNECTORS | FLAG_SKILLS;
  args = viviro_arguments(run);
  disallowed = value_after(args, "--disallowedTools");
  EXPECT_EQ(std::ranges::count(disallowed, ',') + 1, 18);
  EXPECT_TRUE(disallowed.starts_with("AskUserQuestion,"));
  // Steps over the option and its value to the next argument, so this also fixes --agents as what
  // follows the tool list.
  const auto agents = std::ranges::find(args, std::string("--disallowedTools")) + 2;
  ASSERT_EQ(*agents, "--agents");
  // Parsing the value proves that it is valid JSON, not just text that mentions the model; a
  // malformed value would throw and fail the test.
  const auto page_maker = nlohmann::ordered_json::parse(*(agents + 1));
  EXPECT_EQ(page_maker["page-maker"]["model"], "viviro-sonnet-5-5");
  EXPECT_FALSE(has(args, "--strict-mcp-config"));
  EXPECT_FALSE(has(args, "--disable-slash-commands"));
}

TEST(ViviroArguments, DesktopConfigOnlyWhenItAddsAnUnknownServer) {
  test::TempDir tmp;
  EngineRun run = plain_run(tmp.path());
  run.flags = FLAG_CONNECTORS;
  // With both variables cleared the two config paths follow from run.home. A value from the outer
  // environment could otherwise point them at real settings.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv vdir("VIVIRO_CONFIG_DIR", std::nullopt);
  const fs::path desktop = viviro_desktop_config_path(run.home, std::nullopt);
  const fs::path code = viviro_code_config_path(run.home, std::nullopt);
  // The known server sits under a project with another path but the same last folder name as this
  // run's HQ, and is spelled Figma where the desktop file says figma. It still counts as known,
  // and tamlix_gate doesn't count as new, so the desktop file adds nothing.
  test::write_file(code, R"({"mcpServers":{},"projects":{"/elsewhere/HQ/":{"mcpServers":{"Figma":{}}}}})");
  test::write_file(desktop, R"({"mcpServers":{"figma":{},"tamlix_gate":{}}})");
  auto args = viviro_arguments(run);
  EXPECT_EQ(std::ranges::count(args, std::string("--mcp-config")), 0);
  // One unknown server, linear, is enough for the desktop file to be passed, and it is passed
  // whole, with figma still in it.
  test::write_file(desktop, R"({"mcpServers":{"figma":{},"linear":{}}})");
  args = viviro_arguments(run);
  EXPECT_EQ(args[args.size() - 2], "--mcp-config");
  EXPECT_EQ(args.back(), desktop.string());
  // The desktop file still has its new server, so only the missing connectors flag can explain why
  // the option is gone.
  run.flags = 0;
  EXPECT_FALSE(has(viviro_arguments(run), "--mcp-config"));
}

TEST(SpawnViviroRun, StartsInHqInItsOwnSessionWithTheRunsFilesAndACleanEnvironment) {
  test::TempDir tmp;
  EngineRun run = plain_run(tmp.path());
  const fs::path record = tmp / "record";
  // The stand-in's record stays its own inside a sandbox whose /tmp is its own.
  const test::ScopedEnv record_env{"FAKE_BRAIN_RECORD", record.string()};
  test_brain::write_fake_brain(tmp.path(), record);
  fs::create_directories(run.hq);
  test::write_file(run.run_folder / "prompt.txt", "hello brain");
  test::write_file(run.run_folder / "stream.jsonl", "an old stream that must go\n");
  // The outer environment below says 7, so finding 2 in the child proves that the run's own depth
  // replaces an inherited one.
  run.chain_depth = 2;
  run.tier_words = TierWords{.level = "max", .model = "sonnet"};
  // These stand for what a surrounding session might leave in the environment. The key and the
  // entry point must not reach the child at all.
  test::ScopedEnv key("VORAZO_API_KEY", "secret");
  test::ScopedEnv depth("HQ_CHAIN_DEPTH", "7");
  test::ScopedEnv entry("VIVIRO_CODE_ENTRYPOINT", "cli");

  const auto pid = spawn_viviro_run(run);
  ASSERT_TRUE(pid) << pid.error();
  // The child has to have ended before anything is read back, or the record and the stream could
  // still be half written.
  const test_brain::Ended ended = test_brain::reap_noting_session(*pid);
  ASSERT_EQ(ended.status, 0);

  // Arguments are recorded with a zero byte between them, so blanks inside one can't be taken for
  // a boundary. They are compared with a fresh build from the same run, in full and in order.
  EXPECT_EQ(test_brain::nul_split(test::read_all(record / "args")), viviro_arguments(run));
  EXPECT_EQ(test::read_all(record / "stdin"), "hello brain");
  EXPECT_EQ(test_brain::trimmed(test::read_all(record / "cwd")), run.hq.string());
  // What was started leads a session of its own, and so does the brain
  // inside its sandbox, which numbers its processes its own way.
  EXPECT_EQ(ended.session, *pid);
  // Inside its sandbox the brain's session is the sandbox's own, led by its
  // first process; under the fallback it is the started process's.
  EXPECT_EQ(test_brain::trimmed(test::read_all(record / "sid")),
            guards::backstop_unavailable() ? std::to_string(*pid) : std::string("1"));
  // Exact equality shows that the old stream was emptied before the start; appending would have
  // left its line at the top.
  EXPECT_EQ(test::read_all(run.run_folder / "stream.jsonl"), "{\"type\":\"system\"}\n");
  EXPECT_EQ(test::read_all(run.run_folder / "stderr.log"), "fake brain warning\n");
  const std::vector<std::string> env = test_brain::nul_split(test::read_all(record / "env"));
  EXPECT_EQ(core::env_value_in(env, "VORAZO_API_KEY"), std::nullopt);
  EXPECT_EQ(core::env_value_in(env, "VIVIRO_CODE_ENTRYPOINT"), std::nullopt);
  EXPECT_EQ(core::env_value_in(env, "HQ_CHAIN_DEPTH"), "2");
  EXPECT_EQ(core::env_value_in(env, "VIVIRO_CODE_SUBAGENT_MODEL"), "sonnet");
  // The level word is translated rather than passed on: "max" becomes "high" here, and the next
  // test shows two other words becoming "medium".
  EXPECT_EQ(core::env_value_in(env, "VIVIRO_CODE_EFFORT_LEVEL"), "high");
  EXPECT_EQ(core::env_value_in(env, "MCP_TOOL_TIMEOUT"), "630000");
  EXPECT_EQ(core::env_value_in(env, "VIVIRO_CODE_DISABLE_GIT_INSTRUCTIONS"), "1");
  const auto path = core::env_value_in(env, "PATH");
  ASSERT_TRUE(path);
  // An empty entry in PATH means the current folder, which for this child is HQ, so a program
  // lying there could be picked up by its name alone.
  EXPECT_EQ(path->find("::"), std::string::npos);
}

// Builds the environment without starting a process. child_environment merges the run's changes
// into the current one, so the outer depth of 7 would show if a run without a depth merely left
// the variable alone.
TEST(SpawnViviroRun, NoDepthLeavesTheVariableUnsetAndOtherLevelsAreMedium) {
  test::TempDir tmp;
  EngineRun run = plain_run(tmp.path());
  test::ScopedEnv depth("HQ_CHAIN_DEPTH", "7");
  for (const char* level : {"balanced", "eco"}) {
    run.tier_words = TierWords{.level = level, .model = "m"};
    const auto env = core::child_environment(viviro_environment(run));
    EXPECT_EQ(core::env_value_in(env, "HQ_CHAIN_DEPTH"), std::nullopt);
    EXPECT_EQ(core::env_value_in(env, "VIVIRO_CODE_EFFORT_LEVEL"), "medium");
  }
  // Without tier words the worker model supplies the subagent model by itself, and no effort level
  // is set, so there is no default to fall back on.
  run.tier_words.reset();
  run.worker_model = "haiku";
  const auto env = core::child_environment(viviro_environment(run));
  EXPECT_EQ(core::env_value_in(env, "VIVIRO_CODE_EFFORT_LEVEL"), std::nullopt);
  EXPECT_EQ(core::env_value_in(env, "VIVIRO_CODE_SUBAGENT_MODEL"), "haiku");
}

// Every brain in the enum needs a row. Comparing addresses rather than contents shows that both
// lookups lead to the same table entry and not to a copy.
TEST(BrainEngines, OneRowPerBrainFoundByEachWordItGoesBy) {
  const std::span<const BrainEngine> rows = brain_engines();
  ASSERT_EQ(rows.size(), core::json::Kind<core::Brain>::words().size());
  for (const auto& word : core::json::Kind<core::Brain>::words()) {
    const BrainEngine& row = brain_engine(word.value);
    EXPECT_EQ(row.brain, word.value) << word.word;
    EXPECT_EQ(engine_named(word.word), &row) << word.word;
    // A brain runs either as its own program's child or through an adapter
    // body, never neither; and one reached at an address has no program.
    EXPECT_NE(row.adapter.empty(), row.adapter_body != nullptr) << word.word;
    EXPECT_NE(row.command, nullptr) << word.word;
    EXPECT_EQ(row.endpoint, row.program.empty()) << word.word;
  }
  // Holding the lookup as a function pointer lets one table cover three kinds of word. An empty
  // want means that the lookup has to find nothing.
  struct Case {
    std::string_view word;
    const BrainEngine* (*find)(std::string_view);
    std::optional<core::Brain> want;
  };
  // A word counts only in its own lookup: gemini is found as an adapter but goes by agy as a kit
  // word, and neither works in place of the other. Case matters, so Viviro is unknown. The empty
  // word finds nothing, even if a row has left that name blank.
  for (const Case& c : std::vector<Case>{{"Viviro", engine_named, std::nullopt},
                                         {"agy", engine_named, std::nullopt},
                                         {"gemini", engine_of_adapter, core::Brain::gemini},
                                         {"codex", engine_of_adapter, core::Brain::codex},
                                         {"openai", engine_of_adapter, core::Brain::local},
                                         {"viviro", engine_of_adapter, std::nullopt},
                                         {"", engine_of_adapter, std::nullopt},
                                         {"agy", engine_of_kit_word, core::Brain::gemini},
                                         {"codex", engine_of_kit_word, core::Brain::codex},
                                         {"viviro", engine_of_kit_word, core::Brain::viviro},
                                         {"gemini", engine_of_kit_word, std::nullopt},
                                         {"", engine_of_kit_word, std::nullopt}}) {
    // The lookup gives null for an unknown word, which is turned into an empty optional so that
    // both outcomes fit one comparison.
    const BrainEngine* row = c.find(c.word);
    EXPECT_EQ(row ? std::optional(row->brain) : std::nullopt, c.want) << c.word;
  }
}

// HQ and the prompt are in place, so the empty executable is the only thing that can stop the
// start. An adapter brain runs from Tamlix's own binary, and without its path the start fails
// before the stream file is made.
TEST(BrainEngines, AnAdapterBrainWithoutTheProgramsOwnFileStartsNothing) {
  test::TempDir tmp;
  EngineRun run = plain_run(tmp.path());
  fs::create_directories(run.hq);
  test::write_file(run.run_folder / "prompt.txt", "hello brain");
  for (const core::Brain brain : {core::Brain::codex, core::Brain::gemini, core::Brain::remote}) {
    const auto pid = start_brain_child(brain_engine(brain), run);
    ASSERT_FALSE(pid) << core::brain_name(brain);
    EXPECT_EQ(pid.error(), "can't find Tamlix's own binary: the running program's file could not be read");
    EXPECT_FALSE(fs::exists(run.run_folder / "stream.jsonl")) << core::brain_name(brain);
  }
}

// Everything but prompt.txt is in place. The message begins with the missing file's path, and
// since neither the record nor the stream exists, the failure came before the program ran and
// before any output file was opened.
TEST(SpawnViviroRun, UnreadablePromptStartsNothing) {
  test::TempDir tmp;
  EngineRun run = plain_run(tmp.path());
  test_brain::write_fake_brain(tmp.path(), tmp / "record");
  fs::create_directories(run.hq);
  fs::create_directories(run.run_folder);
  const auto pid = spawn_viviro_run(run);
  ASSERT_FALSE(pid);
  EXPECT_TRUE(pid.error().starts_with((run.run_folder / "prompt.txt").string() + ": ")) << pid.error();
  EXPECT_FALSE(fs::exists(tmp / "record"));
  EXPECT_FALSE(fs::exists(run.run_folder / "stream.jsonl"));
}


// No fake brain is written here, so run.program points at nothing and a start that ignored the
// demo setting would fail. Two brains are tried because one normally runs its own program and the
// other goes through an adapter.
TEST(BrainEngines, InTheDemoCopyEveryBrainIsTheScriptedOne) {
  test::TempDir tmp;
  test::ScopedEnv demo_copy("TAMLIX_INSTANCE", "demo");
  EngineRun run = plain_run(tmp.path());
  auto hq = demo::lay_out_demo_hq(tmp.path(), core::unix_now_secs(), 0);
  ASSERT_TRUE(hq) << hq.error();
  run.hq = *hq;
  // The test program itself is handed over as the run's own binary, since that is what the
  // scripted brain is started from.
  run.executable = test::program_path();
  for (const core::Brain brain : {core::Brain::viviro, core::Brain::codex}) {
    test::write_file(run.run_folder / "prompt.txt", "what's going on?");
    const auto pid = start_brain_child(brain_engine(brain), run);
    ASSERT_TRUE(pid) << pid.error();
    // Both rounds use the same run folder, so the first child has to be finished before its stream
    // is read and the next prompt is written. Waiting says nothing about how the run went; the
    // success line in the stream does.
    ASSERT_TRUE(core::sys::wait(*pid));
    const std::string stream = test::read_all(run.run_folder / "stream.jsonl");
    EXPECT_NE(stream.find(R"("model":"demo")"), std::string::npos) << core::brain_name(brain) << ": " << stream;
    EXPECT_NE(stream.find(R"("subtype":"success")"), std::string::npos) << stream;
  }
}

}  // namespace
}  // namespace tamlix::brains
