#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "projects/project_lookup.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

RegistryRow row(std::string slug, std::string name, std::optional<std::string> path, bool locked = false) {
  RegistryRow r;
  r.slug = std::move(slug);
  r.name = std::move(name);
  r.path = std::move(path);
  r.locked = locked;
  return r;
}

std::string slug_of(const std::optional<NamedProject>& p) { return p ? p->slug : "-"; }

TEST(ProjectLookup, FileNamesThatMayBeRead) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"README.md", true},     {"main.RS", true},        {"Makefile", true},       {"LICENSE", true},
      {".env", false},         {"app.min.js", false},    {"app.js.map", false},    {"Cargo.lock", false},
      {"my_secrets.md", false}, {"id_rsa.txt", false},  {"service-account.json", false},
      {"photo.png", false},    {"notes", false},         {"archive.tar.gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sensitive_file_names(c.name), c.ok) << c.name;
}

TEST(ProjectLookup, LinesThatLookSecret) {
  struct Case {
    std::string line;
    bool secret;
  };
  const std::vector<Case> cases = {
      {"const API_KEY = 'x'", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {"Authorization: Bearer abc", true},
      {"see https://user:pw@example.com/x", true},
      {"see https://example.com/a@b", false},
      {"key ghp_0123456789abcdefghij", true},
      {"abcdefghijklmnopqrstuvwxyzABCDEF", false},
      {"abcdefghijklmnopqrstuvwxyzABCDE1", true},
      {"run the build, then the tests", false},
  };
  for (const Case& c : cases) EXPECT_EQ(secret_patterns(c.line), c.secret) << c.line;
}

TEST(ProjectLookup, WhichProjectAMessageNames) {
  const std::vector<RegistryRow> rows = {
      row("orchard", "Orchard (the fruit game)", "/h/Code/orchard"),
      row("tide-pool", "Tide Pool", "/h/HQ/projects/Tide Pool"),
      row("abc", "App", "/h/Code/abc"),
      row("my-app", "My App", "/h/Code/my-app"),
      row("reef", "Reef", "/h/Code/reef", true),
      row("kelp", "Kelp", std::nullopt),
      row("orchard-copy", "Orchard", "/h/Code/orchard-copy"),
  };
  struct Case {
    std::string message, slug;
  };
  const std::vector<Case> cases = {
      {"how is the orchard doing vs the tide pool?", "tide-pool"},  // two words beat one
      {"Tide-Pool and orchard", "tide-pool"},
      {"orchard then tide", "orchard"},  // the earlier row of the same phrase
      {"is the app in abc done", "-"},   // a short slug and a generic name never match
      {"look at my app please", "my-app"},
      {"check my-app", "my-app"},
      {"what about reef", "-"},  // another team's
      {"and kelp?", "-"},        // no folder
      {"", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug_of(named_project(rows, c.message)), c.slug) << c.message;

  const auto p = named_project(rows, "the fruit orchard");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Orchard");
  EXPECT_EQ(p->aliases, std::vector<std::string>{"orchard"});
  const auto t = named_project(rows, "tide pool");
  EXPECT_EQ(t->aliases, (std::vector<std::string>{"tide-pool", "tide pool"}));
}

TEST(ProjectLookup, QueryTermsLeaveOutNameAndLookingWords) {
  const NamedProject p{"tide-pool", "Tide Pool", "/h/projects/Tide Pool", {"tide-pool"}};
  EXPECT_EQ(lookup_terms(p, {"tide", "pool", "tide-pool", "check", "rain", "shader", "rain", "recent"}),
            (std::vector<std::string>{"rain", "shader"}));
  EXPECT_EQ(lookup_terms(p, {"one", "two", "three", "four", "five", "six", "seven"}).size(), 6u);
  EXPECT_TRUE(lookup_terms(p, {"tide", "code", "files"}).empty());
}

TEST(ProjectLookup, ClipsFoundLines) {
  EXPECT_EQ(clip_found_line("  if (a <b)\t\t{  return; } "), "if (a \u2039b) { return; }");
  const std::string long_line(300, 'x');
  EXPECT_EQ(clip_found_line(long_line), std::string(160, 'x') + "…");
  EXPECT_EQ(text_words("Tide-Pool, Ünïcode 42!"), (std::vector<std::string>{"tide", "pool", "ünïcode", "42"}));
}

struct LookHome {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path hq = home / "HQ";
  fs::path project = home / "Code/orchard";
};

NamedProject orchard(const fs::path& path) { return NamedProject{"orchard", "Orchard", path.string(), {"orchard"}}; }

TEST(ProjectLookup, LooksAtTheCodeAndLeavesSecretsOut) {
  LookHome h;
  fs::create_directories(h.hq / "projects");
  write_file(h.project / "src/rainfall.rs",
             "fn main() {}\n// rain falls on the orchard\nlet API_KEY = \"rain\";\n"
             "const URL: &str = \"https://ann:pw@rain.example.org/x\";\nrain <and> shade rain\n");
  write_file(h.project / "README.md", "# Orchard\nThe rain model lives in src.\n");
  write_file(h.project / "Makefile", "rain:\n\tcargo run\n");
  write_file(h.project / ".env", "RAIN=1\n");
  write_file(h.project / "yarn.lock", "rain\n");
  write_file(h.project / "api_keys.json", "{\"rain\": 1}\n");
  write_file(h.project / "bundle.min.js", "rain\n");
  write_file(h.project / "photo.png", "rain\n");
  write_file(h.project / "node_modules/x/rain.js", "rain\n");
  write_file(h.project / "empty.txt", "");
  write_file(h.project / "bin.txt", std::string("rain\0", 5));

  const auto [ledger, code] = project_lookup_for_brain(
      h.hq, h.home, "rain", orchard(h.project), {"rain"},
      [](const fs::path&, const std::string& query, const std::vector<std::string>& aliases) {
        return fmt::format("{} about {}", query, aliases.at(0));
      });
  EXPECT_EQ(ledger, "rain about orchard");
  ASSERT_TRUE(std::holds_alternative<CodeSample>(code)) << std::get<std::string>(code);
  const CodeSample& s = std::get<CodeSample>(code);
  EXPECT_EQ(s.top_level, (std::vector<std::string>{"Makefile", "README.md", "bin.txt", "empty.txt", "src/"}));
  EXPECT_EQ(s.path_matches, std::vector<std::string>{"src/rainfall.rs"});
  std::vector<std::string> got;
  for (const CodeMatch& m : s.matches) got.push_back(fmt::format("{}:{}:{}", m.path, m.line, m.text));
  // More lines first, code before documents; a line that assigns a key or
  // carries an address with credentials is never shown.
  EXPECT_EQ(got, (std::vector<std::string>{"src/rainfall.rs:2:// rain falls on the orchard",
                                           "src/rainfall.rs:5:rain \u2039and> shade rain", "Makefile:1:rain:",
                                           "README.md:2:The rain model lives in src."}));
  EXPECT_EQ(s.files_read, 4u);  // the binary file counts as read
  EXPECT_FALSE(s.truncated);
  for (const std::string& line : got) {
    EXPECT_EQ(line.find("API_KEY"), std::string::npos);
    EXPECT_EQ(line.find("ann:pw"), std::string::npos);
  }
}

TEST(ProjectLookup, ReadsAtMostFourHundredFiles) {
  LookHome h;
  for (int i = 0; i < 500; ++i) write_file(h.project / fmt::format("f{:03}.py", i), "rain = 1\n");
  const auto code = look_at_project(h.hq, h.home, orchard(h.project), {"rain"});
  ASSERT_TRUE(std::holds_alternative<CodeSample>(code));
  const CodeSample& s = std::get<CodeSample>(code);
  EXPECT_EQ(s.files_read, 400u);
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(s.matches.size(), 6u);
  EXPECT_EQ(s.top_level.size(), 30u);

  // No terms: nothing is read, and the top level is still listed.
  const auto bare = std::get<CodeSample>(look_at_project(h.hq, h.home, orchard(h.project), {}));
  EXPECT_EQ(bare.files_read, 0u);
  EXPECT_FALSE(bare.truncated);
  EXPECT_EQ(bare.top_level.size(), 30u);
}

TEST(ProjectLookup, FoldersThatAreNotLookedAt) {
  LookHome h;
  fs::create_directories(h.hq / "projects/x");
  fs::create_directories(h.hq / "Teams/x");
  fs::create_directories(h.project);
  write_file(h.home / "file.txt", "x");
  fs::create_directories(h.tmp / "outside");
  struct Case {
    fs::path path;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {h.home / "gone", fmt::format("{} is not on disk", (h.home / "gone").string())},
      {h.home / "file.txt", "the project path is not a folder"},
      {h.home, "the project folder is not inside the owner's home"},
      {h.tmp / "outside", "the project folder is not inside the owner's home"},
      {h.hq, "that folder holds HQ itself; the ledger is how she looks at it"},
      {h.hq / "Teams/x", "that folder is inside HQ but not under projects/; the ledger is how she looks at it"},
  };
  for (const Case& c : cases) {
    const auto code = look_at_project(h.hq, h.home, orchard(c.path), {"x"});
    ASSERT_TRUE(std::holds_alternative<std::string>(code)) << c.path;
    EXPECT_EQ(std::get<std::string>(code), c.refusal);
  }
  EXPECT_TRUE(std::holds_alternative<CodeSample>(look_at_project(h.hq, h.home, orchard(h.hq / "projects/x"), {"x"})));
  EXPECT_TRUE(std::holds_alternative<CodeSample>(look_at_project(h.hq, h.home, orchard(h.project), {"x"})));
}

}  // namespace
}  // namespace tamlix::projects
