/*
 * Exercises the rules for shared agent names and sources, then the life of an installed agent:
 * clone, listing and removal. The string rules are plain tests; the others prepare a git
 * repository through the fixture, clone it into data/shared-agents, and compare the returned
 * record with what is on disk. Content has to be committed and published before a clone can bring
 * it in. The card inside the repository decides the agent's name and so its folder.
 */
#include "org/shared_agents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "org/org_fixture.hpp"
#include "org/shared_names.hpp"

namespace tamlix::org {
namespace {
namespace fs = std::filesystem;
using fixture::SharedAgentsTest;

// A hyphen may end a name or be doubled but may not lead it, while a digit may lead. The name
// becomes a folder under shared-agents, so separators and ".." must be refused.
TEST(SharedNames, AgentNameRule) {
  for (const char* good : {"a", "tax-help", "tax-", "a--b", "0day"}) EXPECT_TRUE(is_agent_name(good)) << good;
  // 40 characters is the longest accepted name; the 41 below is the first length refused.
  EXPECT_TRUE(is_agent_name(std::string(40, 'x')));
  for (const char* bad : {"", "-tax", "Tax", "tax help", "tax_help", "a/b", "..", "é"})
    EXPECT_FALSE(is_agent_name(bad)) << bad;
  EXPECT_FALSE(is_agent_name(std::string(41, 'x')));
}

TEST(SharedNames, GithubShortForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"github.com/acme/tax", "https://github.com/acme/tax"},
      {"  www.github.com/acme/tax/ ", "https://github.com/acme/tax"},
      {"github.com/acme/tax//", "https://github.com/acme/tax"},
      {"github.com/acme", "github.com/acme"},
      {"github.com/acme/tax/extra", "github.com/acme/tax/extra"},
      {"github.com/ac me/tax", "github.com/ac me/tax"},
      {"https://gitlab.com/a/b", "https://gitlab.com/a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_git_source(in), out) << in;
}

TEST(SharedNames, ClonableSources) {
  // Absolute local paths, home paths, drive letters and network shares pass next to the URL and
  // git@host forms. A blank is fine in a local path but not in a URL.
  for (const char* ok : {"/srv/git/tax.git", "~/git/tax", "~\\git\\tax", "C:/git/tax", "c:\\git", "\\\\server\\share",
                         "\\\\?\\C:\\git", "file:///srv/tax.git", "https://github.com/acme/tax", "ssh://git@host/x",
                         "git@github.com:acme/tax.git", "/path with blank/tax"})
    EXPECT_TRUE(is_clonable_source(ok)) << ok;
  // A leading hyphen would reach git as an option, and ext:: and fd:: select git transport
  // helpers, the first of which runs a command. A relative path is refused too.
  for (const char* bad : {"", "   ", "http://example.com/tax.git", "git://example.com/tax.git", "-uexploit",
                          "ext::sh -c touch% /tmp/x", "https://host/a b", "github.com/acme", "https://host/a\tb",
                          "relative/path", "fd::17"})
    EXPECT_FALSE(is_clonable_source(bad)) << bad;
}

// The limit counts characters, not bytes: four two-byte letters cut to 2 keep two whole letters.
// The blank and ellipsis come on top of the limit, so "abcd" at 3 gives five characters, while
// text exactly at the limit is unchanged.
TEST(SharedNames, Shortening) {
  EXPECT_EQ(shorten_text("abc", 3), "abc");
  EXPECT_EQ(shorten_text("abcd", 3), "abc \u2026");
  EXPECT_EQ(shorten_text("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9 \u2026");
}

TEST_F(SharedAgentsTest, AddsListsAndRemoves) {
  make_agent("tax-help");
  // The blanks around the source must be gone by the time it is recorded, as the check on source
  // below shows.
  auto added = clone_shared_agent(data, home, "  " + remote.string() + "  ", fixture::document_reader());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->name, "tax-help");
  EXPECT_EQ(added->dir, (data / "shared-agents/tax-help").string());
  EXPECT_FALSE(added->error);
  ASSERT_TRUE(added->card);
  EXPECT_EQ(added->card->team, "Finance");
  EXPECT_EQ(added->source, remote.string());
  EXPECT_EQ(added->commit.size(), 7u);

  // Field order is part of the format, and a missing error is written as null instead of being
  // left out.
  const std::string json = core::json::write_compact(*added);
  EXPECT_TRUE(json.starts_with(R"({"name":"tax-help","dir":")")) << json;
  EXPECT_NE(json.find(R"(,"source":")" + remote.string() + R"(","commit":")" + added->commit + R"(","error":null})"),
            std::string::npos)
      << json;

  auto listed = list_shared_agents(data);
  ASSERT_EQ(listed.size(), 1u);
  // Listing must rebuild exactly the record that the clone returned, source and commit included.
  EXPECT_EQ(core::json::write_compact(listed[0]), json);

  // The clash is on the name in the card, so it shows up even though the caller passes only a
  // source.
  auto again = clone_shared_agent(data, home, remote.string(), fixture::document_reader());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "an agent named \"tax-help\" is already installed");

  ASSERT_TRUE(remove_shared_agent(data, "tax-help"));
  EXPECT_TRUE(list_shared_agents(data).empty());
  EXPECT_TRUE(fs::exists(remote / "HEAD"));  // the team's repository is untouched
  // Listing skips dot folders, so an empty list alone would not reveal a leftover working folder.
  // Walking the directory does.
  for (const auto& entry : fs::directory_iterator(data / "shared-agents"))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(SharedAgentsTest, TildeSourceIsTakenFromHome) {
  make_agent("tax-help");
  fs::rename(remote, home / "team.git");
  auto added = clone_shared_agent(data, home, "~/team.git", fixture::document_reader());
  ASSERT_TRUE(added) << added.error();
  // The record keeps the expanded path, not the tilde form that was passed in.
  EXPECT_EQ(added->source, (home / "team.git").string());
}

TEST_F(SharedAgentsTest, RefusedSourcesNeverReachGit) {
  for (const char* bad : {"http://example.com/x.git", "git://example.com/x", "-oProxyCommand=x", "ext::sh -c x",
                          "https://example.com/a b"}) {
    auto added = clone_shared_agent(data, home, bad, fixture::document_reader());
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "that isn't a git source this app clones (a local path, file://, https://, or ssh)");
  }
  // The missing folder shows that the source is refused before anything is created. Failures after
  // that point leave an empty shared-agents folder instead.
  EXPECT_FALSE(fs::exists(data / "shared-agents"));
}

TEST_F(SharedAgentsTest, RepositoryWithoutCardLeavesNothing) {
  write("README.md", "no card here");
  commit();
  publish();
  auto added = clone_shared_agent(data, home, "file://" + remote.string(), fixture::document_reader());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "the repo has no card.json");
  // The card can only be looked for once the clone has arrived, so the parent folder exists by now
  // and just the unfinished clone has to be cleared away.
  EXPECT_TRUE(fs::is_directory(data / "shared-agents"));
  EXPECT_TRUE(fs::is_empty(data / "shared-agents"));
}

TEST_F(SharedAgentsTest, MissingRemoteIsGitsSentence) {
  // An absolute path passes the source check whether or not it exists, so here git itself fails
  // and its message is handed on behind the command name.
  auto added = clone_shared_agent(data, home, (tmp / "nothing.git").string(), fixture::document_reader());
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with("git clone: fatal: ")) << added.error();
  EXPECT_TRUE(fs::is_empty(data / "shared-agents"));
}

