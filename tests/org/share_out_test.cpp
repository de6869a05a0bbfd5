// Sharing out with real git: a temporary home, data folder and HQ, and a
// local bare repository standing for the published remote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "org/share_out.hpp"
#include "org/shared_git.hpp"
#include "support/test_support.hpp"

namespace tamlix::org {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Gives each test its own home, data folder and HQ with one shareable project, two shareable
// agents, and several entries that must not be listed.
class ShareOut : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members are initialised in the order they are declared: home needs tmp, and the state and
  // environment below need home, so this order has to stay.
  fs::path home = tmp / "home";
  // The last value is the path of the gh program. It is left unset here, and one test puts its own
  // script there.
  SharedOutState state{tmp / "data", home, home / "HQ", std::nullopt};
  // Both git run by the code and git run by the helper below read these, so the machine's own
  // name, email and settings cannot leak into the results. There is no .gitconfig at first, and
  // one test adds it later.
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  ScopedEnv system_env{"GIT_CONFIG_NOSYSTEM", "1"};

  void SetUp() override {
    fs::create_directories(home / "code/site");
    // The password line sits in the middle so that a test can see it removed while the lines
    // around it stay.
    write_file(home / "code/site/README.md", "# Site\nrun it\npassword = hunter2\nbuild it\n");
    // The length is given because the text holds a zero byte; without it the string would end
    // after "a".
    write_file(home / "code/site/notes.bin", std::string("a\0b", 3));
    // One of the three rows is shareable. The second is archived and the third has "-" where its
    // folder should be.
    write_file(state.hq / "Teams/REGISTRY.md",
               "| Name | Slug | Path | Status |\n|---|---|---|---|\n"
               "| My Site | `my-site` | " + (home / "code/site").string() + " | Active |\n"
               "| Old | `old` | /x/old | Archived |\n"
               "| Nowhere | `nowhere` | - | Active |\n");
    write_file(state.hq / "Teams/Web/Projects/my-site.md", "notes about the site\n");
    // The description holds a second colon, so splitting the line at any colon but the first would
    // lose part of it.
    write_file(state.hq / ".viviro/agents/scout.md",
               "---\nname: scout\ndescription: Answers questions: fast\n---\nYou scout.\n");
    write_file(state.hq / ".viviro/agents/plain.md", "No front matter.\n");
    write_file(state.hq / ".viviro/agents/LOUD.MD", "x");
    // The link points to a valid agent file, so it can be left out of the list for no other reason
    // than being a link.
    fs::create_symlink(state.hq / ".viviro/agents/scout.md", state.hq / ".viviro/agents/link.md");
  }

