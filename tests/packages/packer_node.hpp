#pragma once
// The packer script as developers run it: written out from the program and
// run with node in a folder of the test's own.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/script_run.hpp"
#include "packages/packer_script.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

// An icon the script's rules take.
inline const std::string kScriptIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512"></svg>)";

struct NodePacker {
  TempDir dir;
  std::filesystem::path script = dir / "vapp.mjs";
  NodePacker() { write_all(script, packages::packer_script_text()); }

  core::ScriptOutput run(const std::vector<std::string>& args) {
    core::Command c;
    c.program = "node";
    c.args = {script.string()};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.folder = dir.path();
    auto out = core::run_script_with_timeout(c, "node", 60);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : core::ScriptOutput{};
  }
};

}  // namespace tamlix::test
