/*
 * Checks joining a shared project from an invite code, from reading the code to the commit on the
 * hub. The first tests cover the pieces alone: codes, hub addresses, the member list, the plan
 * file and git-lfs. The later ones run whole joins against bare repositories made by make_hub. A
 * join needs an identity, a readable code and a hub that can be reached. It then clones into HQ's
 * projects folder, adds the member to the plan and pushes that as one commit. The last test signs
 * up on a loopback account server and withdraws an invitation.
 */
#include "projects/join_project.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/account_client.hpp"
#include "collab/hub_fixture.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "projects/commands.hpp"
#include "support/git_https_hub.hpp"
#include "support/port_service.hpp"
#include "support/saved_hq.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using Json = nlohmann::ordered_json;

using collab::test_hub::git_out;

// Adds Ann as invited but not yet joined: her name is empty and her last value is 0. She is the
// only member, which the tests rely on when they read members.at(0).
Plan sample_plan() {
  Plan plan = collab::test_hub::sample_plan();
  plan.members.push_back(Member{"ann@example.com", "", 50, 0});
  return plan;
}

// A bare hub in `hub` whose main holds the plan (or only a readme).
void make_hub(const fs::path& tmp, const fs::path& hub, const std::optional<Plan>& plan) {
  // The seed folder is named after the hub, so hubs with different names in one tmp do not share a
  // seed. Git makes a bare hub with a main branch by cloning a seed that already has a commit.
  const fs::path seed = tmp / fmt::format("seed-{}", hub.filename().string());
  fs::create_directories(seed);
  git_out(seed, {"init", "--quiet", "-b", "main"});
  write_file(seed / "README.md", "# Game\n");
  if (plan) write_file(seed / ".tamlix/collab.json", write_collab_project_json(*plan) + "\n");
  git_out(seed, {"add", "-A"});
  git_out(seed, {"commit", "--quiet", "-m", "start"});
  fs::create_directories(hub.parent_path());
  git_out(tmp, {"clone", "--quiet", "--bare", seed.string(), hub.string()});
}

TEST(InviteCodes, ReadBackAndRefused) {
  const Invite invite{1, "My Game!", "~/Dropbox/Tamlix Hubs/my-game.git", "main", {"sam@example.com", "Sam"}};
  const std::string code = make_invite_code(invite);
  EXPECT_TRUE(code.starts_with("tamlix-together:"));
  // The prefix is 16 characters long, so the search starts after it. The rest is base64 in its URL
  // form without padding, which survives being pasted.
  EXPECT_EQ(code.find_first_of("=+/", 16), std::string::npos);
  // Blanks and line ends around a pasted code are ignored.
  auto back = hub_invite_code("  " + code + "\n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->project, "My Game!");
  EXPECT_EQ(back->hub, invite.hub);
  EXPECT_EQ(back->from.email, "sam@example.com");

  // Builds codes by hand, since make_invite_code could not produce the broken ones below.
  auto encoded = [](std::string_view json) { return "tamlix-together:" + core::base64url_encode(json); };
  // The fields may also come as a list, in the order version, project, hub, main and the sender's
  // email and name.
  auto array_form = hub_invite_code(encoded(R"([1,"G","/hubs/g.git","dev",["a@b.c",""]])"));
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->main, "dev");

  // Each text breaks one rule: empty, the prefix in another case, padding added, another version,
  // a project name without letters or digits, a branch with "..", a blank hub, a key given twice,
  // no sender, and an overlong run of letters. They share one message.
  const std::string refused[] = {
      "",
      "Tamlix-together:" + code.substr(16),
      code + "=",
      encoded(R"({"v":2,"project":"G","hub":"/h","main":"main","from":{"email":"a@b.c","name":""}})"),
      encoded(R"({"v":1,"project":"!!!","hub":"/h","main":"main","from":{"email":"a@b.c","name":""}})"),
      encoded(R"({"v":1,"project":"G","hub":"/h","main":"../main","from":{"email":"a@b.c","name":""}})"),
      encoded(R"({"v":1,"project":"G","hub":"  ","main":"main","from":{"email":"a@b.c","name":""}})"),
      encoded(R"({"v":1,"project":"G","project":"H","hub":"/h","main":"main","from":{"email":"a@b.c","name":""}})"),
      encoded(R"({"v":1,"project":"G","hub":"/h","main":"main"})"),
      "tamlix-together:" + std::string(4001, 'A'),
  };
  for (const std::string& text : refused) {
    auto got = hub_invite_code(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), "that isn't a Tamlix invite code (it starts tamlix-together:)");
  }
}

