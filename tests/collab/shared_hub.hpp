#pragma once
// A shared project for the acting tests: a bare hub whose main holds a plan
// with Art, Levels and Audio sections, owned by Sam, and clones for Sam, Ann
// and Bob, each with their own git identity in the folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collab/claims.hpp"
#include "collab/git_runner.hpp"
#include "collab/hub_fixture.hpp"
#include "collab/plan.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab::test_hub {

inline Plan three_section_plan() {
  Plan plan;
  plan.project = "Desert Run";
  plan.main = "main";
  plan.owner = Member{"Sam@Example.com", "Sam", 0, 100};
  plan.sections = {{"art", "Art", {"Content/Art"}, "", ""},
                   {"levels", "Levels", {"Content/Maps"}, "levels", "ann@example.com"},
                   {"audio", "Audio", {"Content/Audio"}, "audio", ""}};
  plan.members = {Member{"ann@example.com", "Ann", 50, 120}, Member{"sam@example.com", "Sam again", 0, 0}};
  return plan;
}

class SharedHub : public ::testing::Test {
 protected:
  void SetUp() override {
    make_hub_and_clone(tmp / "seed", hub, sam,
                       {{std::string(PLAN_PATH), write_collab_project_json(three_section_plan()) + "\n"},
                        {"Content/Art/tree.png", "tree\n"},
                        {"Content/Maps/desert.umap", "map\n"},
                        {"README.md", "game\n"}});
    git_out(tmp.path(), {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), ann.string()});
    git_out(tmp.path(), {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), bob.string()});
    for (const auto& [folder, email, name] : {std::tuple{sam, "sam@example.com", "Sam"},
                                              std::tuple{ann, "ann@example.com", "Ann"},
                                              std::tuple{bob, "bob@example.com", "Bob"}}) {
      git_out(folder, {"config", "user.email", email});
      git_out(folder, {"config", "user.name", name});
    }
  }
  void TearDown() override { set_before_push({}); }

  Me me_of(const fs::path& folder) const {
    if (folder == ann) return Me{"ann@example.com", "Ann"};
    if (folder == bob) return Me{"bob@example.com", "Bob"};
    return Me{"sam@example.com", "Sam"};
  }
  GitContext as(const fs::path& folder) const { return {folder, me_of(folder)}; }

  // The person of `folder` holds `section` on `branch` and works there.
  void hold(const fs::path& folder, const std::string& section, const std::string& branch) {
    const Me me = me_of(folder);
    auto claimed = update_hub_claims(as(folder), "Tamlix: test takes", [&](hub::Claims& c) -> Result<void> {
      c.sections[section] = hub::Claim{me.email, me.name, branch, 1};
      return {};
    });
    ASSERT_TRUE(claimed) << claimed.error();
    git_out(folder, {"checkout", "--quiet", "-B", branch});
  }
  // A commit of `files` on the folder's branch, pushed to the hub under its name.
  void save(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files,
            const std::string& message = "work") {
    for (const auto& [path, text] : files) {
      if (text.empty()) fs::remove(folder / path);
      else test::write_file(folder / path, text);
    }
    git_out(folder, {"add", "-A"});
    git_out(folder, {"commit", "--quiet", "-m", message});
    const std::string branch = git_out(folder, {"symbolic-ref", "--short", "HEAD"});
    git_out(folder, {"push", "--quiet", "tamlix-hub", "+" + branch});
  }
  std::string hub_main() { return git_out(hub, {"rev-parse", "main"}); }

  test::IsolatedHome home;
  test::TempDir tmp;
  fs::path hub = tmp / "hubs/game.git", sam = tmp / "sam", ann = tmp / "ann", bob = tmp / "bob";
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

}  // namespace tamlix::collab::test_hub