  // Returns what git printed, errors included, and drops its exit status. Tests of a quiet command
  // therefore compare with an empty string, where any message shows up as a failure. Trailing
  // newlines are cut so that hashes can be compared directly.
  std::string git(const fs::path& folder, const std::string& args) {
    const std::string cmd = "git -C '" + folder.string() + "' " + args + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Finds a row by key alone, without its kind. The reference points into the caller's list, which
  // must outlive it.
  const ShareableItem& row(const std::vector<ShareableItem>& rows, const std::string& key) {
    for (const auto& r : rows)
      if (r.key == key) return r;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the first row stands in. That needs a list that is not empty.
    ADD_FAILURE() << "no row " << key;
    return rows.front();
  }
};

TEST_F(ShareOut, TheListFileAndNames) {
  // No file has been written yet, and that reads as an empty list.
  EXPECT_TRUE(read_shared_out(state.data_dir).empty());
  // The values are kind, key, name, knows, askers and remote, in that order.
  ASSERT_TRUE(write_shared_out(state.data_dir, {{"agent", "scout", "scout", {"a"}, {"*"}, std::nullopt}}));
  const std::string text = read_all(state.data_dir / "shared-out.json");
  // An unset remote is written as null and not left out. The file is indented by two spaces and
  // has no final newline, unlike card.json.
  EXPECT_NE(text.find("\"remote\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"items\": ["), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  ASSERT_EQ(read_shared_out(state.data_dir).size(), 1u);

  write_file(state.data_dir / "shared-out.json", R"({"items": [{"kind": "agent", "key": "k", "name": "k", "knows": []}]})");
  EXPECT_TRUE(read_shared_out(state.data_dir).empty()) << "an item without askers spoils the whole list";
  // Listing sets the damaged file aside at once and tells the owner, until a
  // list is written again.
  const auto kept_files = [&] {
    int kept = 0;
    for (const auto& e : fs::directory_iterator(state.data_dir))
      if (e.path().filename().string().starts_with("shared-out.json.damaged-")) ++kept;
    return kept;
  };
  const auto listed = shared_out_listing(state.data_dir, state.hq);
  // The damage is reported beside the rows, not in place of them, so the owner can still see what
  // could be shared.
  ASSERT_TRUE(listed.damaged);
  EXPECT_TRUE(listed.damaged->starts_with("shared-out.json was damaged and is kept as shared-out.json.damaged-"))
      << *listed.damaged;
  EXPECT_FALSE(listed.rows.empty());
  EXPECT_EQ(kept_files(), 1);
  // The first listing already moved the file aside, so the notice has to last without a damaged
  // shared-out.json in place.
  EXPECT_TRUE(shared_out_listing(state.data_dir, state.hq).damaged) << "still told on the next visit";
  // Writing a list ends the notice but does not delete the kept copy, which is why the count
  // further down reaches 2.
  ASSERT_TRUE(write_shared_out(state.data_dir, {}));
  EXPECT_FALSE(shared_out_listing(state.data_dir, state.hq).damaged);

  // A change made without a listing first keeps the damaged file too.
  write_file(state.data_dir / "shared-out.json", "{not json");
  ASSERT_TRUE(write_shared_out(state.data_dir, {}));
  EXPECT_EQ(kept_files(), 2);
  EXPECT_TRUE(read_shared_out(state.data_dir).empty());

  struct Case {
    std::string in, out;
  };
  // Letters become lower case, each run of other characters becomes one hyphen, and hyphens at the
  // ends are cut. In "Café Bar" the é and the space form one such run, giving "caf-bar". Names
  // stop at 40 characters, and "___" leaves nothing, which sharing later refuses.
  for (const Case& c : std::vector<Case>{{"  My Site_2 ", "my-site-2"},
                                         {"Hello, World!", "hello-world"},
                                         {"--x--", "x"},
                                         {"___", ""},
                                         {std::string(60, 'a'), std::string(40, 'a')},
                                         {"Caf\u00e9 Bar", "caf-bar"}})
    EXPECT_EQ(share_name_from(c.in), c.out) << c.in;
}

TEST_F(ShareOut, RowsLinksAndFrontMatter) {
  const auto rows = shared_out_rows(state.data_dir, state.hq);
  std::vector<std::string> keys;
  // Kind and key are joined so that one comparison covers both the choice of rows and their order,
  // projects before agents.
  for (const auto& r : rows) keys.push_back(r.kind + ":" + r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"project:my-site", "agent:plain", "agent:scout"}))
      << "archived rows, rows without a folder, upper-case .MD and links are left out";
  EXPECT_EQ(row(rows, "scout").description, "Answers questions: fast");
  EXPECT_EQ(row(rows, "scout").title, "scout (HQ agent)");
  EXPECT_EQ(row(rows, "plain").description, "");
  // A project has no description of its own in the registry, so its row shows the folder path.
  EXPECT_EQ(row(rows, "my-site").description, (home / "code/site").string());
  EXPECT_FALSE(row(rows, "my-site").shared);