TEST(HubAddresses, FoldersAndGitAddressesAreTold) {
  const fs::path home = "/home/ann";
  // A case fills exactly one of folder, git and refusal, and the loop picks its checks by which
  // one is filled.
  struct Case {
    std::string text;
    std::string folder;  // empty for a git address or a refusal
    std::string git;
    std::string refusal;
  } cases[] = {
      {"  https://git.example.com/g.git ", "", "https://git.example.com/g.git", ""},
      {"SSH://host/g", "", "SSH://host/g", ""},
      {"git@host:team/g.git", "", "git@host:team/g.git", ""},
      {"~/Dropbox//Hubs/", "/home/ann/Dropbox/Hubs", "", ""},
      {"/", "/", "", ""},
      {"/srv/hubs/g.git", "/srv/hubs/g.git", "", ""},
      {"", "", "", "say where the hub goes: a shared folder, or a git address"},
      {"/a\x01", "", "", "that hub address can't be used"},
      {"-upload-pack=x", "", "", "a hub can't start with -"},
      {"http://host/g", "", "", "use https:// for a git address"},
      {"file:///srv/g", "", "", "that kind of git address isn't allowed: give the folder itself"},
      {"/srv/ext::x", "", "", "that kind of git address isn't allowed: give the folder itself"},
      {"~", "", "", "give a full folder path (or ~/…), or a git address (https://…, ssh://…, git@host:path)"},
      {"host:path", "", "", "give a full folder path (or ~/…), or a git address (https://…, ssh://…, git@host:path)"},
      {"a/b@host:path", "", "", "give a full folder path (or ~/…), or a git address (https://…, ssh://…, git@host:path)"},
  };
  for (const Case& c : cases) {
    auto got = check_hub_address(c.text, home);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.refusal);
    } else if (!c.git.empty()) {
      // The test for a value comes first, so a refusal fails the check without being dereferenced.
      ASSERT_TRUE(got && std::holds_alternative<HubGit>(*got)) << c.text;
      EXPECT_EQ(std::get<HubGit>(*got).address, c.git);
      // The collab code has its own test for git addresses, and the two must agree on both kinds.
      EXPECT_TRUE(collab::is_git_address(c.git));
    } else {
      ASSERT_TRUE(got && std::holds_alternative<HubFolder>(*got)) << c.text;
      EXPECT_EQ(std::get<HubFolder>(*got).path, fs::path(c.folder));
      EXPECT_FALSE(collab::is_git_address(c.folder));
    }
  }
}

TEST(JoinedMembers, OwnerMemberAndStranger) {
  Plan plan = sample_plan();
  // Sam owns the plan. Joining under the owner's address, in whatever case, changes nothing.
  add_joined_member(plan, {"SAM@example.com", "S"}, 7);
  EXPECT_EQ(plan, sample_plan());
  add_joined_member(plan, {"Ann@Example.com", "Ann"}, 8);
  // An invited member is matched ignoring case and filled in where she stands: the name and
  // joining time are set, and her 50 is kept.
  EXPECT_EQ(plan.members.at(0), (Member{"ann@example.com", "Ann", 50, 8}));
  add_joined_member(plan, {"bob@example.com", "Bob"}, 9);
  ASSERT_EQ(plan.members.size(), 2u);
  // Someone not in the plan is added at the end with 0 as the third value.
  EXPECT_EQ(plan.members.at(1), (Member{"bob@example.com", "Bob", 0, 9}));
}

