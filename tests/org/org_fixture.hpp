#pragma once
// Shared pieces of the shared-agent tests: a team's repository published as a
// local bare remote, built with real git in a temporary folder, and small
// real documents.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/knowledge_text.hpp"
#include "org/shared_git.hpp"
#include "support/documents.hpp"
#include "support/test_support.hpp"

namespace tamlix::org::fixture {

namespace fs = std::filesystem;

using test::small_pdf;

// The program itself reads documents, as it does for the owner.
inline context::TextReader document_reader() { return {.program = ::tamlix::test::program_path()}; }

inline nlohmann::ordered_json card_json(const std::string& name, const std::string& team = "Finance") {
  return {{"card", 1},          {"name", name},
          {"title", ""},        {"team", team},
          {"owner", "Ana Ruiz"}, {"knows", {"vat returns", "invoices", "tax"}},
          {"askers", {"*"}}};
}

inline void git_ok(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = run_shared_git(folder, args);
  ASSERT_TRUE(out) << out.error();
}

// A temporary home (git's global settings live there), a data folder, and a
// team repository with its bare remote.
class SharedAgentsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = tmp / "data";
  fs::path work = tmp / "team-work";
  fs::path remote = tmp / "team.git";
  test::ScopedEnv home_env{"HOME", (tmp / "home").string()};
  test::ScopedEnv xdg_env{"XDG_CONFIG_HOME", (tmp / "home/.config").string()};
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    fs::create_directories(work);
    git_ok(work, {"init", "--quiet", "-b", "main"});
  }

  void write(const std::string& rel, const std::string& text) { test::write_file(work / rel, text); }

  void commit(const std::string& message = "update") {
    git_ok(work, {"add", "-A"});
    git_ok(work, {"-c", "user.name=Team", "-c", "user.email=team@example.com", "commit", "--quiet", "-m", message});
  }

  // Publishes the work repository as the bare remote (first call) or pushes to it.
  void publish() {
    if (!fs::exists(remote)) {
      git_ok(tmp.path(), {"clone", "--quiet", "--bare", work.string(), remote.string()});
      git_ok(work, {"remote", "add", "origin", remote.string()});
      git_ok(work, {"fetch", "--quiet", "origin"});
      git_ok(work, {"branch", "--quiet", "--set-upstream-to=origin/main", "main"});
    } else {
      git_ok(work, {"push", "--quiet", "origin", "main"});
    }
  }

  void make_agent(const std::string& name, const std::string& team = "Finance") {
    write("card.json", card_json(name, team).dump(2));
    write("PROMPT.md", "Answer from the knowledge folder.\n");
    write("knowledge/vat.md", "VAT returns are due on the 20th.\n");
    commit("first card");
    publish();
  }
};

}  // namespace tamlix::org::fixture