  struct Link {
    std::string remote;
    std::optional<std::string> link;
  };
  // SSH and https forms lead to the same web address, with outer spaces and ".git" removed.
  // Another host, a third path part or a local folder gives no link.
  for (const Link& c : std::vector<Link>{{"git@github.com:team/agent.git", "https://github.com/team/agent"},
                                         {" https://github.com/ann/tamlix-agent-notes.git ",
                                          "https://github.com/ann/tamlix-agent-notes"},
                                         {"ssh://git@github.com/a/b", "https://github.com/a/b"},
                                         {"https://gitlab.com/a/b.git", std::nullopt},
                                         {"https://github.com/a/b/c", std::nullopt},
                                         {"/srv/git/notes.git", std::nullopt}})
    EXPECT_EQ(github_link(c.remote), c.link) << c.remote;

  // The value keeps its second colon and loses the carriage return, the line without a colon is
  // skipped, and the stray "--" after the closing fence does not reach the body.
  auto [pairs, body] = split_front_matter("---\nkey: a: b\r\nnocolon\n---\n--\nBody\n");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"key", "a: b"}));
  EXPECT_EQ(body, "Body\n");
  // Without a closing fence nothing counts as front matter, and the text comes back whole, opening
  // fence included.
  EXPECT_EQ(split_front_matter("---\nno end").second, "---\nno end");
}

TEST_F(ShareOut, WhatASharedProjectCarries) {
  // The two empty values leave knows and askers to be filled in by the code, which the card checks
  // below look at.
  auto shared = shared_out_set(state, "project", "my-site", true, std::nullopt, std::nullopt);
  ASSERT_TRUE(shared) << shared.error();
  const fs::path repo = state.data_dir / "shared-out/my-site";
  EXPECT_EQ(read_all(repo / "knowledge/README.md"), "# Site\nrun it\nbuild it\n") << "the secret line stays behind";
  // The project's notes in HQ are called my-site.md but are shared under the fixed name notes.md.
  EXPECT_EQ(read_all(repo / "knowledge/notes.md"), "notes about the site\n");
  EXPECT_FALSE(fs::exists(repo / "knowledge/notes.bin"));
  const std::string card = read_all(repo / "card.json");
  EXPECT_NE(card.find("\"title\": \"My Site project agent\""), std::string::npos) << card;
  // Without a given list, a project knows its title and the lower-case title followed by
  // "project".
  EXPECT_NE(card.find("\"knows\": [\n    \"My Site\",\n    \"my site project\"\n  ]"), std::string::npos) << card;
  EXPECT_EQ(card.find("\"store\""), std::string::npos);
  EXPECT_TRUE(card.ends_with("}\n"));
  EXPECT_NE(read_all(repo / "card.json").find("the owner of this Tamlix"), std::string::npos)
      << "no git identity and no GitHub login";
  // This refers into the returned rows, so it is valid as long as shared is.
  const auto& view = row(*shared, "my-site").shared;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->files, (std::vector<std::string>{"PROMPT.md", "README.md", "card.json", "knowledge/README.md",
                                                    "knowledge/notes.md"}));
  EXPECT_FALSE(view->commit.empty());
  // The repository has a commit but no remote yet, and that does not count as waiting to be
  // pushed.
  EXPECT_FALSE(view->unpushed);

  // A project whose folder holds HQ shares only its notes.
  write_file(home / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@example.com\n");
  // The project now points at the home folder, and HQ lies inside it, so sharing that folder would
  // carry HQ along.
  write_file(state.hq / "Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n"
                                             "| My Site | `my-site` | " + home.string() + " | Active |\n");
  ASSERT_TRUE(shared_out_set(state, "project", "my-site", true, std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(repo / "knowledge/README.md")) << "what no longer belongs is removed";
  // With a git identity set, the card names it as owner in place of the general wording seen
  // before.
  EXPECT_NE(read_all(repo / "card.json").find("Ann <ann@example.com>"), std::string::npos);
  // Each of the two saves made one commit, so the second updated the same repository and did not
  // start a new one.
  EXPECT_EQ(git(repo, "rev-list --count HEAD"), "2");
}

TEST_F(ShareOut, TickSaveUntickAndNames) {
  // Another item already holds the name "scout" under a different key, so ticking the agent has to
  // find a free one.
  ASSERT_TRUE(write_shared_out(state.data_dir, {{"project", "other", "scout", {"x"}, {"*"}, std::nullopt}}));
  auto ticked = shared_out_set(state, "agent", "scout", true, std::nullopt, std::nullopt);
  ASSERT_TRUE(ticked) << ticked.error();
  const auto& view = row(*ticked, "scout").shared;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->name, "scout-agent") << "the plain name was taken";
  EXPECT_EQ(view->knows, std::vector<std::string>{"scout"});
  const fs::path repo = state.data_dir / "shared-out/scout-agent";
  EXPECT_EQ(read_all(repo / "knowledge/scout.md"), "You scout.\n") << "the front matter is not shared";
  // The agent's own text comes after the general instructions, again without its front matter.
  EXPECT_TRUE(read_all(repo / "PROMPT.md").ends_with("knowledge/ say.\n\nYou scout.\n"));

  // Saving unchanged lists makes no commit; blank askers are refused and keep the old lists.
  auto again = shared_out_set(state, "agent", "scout", true, std::vector<std::string>{" scout "},
                              std::vector<std::string>{"*"});
  ASSERT_TRUE(again) << again.error();
  // " scout " is trimmed to the stored value, so no file differs and the commit stays the same.
  EXPECT_EQ(row(*again, "scout").shared->commit, view->commit);
  auto blank = shared_out_set(state, "agent", "scout", true, std::nullopt, std::vector<std::string>{" ", ""});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "card askers must list who may ask (\"*\" for anyone)");
  // The scout is at index 1 because the "other" project was written to the list first.
  EXPECT_EQ(read_shared_out(state.data_dir).at(1).askers, std::vector<std::string>{"*"});

  auto nothing = shared_out_set(state, "agent", "ghost", true, std::nullopt, std::nullopt);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "there is nothing by that name to share");
  // The file exists, so this gets past the "nothing by that name" check and fails because its
  // share name comes out empty.
  write_file(state.hq / ".viviro/agents/___.md", "x\n");
  auto unusable = shared_out_set(state, "agent", "___", true, std::nullopt, std::nullopt);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error(), "___ doesn't make a usable agent name");

  auto off = shared_out_set(state, "agent", "scout", false, std::nullopt, std::nullopt);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(row(*off, "scout").shared);
  // Unticking removes the local repository along with the list entry.
  EXPECT_FALSE(fs::exists(repo));
  EXPECT_TRUE(shared_out_set(state, "agent", "never", false, std::nullopt, std::nullopt)) << "unticking nothing";
}