TEST(PlanFile, MissingListsReadEmptyAndAreWrittenBack) {
  // This plan leaves out sections and members, and has a key the reader does not know.
  auto plan = read_collab_plan(R"({"v":1,"project":"G","main":"main","owner":{"email":"a@b.c"},"extra":true})");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->members.empty());
  const std::string text = write_collab_project_json(*plan);
  EXPECT_NE(text.find("\"sections\": []"), std::string::npos) << text;
  // Unknown keys are dropped, so reading a plan and writing it back does not carry them along.
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // The version has to be a number; the text "1" is refused.
  EXPECT_FALSE(read_collab_plan(R"({"v":"1","project":"G","main":"main","owner":{"email":"a@b.c"}})"));
}

TEST(GitLfs, OnlyAProgramOnPathCounts) {
  TempDir tmp;
  fs::create_directories(tmp / "bin");
  {
    // PATH holds only an empty folder, so a git-lfs that the computer has cannot be found. The
    // block ends before the script is written, which puts PATH back.
    ScopedEnv path("PATH", (tmp / "bin").string());
    auto missing = install_git_lfs();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("git-lfs package"), std::string::npos);
  }
  write_file(tmp / "bin/git-lfs", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "bin/git-lfs").c_str(), 0755);
  // The script does nothing but succeed, and that is enough to count as installed.
  ScopedEnv path("PATH", (tmp / "bin").string());
  EXPECT_TRUE(install_git_lfs());
}

// A home with a git identity, a data folder and an empty HQ, fresh for each test. HOME points into
// tmp, so git reads the .gitconfig written in SetUp and not that of whoever runs the tests.
class JoinHub : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    fs::create_directories(hq);
    // The capitals are deliberate input: the tests expect the address back in small letters, where
    // it matches Ann's entry in the plan.
    write_file(home / ".gitconfig", "[user]\n\temail = Ann@Example.com\n\tname = Ann\n");
  }
  // `here` says where the shared folder is on this computer when the code's own path does not fit;
  // `invite` is the invitation's id on the account server.
  Result<Json> join(const std::string& code, std::optional<std::string> here = std::nullopt,
                    std::optional<std::string> invite = std::nullopt) {
    return set_up_project_git(data, home, hq, code, here, invite);
  }
  std::vector<std::string> project_folders() {
    std::vector<std::string> names;
    // With an error code a missing projects folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(hq / "projects", ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir tmp;
  fs::path home = tmp / "home", data = tmp / "data", hq = tmp / "HQ";
  ScopedEnv home_env{"HOME", (tmp / "home").string()};
  ScopedEnv global{"GIT_CONFIG_GLOBAL", std::nullopt};
};

