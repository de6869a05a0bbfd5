#include "projects/project_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::set_mtime;
using test::TempDir;
using test::write_file;

RegistryRow row(std::string slug, std::optional<std::string> path) {
  RegistryRow r;
  r.slug = slug;
  r.name = slug;
  r.key = path.value_or(slug);
  r.path = std::move(path);
  return r;
}

std::string lines_then(int blank, const std::string& last) {
  std::string text;
  for (int i = 0; i < blank; ++i) text += "line\n";
  return text + last + "\n";
}

TEST(ProjectIndex, ReadsIndexRowsThenKnowledgeFiles) {
  TempDir tmp;
  const fs::path reg = tmp / "Teams";
  write_file(reg / "INDEX.md",
             "## Projects\n"
             "| Slug | Path |\n|---|---|\n"
             "| [Orchard](orchard.md) | /src/orchard |\n"
             "| plain | /src/plain |\n"
             "| [txt](notes.txt) | /src/notes |\n"
             "| [short](x.m) | /src/short |\n"
             "| [rel](rel.md) | src/rel |\n"
             "## Other\n"
             "| Slug | Path |\n|---|---|\n"
             "| [ledger](ledger.md) | `/src/ledger/` |\n");
  write_file(reg / "bold.md", "# Bold\n\n**Path:** `/src/bold`.\n");
  write_file(reg / "plainpath.md", "  Path: /src/plainpath, more words\n");
  write_file(reg / "late.md", lines_then(40, "Path: /src/late"));
  write_file(reg / "forty.md", lines_then(39, "Path: /src/forty"));
  write_file(reg / "relfirst.md", "Path: src/rel\nPath: /src/abs\n");
  write_file(reg / "TEMPLATE.md", "Path: /src/template\n");
  write_file(reg / "REGISTRY.md", "Path: /src/registry\n");
  write_file(reg / "other.txt", "Path: /src/other\n");

  const auto entries = read_index_entries(reg);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], (IndexEntry{"orchard", "/src/orchard"}));
  EXPECT_EQ(entries[1], (IndexEntry{"ledger", "/src/ledger"}));
  std::vector<IndexEntry> files(entries.begin() + 2, entries.end());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::vector<IndexEntry> want = {
      {"bold", "/src/bold"}, {"forty", "/src/forty"}, {"plainpath", "/src/plainpath"}};
  EXPECT_EQ(files, want) << "line 41, a relative first Path line and reserved or non-Markdown files give nothing";

  EXPECT_TRUE(read_index_entries(tmp / "missing").empty());
}