TEST_F(ShareOut, PublishToAFolderAndUpdate) {
  const fs::path remote = tmp / "remote.git";
  // The helper returns just output, so an empty string is how a quiet init shows that it worked.
  // The branch is named main because the checks below read main.
  ASSERT_EQ(git(tmp.path(), "init --quiet --bare -b main '" + remote.string() + "'"), "");
  ASSERT_TRUE(shared_out_set(state, "agent", "scout", true, std::nullopt, std::nullopt));

  // The keyword is "github" in lower case; "GitHub" is taken as an address and refused.
  auto bad = shared_out_publish(state, "scout", "GitHub");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "that isn't a git address (https://\u2026, git@\u2026: or a folder)");
  auto missing = shared_out_publish(state, "nobody", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not shared");

  auto pushed = shared_out_publish(state, "scout", "  " + remote.string() + " ");
  ASSERT_TRUE(pushed) << pushed.error();
  auto view = *row(*pushed, "scout").shared;
  // The spaces around the typed folder are gone before it is stored.
  EXPECT_EQ(view.remote, remote.string());
  EXPECT_FALSE(view.link) << "a folder has no web page";
  EXPECT_FALSE(view.unpushed);
  // Asks the remote itself for its newest commit, so the push is proved and not just reported.
  EXPECT_EQ(git(remote, "rev-parse --short main"), view.commit);

  // The new knows word makes a commit that the remote does not have. The plain save after it
  // changes nothing about that, and the agent still shows as unpushed.
  ASSERT_TRUE(shared_out_set(state, "agent", "scout", true, std::vector<std::string>{"scouting"}, std::nullopt));
  auto waiting = shared_out_set(state, "agent", "scout", true, std::nullopt, std::nullopt);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(row(*waiting, "scout").shared->unpushed);
  // Without an address, publishing pushes to the remote stored the first time.
  auto updated = shared_out_publish(state, "scout", std::nullopt);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(row(*updated, "scout").shared->unpushed);
  EXPECT_EQ(git(remote, "rev-parse --short main"), row(*updated, "scout").shared->commit);
}