TEST_F(JoinHub, ClonesRecordsTheJoinAndFindsTheCloneAgain) {
  const fs::path hub = tmp / "shared/hubs/my-game.git";
  make_hub(tmp.path(), hub, sample_plan());
  fs::create_directories(hq / "projects/my-game");  // taken: the clone goes beside it
  const std::string code = make_invite_code({1, "My Game!", "~/Elsewhere/my-game.git", "main", {"sam@example.com", "Sam"}});

  // The code's path does not exist in this home, and a `here` of blanks counts as not given. The
  // error names the path with "~" already replaced.
  auto away = join(code, "   ");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(), fmt::format("the hub folder isn't on this computer at {}: say where the shared folder is "
                                      "here",
                                      (home / "Elsewhere/my-game.git").string()));

  // No account is signed in, so an invite id alone must not make the join fail.
  auto joined = join(code, hub.string(), "inv-1");
  ASSERT_TRUE(joined) << joined.error();
  // my-game is taken, so the clone gets the next free name with -2.
  const fs::path dir = hq / "projects/my-game-2";
  EXPECT_EQ((*joined)["dir"], dir.string());
  const Json& state = (*joined)["state"];
  EXPECT_EQ(state["shared"], true);
  EXPECT_EQ(state["project"], "My Game!");
  EXPECT_EQ(state["hub"], hub.string());
  EXPECT_EQ(state["branch"], "main");
  EXPECT_EQ(state["behind"], 0);
  EXPECT_EQ(state["me"]["email"], "ann@example.com");
  // The owner comes first and Ann second, now with the name from her .gitconfig and a joining
  // time.
  ASSERT_EQ(state["members"].size(), 2u);
  EXPECT_EQ(state["members"][1]["name"], "Ann");
  EXPECT_GT(state["members"][1]["joined"].get<std::int64_t>(), 0);

  // The hub's main carries the join as one commit by the owner.
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s|%ae", "main"}), "Tamlix: ann@example.com joined|ann@example.com");
  auto on_hub = read_collab_plan(git_out(hub, {"show", "main:.tamlix/collab.json"}));
  ASSERT_TRUE(on_hub) << on_hub.error();
  EXPECT_EQ(on_hub->members.at(0).email, "ann@example.com");
  EXPECT_EQ(git_out(dir, {"config", "--local", "user.email"}), "ann@example.com");
  // Equal commits mean the join was pushed and the clone is not ahead of the hub.
  EXPECT_EQ(git_out(dir, {"rev-parse", "HEAD"}), git_out(hub, {"rev-parse", "main"}));

  // A second join finds the clone and clones nothing.
  auto again = join(code, hub.string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["dir"], dir.string());
  EXPECT_EQ(project_folders(), (std::vector<std::string>{"my-game", "my-game-2"}));
  // The seed's first commit and the one join. Joining again added no third.
  EXPECT_EQ(git_out(hub, {"rev-list", "--count", "main"}), "2");
}

// A hub on a git server that asks for a password: joining it from the
// invite clones it with the password his own git helper keeps, and records
// the join on the hub.
TEST(JoinPasswordHub, TheCloneSignsInWithHisOwnHelper) {
  test::SavedHq saved;
  // Leaves git's system-wide settings out, so a credential helper set up on the computer cannot
  // answer in place of the one under test.
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv own_trust{"GIT_SSL_CAINFO", std::nullopt};
  test::GitHttpsHub server(saved.tmp.path(), "ann", "an0ther-pass");
  server.sign_in_once(saved.tmp.path(), "[user]\n\temail = ann@example.com\n\tname = Ann\n");
  // The hub is made straight in the server's folder, without a password; only the join goes over
  // https.
  make_hub(saved.tmp.path(), server.repository("my-game.git"), sample_plan());
  core::CommandTable table;
  register_projects_commands(table, [](std::string_view, std::string_view) { return std::optional<std::string>(); });
  const std::string code =
      make_invite_code({1, "My Game!", server.address("my-game.git"), "main", {"sam@example.com", "Sam"}});
  // Goes through the registered command and not set_up_project_git, so the answer comes back as
  // JSON text and is parsed below.
  auto joined = test::call_command(table, "collab_join", Json{{"code", code}});
  ASSERT_TRUE(joined) << joined.error();
  const fs::path dir = saved.hq / "projects/my-game";
  EXPECT_EQ(Json::parse(*joined)["dir"], dir.string());
  EXPECT_EQ(read_all(dir / "README.md"), "# Game\n");
  EXPECT_EQ(git_out(server.repository("my-game.git"), {"log", "-1", "--format=%s", "main"}),
            "Tamlix: ann@example.com joined");
  // The 401 shows that the server did ask for a password before the clone got in.
  EXPECT_NE(server.requests().find("401 /my-game.git/info/refs"), std::string::npos) << server.requests();
}

TEST_F(JoinHub, AHubWithoutAPlanIsClonedThenRefused) {
  const fs::path hub = tmp / "hubs/plain.git";
  make_hub(tmp.path(), hub, std::nullopt);
  auto joined = join(make_invite_code({1, "Plain", hub.string(), "main", {"sam@example.com", ""}}));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "that hub has no Tamlix plan on its main; it wasn't shared from Tamlix");
  // The plan can be read only once the hub is cloned, so this refusal comes late and the clone
  // stays on disk.
  EXPECT_TRUE(fs::exists(hq / "projects/plain/README.md"));
}

