#pragma once
// Hubs for the collaboration tests: git run by the test's own hand (fixed
// identity, no user settings) to make bare hubs and clones of them.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "collab/plan.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab::test_hub {

namespace fs = std::filesystem;

// git with a fixed identity; a failure fails the test with git's words.
inline std::string git_out(const fs::path& folder, const std::vector<std::string>& args) {
  core::Command c;
  c.program = "git";
  c.args = {"-c", "user.email=maker@example.com", "-c", "user.name=Maker", "-c", "init.defaultBranch=main",
            "-C", folder.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto run = core::run_script_with_timeout(c, "git", 60);
  EXPECT_TRUE(run && run->success) << fmt::format("git {}: {}", fmt::join(args, " "), run ? run->stderr : run.error());
  return run ? std::string(core::trim_text(run->stdout)) : std::string();
}

// A bare hub at `hub` whose main holds `files`, and a clone of it at `clone`
// with the hub as tamlix-hub.
inline void make_hub_and_clone(const fs::path& seed, const fs::path& hub, const fs::path& clone,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(seed);
  git_out(seed, {"init", "--quiet", "-b", "main"});
  for (const auto& [path, text] : files) test::write_file(seed / path, text);
  git_out(seed, {"add", "-A"});
  git_out(seed, {"commit", "--quiet", "-m", "start"});
  fs::create_directories(hub.parent_path());
  git_out(seed.parent_path(), {"clone", "--quiet", "--bare", seed.string(), hub.string()});
  git_out(hub.parent_path(), {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), clone.string()});
}

// A plan shared by Sam with one section, Art.
inline Plan sample_plan() {
  Plan plan;
  plan.project = "My Game!";
  plan.main = "main";
  plan.owner = Member{"sam@example.com", "Sam", 0, 100};
  plan.sections.push_back({"art", "Art", {"Content/Art"}, "art", ""});
  return plan;
}

}  // namespace tamlix::collab::test_hub