// GitHub made the repository and set the remote, then the push failed: the
// remote is kept, and Update pushes there.
TEST_F(ShareOut, AFailedPushAfterTheRepositoryWasMadeCanBeRetried) {
  // Nothing is created at this path yet; it is just the address that the script below will set.
  const fs::path remote = tmp / "made-on-github.git";
  const fs::path gh = tmp / "bin/gh";
  // Stands in for gh: it answers the user name, and on "repo create" adds the remote to the folder
  // it runs in before failing. That leaves the half-finished state this test needs. Any other
  // command exits with 2.
  write_file(gh, "#!/bin/sh\n"
                 "case \"$1 $2\" in\n"
                 "  'api user') echo ann ;;\n"
                 "  'repo create') git remote add origin '" + remote.string() + "'; echo 'push refused' >&2; exit 1 ;;\n"
                 "  *) exit 2 ;;\n"
                 "esac\n");
  // The file must be executable, or the failure would be that gh could not run and not the refused
  // push.
  fs::permissions(gh, fs::perms::owner_all);
  state.gh = gh;
  ASSERT_TRUE(shared_out_set(state, "agent", "scout", true, std::nullopt, std::nullopt));

  auto failed = shared_out_publish(state, "scout", "github");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "gh: push refused");
  ASSERT_EQ(read_shared_out(state.data_dir).size(), 1u);
  // The remote was saved although publishing returned an error. Without that, the retry below
  // would have no address to push to.
  EXPECT_EQ(read_shared_out(state.data_dir)[0].remote, remote.string());

  // The repository is made only now, so that the retry can succeed where the first attempt left
  // nothing behind.
  ASSERT_EQ(git(tmp.path(), "init --quiet --bare -b main '" + remote.string() + "'"), "");
  auto updated = shared_out_publish(state, "scout", std::nullopt);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(row(*updated, "scout").shared->remote, remote.string());
  EXPECT_FALSE(row(*updated, "scout").shared->unpushed);
  // Full hashes are compared, to show that the remote's main is exactly the local commit.
  EXPECT_EQ(git(remote, "rev-parse main"), git(state.data_dir / "shared-out/scout", "rev-parse HEAD"));
}