TEST_F(JoinHub, RefusedBeforeAnythingIsRead) {
  // Names under .invalid never resolve, so this hub cannot be reached even if a check lets the
  // join through.
  const std::string https = make_invite_code({1, "G", "https://git.invalid/g.git", "main", {"sam@example.com", ""}});
  {
    // No identity: nothing is cloned or made.
    fs::remove(home / ".gitconfig");
    auto joined = join(https);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(),
              "sign in to your Tamlix account first (Settings → Tamlix Account): it is who you are to the others");
  }
  // With an identity back in place, the next refusal can only be about the code.
  write_file(home / ".gitconfig", "[user]\n\temail = ann@example.com\n");
  auto bad = join("hello");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "that isn't a Tamlix invite code (it starts tamlix-together:)");
  // A git address needs git-lfs first; without it nothing is cloned.
  fs::create_directories(tmp / "bin");
  // The folder is empty, so git-lfs is not found even where the computer has it.
  ScopedEnv path("PATH", (tmp / "bin").string());
  auto no_lfs = join(https);
  ASSERT_FALSE(no_lfs);
  EXPECT_TRUE(no_lfs.error().starts_with("couldn't set up Git LFS, which carries the project's big files: "))
      << no_lfs.error();
  // Still no projects folder after three refused joins, so none of them began a clone.
  EXPECT_FALSE(fs::exists(hq / "projects"));
}

}  // namespace
}  // namespace tamlix::projects

namespace tamlix::projects {
namespace {

// The hub takes the owner from his signed-in account, and withdraws an
// invitation on the account server (a loopback stand-in) with his session.
TEST_F(JoinHub, TheSignedInAccountIsWhoHeIsAndWithdrawsInvitations) {
  ASSERT_EQ(collab::collab_identity(data, std::nullopt)->email, "ann@example.com") << "without an account, git's identity";
  EXPECT_EQ(delete_invite(data, "inv-1").error(), "signed out of your Tamlix account");
  // The id is checked before the session: without an account a well-formed id is answered with
  // "signed out", but these two with "no such invite". The id becomes part of the request's path,
  // where "../" would lead elsewhere.
  EXPECT_EQ(delete_invite(data, "../inv").error(), "no such invite");
  EXPECT_EQ(delete_invite(data, std::string(65, 'a')).error(), "no such invite");

  fs::create_directories(tmp / "server");
  test::PortService server{"account-server",
                           {(tmp / "port").string(), (tmp / "log").string(), (tmp / "server").string()}};
  // The server has to be up before its origin is asked for, and the URLs have to be set before the
  // sign-up, which goes to them.
  ASSERT_TRUE(server.started());
  ScopedEnv url{"TAMLIX_ACCOUNT_URL", server.origin()};
  ScopedEnv list{"TAMLIX_LIST_URL", server.origin() + "/list"};
  auto made = account::account_signup_request(data, "Sam@Example.com", "correct horse", "Sam", false);
  ASSERT_TRUE(made) << made.error();
  // The same call gave Ann from .gitconfig before the sign-up. The account now comes first, with
  // its address in small letters.
  const Me me = *collab::collab_identity(data, std::nullopt);
  EXPECT_EQ(me.email, "sam@example.com");
  EXPECT_EQ(me.name, "Sam");
  EXPECT_TRUE(delete_invite(data, "inv-1"));
  // A well-formed id that the server no longer has gets its own message, unlike a malformed one.
  EXPECT_EQ(delete_invite(data, "gone").error(), "that invite is gone");
  const std::string log = read_all(tmp / "log");
  EXPECT_NE(log.find("\"DELETE\", \"path\": \"/v1/invites/inv-1\""), std::string::npos) << log;
  EXPECT_EQ(log.find("\"exposed\": true"), std::string::npos) << "the session token stood on a command line";
}

}  // namespace
}  // namespace tamlix::projects