TEST(ProjectIndex, AliasesAndNamesFollowTheRegistry) {
  const std::vector<RegistryRow> rows = {row("orchard", "/src/orchard"), row("hq", "/hq"), row("ledger", "/src/ledger")};
  const std::vector<IndexEntry> entries = {
      {"orchard", "/src/ledger"},  // a registry slug is never an alias
      {"fruit", "/src/nowhere"},   // no row has that folder
      {"fruit", "/src/orchard"},   // the first entry whose folder matches decides
      {"fruit", "/src/ledger"},
      {"books", "/src/ledger"},
  };
  const AliasMap aliases = alias_map(entries, rows);
  EXPECT_EQ(aliases, (AliasMap{{"books", 2}, {"fruit", 0}}));

  struct Case {
    const char* name;
    std::optional<std::size_t> row;
  } cases[] = {{"orchard", 0}, {"fruit", 0}, {"books", 2}, {"hq", std::nullopt}, {"Orchard", std::nullopt},
               {"nothing", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(project_by_name(c.name, rows, aliases), c.row) << c.name;
}

TEST(ProjectIndex, KeyLineValues) {
  struct Case {
    const char* line;
    std::optional<std::string> value;
  } cases[] = {
      {"Repo: /src/a", "/src/a"},
      {"  - Repo:   /src/a  ", "/src/a"},
      {"* Repo: /src/a", "/src/a"},
      {"**Repo:** /src/a", "/src/a"},
      {"**Repo**: /src/a", "/src/a"},
      {"- **Repo:** /src/a", "/src/a"},
      {"Repo:", ""},
      {"Repository: /src/a", std::nullopt},
      {"repo: /src/a", std::nullopt},
      {"Repo /src/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(key_line_value(c.line, "Repo"), c.value) << c.line;
}

TEST(ProjectIndex, BriefTexts) {
  const std::string brief =
      "Request: fix the login\n"
      "Repo: somewhere\n"
      "Repo: `/src/orchard`.\n"
      "Project: /src/other\n"
      "## Reply\n"
      "Repo: /src/late\n";
  EXPECT_EQ(brief_head(brief), "Request: fix the login\nRepo: somewhere\nRepo: `/src/orchard`.\nProject: /src/other\n");
  EXPECT_EQ(brief_head("no reply"), "no reply");
  EXPECT_EQ(brief_project_path(brief), "/src/orchard") << "a Repo line that names no folder is passed over";
  EXPECT_EQ(brief_project_path("Project: /src/a\nProject: /src/b\n## Reply\nRepo: /src/c\n"), "/src/a");
  EXPECT_EQ(brief_project_path("Request: x\n"), std::nullopt);

  struct RequestCase {
    const char* text;
    std::optional<std::string> request;
  } requests[] = {
      {"\n\nRequest:  do it \n", "do it"},
      {"Request:\nRequest: later\n", std::nullopt},
      {" Request: indented\n", std::nullopt},
      {"nothing\n", std::nullopt},
  };
  for (const auto& c : requests) EXPECT_EQ(request_line(c.text), c.request) << c.text;

  const BriefPaths paths = brief_paths(
      "Project: /src/p\nRepo: /src/r extra words\n**Repo:** /src/r\nAdd-dir: /a, /b.\nAdd-dir: /a\nProject: /src/r\n");
  EXPECT_EQ(paths.paths, (std::vector<std::string>{"/src/r", "/src/r extra words", "/src/p", "/src/r"}));
  EXPECT_EQ(paths.add_dirs, (std::vector<std::string>{"/a", "/b", "/a"}));
}

TEST(ProjectIndex, BriefNames) {
  struct Case {
    const char* name;
    std::optional<std::string> stamp, team;
  } cases[] = {
      {"20260131-0905-design-fix-login.md", "20260131-0905", "design"},
      {"20260131-0905-project-orchard.md", "20260131-0905", "project"},
      {"20260131-0905-a.md", "20260131-0905", "a"},
      {"20260131-0905--x.md", std::nullopt, std::nullopt},
      {"20260131-0905-.md", std::nullopt, std::nullopt},
      {"20260131-090512-1234-drain-x.md", std::nullopt, std::nullopt},
      {"20260131-0905-design-fix.txt", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = brief_name_parts(c.name);
    EXPECT_EQ(parts ? std::optional(parts->stamp) : std::nullopt, c.stamp) << c.name;
    EXPECT_EQ(parts ? std::optional(parts->team) : std::nullopt, c.team) << c.name;
  }
}

TEST(ProjectIndex, CreationTimeFallsBackToTheModificationTime) {
  struct statx st{};
  st.stx_btime.tv_sec = 1000;
  st.stx_mtime.tv_sec = 2000;
  struct Case {
    unsigned mask;
    std::optional<std::int64_t> secs;
  } cases[] = {
      {STATX_BTIME | STATX_MTIME, 1000},
      {STATX_MTIME, 2000},
      {0, std::nullopt},
  };
  for (const auto& c : cases) {
    st.stx_mask = c.mask;
    EXPECT_EQ(creation_secs(st), c.secs) << c.mask;
  }
  st.stx_mask = STATX_MTIME;
  st.stx_mtime.tv_sec = -5;
  EXPECT_EQ(creation_secs(st), std::nullopt) << "before 1970";

  TempDir tmp;
  write_file(tmp / "f.md", "x");
  const auto born = creation_time(tmp / "f.md");
  ASSERT_TRUE(born) << "every file system gives at least the modification time";
  EXPECT_LE(std::abs(*born - static_cast<std::int64_t>(::time(nullptr))), 5);
  fs::create_symlink(tmp / "gone", tmp / "link.md");
  EXPECT_TRUE(creation_time(tmp / "link.md")) << "the link itself, not its missing target";
  EXPECT_FALSE(creation_time(tmp / "missing"));
}

TEST(ProjectIndex, FolderListings) {
  TempDir tmp;
  const fs::path briefs = tmp / "Briefs";
  write_file(briefs / "20260131-0905-design-fix.md", "Request: fix it\nRepo: /src/a\n");
  write_file(briefs / "20260131-0910-project-orchard.md", "no request here\n");
  write_file(briefs / "notes.txt", "Request: not markdown\n");
  write_file(briefs / ".md", "Request: bare\n");
  fs::create_directories(briefs / "sub");
  set_mtime(briefs / "20260131-0905-design-fix.md", 1'700'000'000);
  set_mtime(briefs / "sub", 1'600'000'000);

  auto files = brief_files_by_time(briefs);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, briefs / ".md");
  EXPECT_EQ(files[1].path, briefs / "20260131-0905-design-fix.md");
  EXPECT_EQ(files[1].modified.secs, 1'700'000'000);

  const auto requests = brief_requests({files[1], files[2]});
  ASSERT_EQ(requests.size(), 1u) << "a file without a Request line yields nothing";
  EXPECT_EQ(requests[0].first, "fix it");
  EXPECT_EQ(requests[0].second, briefs / "20260131-0905-design-fix.md");

  const auto births = project_brief_births(briefs);
  ASSERT_EQ(births.size(), 1u);
  EXPECT_EQ(births[0].first, "20260131-0910-project-orchard.md");

  EXPECT_TRUE(brief_files_by_time(tmp / "missing").empty());
}

TEST(ProjectIndex, PathsBefore) {
  const std::vector<fs::path> paths = {"/r/20260101-a.md", "/r/20260301-b.md", "/r/20260201-c.md", "/"};
  EXPECT_EQ(paths_before(paths, "20260215"),
            (std::vector<fs::path>{"/", "/r/20260201-c.md", "/r/20260101-a.md"}));
  EXPECT_TRUE(paths_before(paths, std::nullopt).empty());
}

TEST(ProjectIndex, SessionOfAReportFooter) {
  TempDir tmp;
  const std::string id = "0f3a9c1e-7b2d-4e5f-8a9b-0c1d2e3f4a5b";
  struct Case {
    std::string text;
    std::optional<std::string> session;
  } cases[] = {
      {"# Report\n" + std::string(5000, 'x') + "\nSession: " + id + " | 12 min\n", id},
      {"Session: ABCDEF12|x\n", "ABCDEF12"},
      {"Session: abc123\n", std::nullopt},
      {"Session: " + id + "\nSession: short\n", std::nullopt},
      {"Session: " + id + "\nlater words\n", id},
      {"Session:" + id + "\n", std::nullopt},
      {"Session: 0f3a9c1e-zz\n", std::nullopt},
      {"Session: " + id + "\n" + std::string(3000, 'y') + "\n", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = tmp / ("r" + std::to_string(n++) + ".md");
    write_file(file, c.text);
    EXPECT_EQ(session_of_file(file), c.session) << c.text.substr(0, 60);
  }
  EXPECT_EQ(session_of_file(tmp / "missing.md"), std::nullopt);
}

}  // namespace
}  // namespace tamlix::projects
