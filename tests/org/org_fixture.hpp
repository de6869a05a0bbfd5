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

#include "org/shared_git.hpp"
#include "support/test_support.hpp"

namespace tamlix::org::testing {

namespace fs = std::filesystem;

// A PDF with one page per text, as a real writer lays it out.
inline std::string small_pdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects;
  const std::size_t n = pages.size();
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * i));
    const std::string stream = fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", pages[i]);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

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

}  // namespace tamlix::org::testing
