// The arguments the turn engine gives the adapter mode are the ones the
// adapter reads back, field for field.
#include <gtest/gtest.h>

#include "brains/adapter.hpp"
#include "turn/run_prepare.hpp"

using namespace tamlix;
namespace fs = std::filesystem;

// Writer and reader of the command line live in different modules, so a flag renamed or dropped on
// one side alone fails here. A new field needs a value in the request and a check on what is read
// back.
TEST(AdapterAgreement, EveryFieldTravelsAndComesBack) {
  const turn::AdapterRequest full{.adapter = "openai",
                                  .hq = "/home/o/HQ",
                                  .program = fs::path("/usr/bin/codex"),
                                  .system_prompt_file = fs::path("/r/system.md"),
                                  .model = "m 1",
                                  .base = "http://127.0.0.1:8080/v1",
                                  .config = fs::path("/d"),
                                  .run = fs::path("/d/runs/r1"),
                                  .tools = true,
                                  .sandbox = true,
                                  .mcp = true,
                                  .grants = fs::path("/d/runs/r1/grants.json"),
                                  .gate = fs::path("/d/runs/r1/browser-mcp.json"),
                                  .outside_folders = {"/a b", "/c"}};
  const std::vector<std::string> args = turn::adapter_arguments(full);
  // The first argument only selects the adapter mode. The parser expects what follows it, so it is
  // left out of the range handed over.
  ASSERT_EQ(args.front(), "--brain-adapter");
  const auto read = brains::parse_adapter_args({args.begin() + 1, args.end()});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->brain, "openai");
  EXPECT_EQ(read->cwd, "/home/o/HQ");
  EXPECT_EQ(read->bin, "/usr/bin/codex");
  EXPECT_EQ(read->system, "/r/system.md");
  EXPECT_EQ(read->model, "m 1");
  EXPECT_EQ(read->base, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(read->config, "/d");
  EXPECT_EQ(read->run, "/d/runs/r1");
  EXPECT_EQ(read->grants, "/d/runs/r1/grants.json");
  EXPECT_EQ(read->gate, "/d/runs/r1/browser-mcp.json");
  EXPECT_TRUE(read->tools && read->sandbox && read->mcp);
  // A folder with a space stays one argument, since the list is passed on as separate strings
  // without quoting. Each folder gets its own flag, and their order is kept.
  EXPECT_EQ(read->add_dirs, (std::vector<std::string>{"/a b", "/c"}));
  // The extra folders come last, after the gate.
  EXPECT_EQ(std::vector<std::string>(args.end() - 6, args.end()),
            (std::vector<std::string>{"--gate", "/d/runs/r1/browser-mcp.json", "--add-dir", "/a b", "--add-dir", "/c"}));

  // Unset optionals and false switches leave no trace, not even a flag with an empty value, so
  // four arguments remain.
  turn::AdapterRequest bare;
  bare.adapter = "codex";
  bare.hq = "/hq";
  EXPECT_EQ(turn::adapter_arguments(bare), (std::vector<std::string>{"--brain-adapter", "codex", "--cwd", "/hq"}));
}