TEST_F(SharedAgentsTest, ListingSkipsWhatIsNoAgentAndFlagsARenamedCard) {
  make_agent("tax-help");
  ASSERT_TRUE(clone_shared_agent(data, home, remote.string(), fixture::document_reader()));
  const fs::path folder = data / "shared-agents";
  // This and the next three entries must not be listed: a name outside the rule, a dot folder, a
  // plain file, and a link to a real agent. "broken" has a valid name and is a real folder, so it
  // is listed with an error.
  fs::create_directories(folder / "Upper");
  fs::create_directories(folder / ".incoming-1-2");
  test::write_file(folder / "plain-file", "x");
  fs::create_directory_symlink(folder / "tax-help", folder / "linked");
  fs::create_directories(folder / "broken");
  // A card that names another agent than its folder.
  fs::copy(folder / "tax-help", folder / "renamed", fs::copy_options::recursive);

  auto listed = list_shared_agents(data);
  // Seven entries lie in the folder and three are listed, in name order. Directory iteration
  // promises no order, so the listing has to sort.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "broken");
  EXPECT_EQ(listed[0].error, "the repo has no card.json");
  EXPECT_FALSE(listed[0].card);
  // The name comes from the folder, not the card, so the entry can still be removed by the name
  // shown. The card is kept beside the error.
  EXPECT_EQ(listed[1].name, "renamed");
  EXPECT_EQ(listed[1].error, "its card now says \"tax-help\"; remove and add it again");
  ASSERT_TRUE(listed[1].card);
  EXPECT_EQ(listed[2].name, "tax-help");
  EXPECT_FALSE(listed[2].error);
  EXPECT_EQ(core::json::write_compact(listed[0]).substr(core::json::write_compact(listed[0]).find("\"card\"")),
            R"("card":null,"source":"","commit":"","error":"the repo has no card.json"})");
}