TEST_F(ShareOut, GhAnswersAndItsAbsence) {
  // The script prints two environment settings followed by its arguments, padded with spaces. In
  // its failing branch the first error line is blank.
  write_file(tmp / "gh", "#!/bin/sh\nif [ \"$1\" = fail ]; then echo '' >&2; echo ' HTTP 401 ' >&2; exit 1; fi\n"
                         "echo \"  $GH_PROMPT_DISABLED$GIT_TERMINAL_PROMPT $*  \"\n");
  fs::permissions(tmp / "gh", fs::perms::owner_all);
  // "10" is the two settings side by side: GH_PROMPT_DISABLED is 1 and GIT_TERMINAL_PROMPT is 0,
  // so neither program stops to ask a question. The padding is trimmed.
  EXPECT_EQ(run_gh(tmp / "gh", tmp.path(), {"api", "user"}).value_or("?"), "10 api user");
  auto failed = run_gh(tmp / "gh", tmp.path(), {"fail"});
  ASSERT_FALSE(failed);
  // The blank line is passed over and the next one is used, trimmed.
  EXPECT_EQ(failed.error(), "gh: HTTP 401");
  auto none = run_gh(tmp / "nope", tmp.path(), {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("could not run gh: ")) << none.error();

  // The rest needs a machine without gh, since the state names no program here. The checks above
  // have already run by then.
  if (find_gh()) GTEST_SKIP() << "this machine has gh installed";
  ASSERT_TRUE(shared_out_set(state, "agent", "plain", true, std::nullopt, std::nullopt));
  // Spaces around the keyword are accepted.
  auto github = shared_out_publish(state, "plain", " github ");
  ASSERT_FALSE(github);
  EXPECT_EQ(github.error(),
            "the GitHub CLI (gh) isn't installed here: install it and run `gh auth login`, or paste a git address "
            "instead");
}

TEST(ShareableText, WhatMayBeRead) {
  TempDir tmp;
  write_file(tmp / "ok.md", "a\r\ntoken: x\nb");
  // The carriage return goes, the whole token line goes, and the last line gains the newline it
  // lacked.
  EXPECT_EQ(read_shareable_text(tmp / "ok.md"), "a\nb\n");
  write_file(tmp / "empty.txt", "");
  // An empty file can be read and gives a single newline, which is different from the refusals
  // below.
  EXPECT_EQ(read_shareable_text(tmp / "empty.txt"), "\n");
  // 262145 is 256 × 1024 + 1 bytes, and a text this long is refused whole, not cut.
  write_file(tmp / "big.md", std::string(262145, 'a'));
  EXPECT_FALSE(read_shareable_text(tmp / "big.md"));
  // The content is harmless; the word "token" in the file name is enough for a refusal.
  write_file(tmp / "token-helper.md", "x");
  EXPECT_FALSE(read_shareable_text(tmp / "token-helper.md"));
  // The length keeps the zero byte in the text, and that byte makes the file unreadable here
  // despite its .md ending.
  write_file(tmp / "zero.md", std::string("a\0", 2));
  EXPECT_FALSE(read_shareable_text(tmp / "zero.md"));
  // The target was read without trouble above, so the refusal is due to the link.
  fs::create_symlink(tmp / "ok.md", tmp / "link.md");
  EXPECT_FALSE(read_shareable_text(tmp / "link.md"));
}

// The files of a shared folder, as git would carry them: hidden names left
// out, and no link followed out of the folder or round in a loop.
TEST(ShareOutFiles, ListedDepthFirstWithoutFollowingLinks) {
  TempDir tmp;
  const fs::path root = tmp / "shared";
  write_file(root / "a/b/c", "x");
  write_file(root / ".git/config", "x");
  write_file(root / "a/.hidden", "x");
  // On this platform a backslash is an ordinary character in a name and must not be turned into a
  // folder separator.
  write_file(root / "back\\slash", "x");
  write_file(tmp / "outside/secret", "x");
  fs::create_directory_symlink(tmp / "outside", root / "out");
  // This link leads back to the folder being listed, so following it would never end.
  fs::create_directory_symlink(root, root / "a/loop");
  fs::create_symlink(root / "a/b/c", root / "to-c");
  fs::create_symlink(root / "gone", root / "broken");
  std::vector<std::string> files;
  list_relative_files(root, root, files);
  // Folder entries come in no fixed order, so both lists are compared sorted.
  std::sort(files.begin(), files.end());
  // Links appear under their own names, the broken one too, and nothing from behind them is
  // listed.
  EXPECT_EQ(files, (std::vector<std::string>{"a/b/c", "a/loop", "back\\slash", "broken", "out", "to-c"}));
  files.clear();
  // A folder that does not exist adds nothing and raises no error.
  list_relative_files(tmp / "missing", tmp / "missing", files);
  EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace tamlix::org
