/*
 * Runs project_profile_of against a throwaway home, HQ and data folder, and checks which folder
 * paths it accepts, what tools, crew and pages come back, and what a used-up time budget does to
 * the reply. Place supplies the arguments, index_page serves as the site page lookup, and
 * viviro_line writes the session log lines that the crew counts come from. Logs and pages have to
 * be on disk before the profile is asked for. The page limit is checked on pages_of directly.
 */
#include "projects/project_profile.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace tamlix::projects;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;

namespace {

// The site page as the links module gives it: index.html at the top, "~/" form.
std::optional<std::string> index_page(std::string_view folder, std::string_view home) {
  // The folder has to begin with home, as the length of home is cut off without a check: with home
  // /t/home, /t/home/work/game gives ~/work/game/index.html.
  std::string f(folder);
  if (!fs::exists(f + "/index.html")) return std::nullopt;
  return "~" + f.substr(home.size()) + "/index.html";
}

struct Place {
  TempDir tmp;
  // Neither variable gets a value, so that settings of the machine running the tests do not decide
  // where logs are looked for; the tests write them under the temporary home.
  ScopedEnv viviro{"VIVIRO_CONFIG_DIR", std::nullopt};
  ScopedEnv codex{"CODEX_HOME", std::nullopt};
  fs::path home() const { return tmp / "home"; }
  fs::path data() const { return tmp / "data"; }
  std::string hq() const { return (tmp / "home/HQ").string(); }
  std::string game() const { return (tmp / "home/work/game").string(); }
  tamlix::Result<ProjectProfile> profile(const std::string& folder,
                                 std::chrono::milliseconds budget = std::chrono::milliseconds(1200)) const {
    return project_profile_of(data(), home(), hq(), folder, index_page, budget);
  }
};

// The input is pasted in as raw JSON, so it must be a complete object, and cwd and tool must need
// no escaping. The closing newline lets calls be joined into one .jsonl text.
std::string viviro_line(const std::string& cwd, const std::string& tool, const std::string& input) {
  return R"({"cwd":")" + cwd +
         R"(","type":"assistant","message":{"role":"assistant","model":"viviro-sonnet-4-5","content":[{"type":"tool_use","id":"t1","name":")" +
         tool + R"(","input":)" + input + "}]}}\n";
}

}  // namespace

TEST(ProjectProfile, OnlyFoldersInHomeOrHqAreRead) {
  // No folder is created here, so acceptance rests on the path as written. A "." or ".." part is
  // refused even where the path would lead to an accepted folder, as in work/./game.
  Place p;
  struct Case {
    std::string folder;
    bool read;
  } cases[] = {
      {p.game(), true},
      {p.hq(), true},
      {p.hq() + "/Projects/x", true},
      {(p.home() / ".config/x").string(), false},
      {(p.home() / "work/../.ssh").string(), false},
      {(p.home() / "work/./game").string(), false},
      {p.home().string(), false},
      {"/etc", false},
      {"", false},
      {"work/game", false},
  };
  for (const auto& c : cases) {
    auto reply = p.profile(c.folder);
    EXPECT_EQ(reply.has_value(), c.read) << c.folder;
    if (!c.read) {
      EXPECT_EQ(reply.error(), "that folder is outside the places Tamlix reads") << c.folder;
    }
  }
}

