// The arguments the turn gives the adapter mode are the ones the adapter
// reads back, field for field.
#include <gtest/gtest.h>

#include "brains/adapter.hpp"

namespace tamlix::brains {
namespace {

TEST(AdapterAgreement, EveryFieldTravelsAndComesBack) {
  const AdapterArgs full{.brain = "openai",
                         .cwd = "/home/o/HQ",
                         .add_dirs = {"/a b", "/c"},
                         .bin = "/usr/bin/codex",
                         .system = "/r/system.md",
                         .model = "m 1",
                         .base = "http://127.0.0.1:8080/v1",
                         .config = "/d",
                         .run = "/d/runs/r1",
                         .grants = "/d/runs/r1/grants.json",
                         .gate = "/d/runs/r1/browser-mcp.json",
                         .tools = true,
                         .sandbox = true,
                         .mcp = true};
  const std::vector<std::string> args = adapter_arguments(full);
  ASSERT_EQ(args.front(), "--brain-adapter");
  const auto read = parse_adapter_args({args.begin() + 1, args.end()});
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == full);
  // The extra folders come last, after the gate.
  EXPECT_EQ(
      std::vector<std::string>(args.end() - 6, args.end()),
      (std::vector<std::string>{"--gate", "/d/runs/r1/browser-mcp.json", "--add-dir", "/a b", "--add-dir", "/c"}));

  AdapterArgs bare;
  bare.brain = "codex";
  bare.cwd = "/hq";
  EXPECT_EQ(adapter_arguments(bare), (std::vector<std::string>{"--brain-adapter", "codex", "--cwd", "/hq"}));
}

}  // namespace
}  // namespace tamlix::brains