TEST_F(SharedAgentsTest, RemovalRefusals) {
  fs::create_directories(data / "shared-agents");
  test::write_file(data / "shared-agents/afile", "x");
  // The cases follow the checks: the name rule first, then existence, then being a folder. "afile"
  // is a valid name that exists, so it reaches the last one.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b", "not an agent name"},       {"..", "not an agent name"}, {"", "not an agent name"},
      {"ghost", "no agent by that name"}, {"afile", "not an installed agent"},
  };
  for (const auto& [name, error] : cases) {
    auto removed = remove_shared_agent(data, name);
    ASSERT_FALSE(removed) << name;
    EXPECT_EQ(removed.error(), error) << name;
  }
}

TEST_F(SharedAgentsTest, LinksInTheRepositoryStayInside) {
  test::write_file(tmp / "owner-secret.txt", "the owner's secret");
  make_agent("tax-help");
  // Git stores a link as a small blob holding the target path. One link to a file and one to a
  // folder are committed, both pointing outside the repository.
  fs::create_symlink(tmp / "owner-secret.txt", work / "knowledge/leak.md");
  fs::create_directory_symlink(home, work / "knowledge/home");
  commit("links");
  publish();
  auto added = clone_shared_agent(data, home, remote.string(), fixture::document_reader());
  ASSERT_TRUE(added) << added.error();
  const fs::path leak = data / "shared-agents/tax-help/knowledge/leak.md";
  EXPECT_FALSE(fs::is_symlink(leak));
  EXPECT_TRUE(fs::is_regular_file(leak));
  // The link is checked out as a plain file, so reading it gives the path of its target and not
  // the text stored there.
  EXPECT_EQ(test::read_all(leak), (tmp / "owner-secret.txt").string());
  EXPECT_FALSE(fs::is_symlink(data / "shared-agents/tax-help/knowledge/home"));
}

TEST_F(SharedAgentsTest, DocumentsGetTextCopiesKeptOutOfGit) {
  write("card.json", fixture::card_json("tax-help").dump());
  write("PROMPT.md", "Answer.");
  write("knowledge/guide.pdf", test::small_pdf({"VAT is due monthly", "Invoices need a number"}));
  // An unreadable document must not stop the install; it is only reported as a failure when copies
  // are made.
  write("knowledge/broken.pdf", "not a pdf at all");
  write("knowledge/notes.md", "plain text needs no copy");
  commit();
  publish();
  auto added = clone_shared_agent(data, home, remote.string(), fixture::document_reader());
  ASSERT_TRUE(added) << added.error();
  const fs::path dir = added->dir;
  // A copy keeps the document's relative path under .tamlix-text and adds ".txt" to the full name,
  // so guide.pdf becomes guide.pdf.txt.
  const std::string copy = test::read_all(dir / ".tamlix-text/knowledge/guide.pdf.txt");
  EXPECT_NE(copy.find("--- page 1 ---\nVAT is due monthly"), std::string::npos) << copy;
  EXPECT_NE(copy.find("--- page 2 ---\nInvoices need a number"), std::string::npos) << copy;
  EXPECT_FALSE(fs::exists(dir / ".tamlix-text/knowledge/notes.md.txt"));
  // Porcelain status also prints untracked files, so empty output means git ignores the copies.
  auto status = run_shared_git(dir, {"status", "--porcelain"});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "");

  // A second pass finds the guide's copy current: nothing is written, yet the document still
  // counts among the copies. The broken file is reported again.
  auto again = context::text_copy_folder(dir, "knowledge", fixture::document_reader());
  EXPECT_EQ(again.written, 0u);
  EXPECT_EQ(again.copies, std::vector<std::string>{"knowledge/guide.pdf"});
  ASSERT_EQ(again.failures.size(), 1u);
  EXPECT_EQ(again.failures[0].first, "knowledge/broken.pdf");
}

}  // namespace
}  // namespace tamlix::org