TEST(ProjectProfile, AProjectsToolsCrewAndPages) {
  Place p;
  const std::string game = p.game();
  // Three of these become pages. The log page, the hidden file, the .htm file and the upper-case
  // .HTML must be left out, as must the symlink made below; Cargo.toml is there for the Rust tool.
  for (const char* name : {"index.html", "Art-Bible.html", "my_cool-page.html", "build-log.html", ".hidden.html",
                           "LOG.htm", "notes.HTML", "Cargo.toml"})
    write_file(fs::path(game) / name, "<p>x</p>");
  fs::create_directories(p.tmp / "elsewhere");
  write_file(p.tmp / "elsewhere/linked.html", "x");
  fs::create_symlink(p.tmp / "elsewhere/linked.html", fs::path(game) / "linked.html");
  // No Unity file exists in the folder, so Unity can come only from the MCP calls. The two
  // identical open_scene calls yield one edit under "Scenes & levels", while the Edit of main.rs
  // yields one under "Code".
  write_file(p.home() / ".viviro/projects/-work-game/s.jsonl",
             viviro_line(game, "Edit", R"({"file_path":"src/main.rs"})") +
                 viviro_line(game, "mcp__unity-mcp__open_scene", "{}") +
                 viviro_line(game, "mcp__unity-mcp__open_scene", "{}"));

  auto reply = p.profile(game);
  ASSERT_TRUE(reply) << reply.error();
  const std::string text = tamlix::core::json::write_compact(*reply);
  auto parsed = tamlix::core::json::parse_text(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["tools"].dump(),
            R"([{"name":"Unity","why":"an AI works in it through its MCP"},{"name":"Rust","why":"Cargo.toml"}])");
  ASSERT_EQ((*parsed)["crew"].size(), 1u);
  EXPECT_EQ((*parsed)["crew"][0]["name"], "Sonnet");
  EXPECT_EQ((*parsed)["crew"][0]["parts"].dump(),
            R"([{"name":"Code","edits":1},{"name":"Scenes & levels","edits":1}])");
  // The lookup answered with a "~/" path, yet the reply holds the full one. Labels come from file
  // names: my_cool-page turns into "My cool page".
  EXPECT_EQ((*parsed)["pages"].dump(),
            R"([{"label":"Its page","path":")" + game + R"(/index.html"},{"label":"Art bible","path":")" + game +
                R"(/Art-Bible.html"},{"label":"My cool page","path":")" + game + R"(/my_cool-page.html"}])");
  EXPECT_EQ((*parsed)["complete"], true);
  EXPECT_EQ((*parsed)["window_days"], 90);
  EXPECT_TRUE(text.find(R"("tools":)") < text.find(R"("crew":)") && text.find(R"("crew":)") < text.find(R"("pages":)"));

  // The same folder written with a trailing slash gives the same reply.
  auto again = p.profile(game + "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(tamlix::core::json::write_compact(*again), text);
}

TEST(ProjectProfile, AtMostSixPagesWithTheSitePageFirst) {
  TempDir tmp;
  // Ten pages compete for six places: the site page takes the first, and page-1 to page-5 fill the
  // rest in name order.
  for (int i = 1; i <= 9; ++i) write_file(tmp / "home/p" / ("page-" + std::to_string(i) + ".html"), "x");
  write_file(tmp / "home/p/index.html", "x");
  const auto pages = pages_of(tmp / "home", tmp / "home/p", index_page);
  std::vector<std::string> labels;
  for (const auto& page : pages) labels.push_back(page.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Its page", "Page 1", "Page 2", "Page 3", "Page 4", "Page 5"}));
}

TEST(ProjectProfile, AMissingFolderStillHasItsCrewAndAShortPassIsIncomplete) {
  Place p;
  const std::string gone = (p.home() / "work/gone").string();
  std::string log;
  // The folder itself is never created; the cwd in the log lines is what ties them to it.
  for (int i = 0; i < 600; ++i) log += viviro_line(gone, "Write", R"({"file_path":"notes/a.md"})");
  write_file(p.home() / ".viviro/projects/-work-gone/s.jsonl", log);
  // With no time at all the call still succeeds and reports the shortfall through complete, so
  // callers must check that flag before trusting the counts.
  auto first = p.profile(gone, std::chrono::milliseconds(0));
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->complete);
  auto second = p.profile(gone);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->complete);
  EXPECT_TRUE(second->tools.empty());
  EXPECT_TRUE(second->pages.empty());
  ASSERT_EQ(second->crew.size(), 1u);
  EXPECT_EQ(second->crew[0].parts.at(0).name, "Docs & notes");
  // Exactly 600 after a cut-short pass and a full one: no line is lost or counted twice between
  // them.
  EXPECT_EQ(second->crew[0].parts.at(0).edits, 600u);
  // The reading the command did is kept in the data folder.
  EXPECT_NE(tamlix::test::read_all(p.data() / "project-crew.json").find("notes/a.md"), std::string::npos);
}
