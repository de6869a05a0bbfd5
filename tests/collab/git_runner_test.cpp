#include "collab/git_runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "collab/hub_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using test_hub::git_out;

void make_program(const fs::path& p, const std::string& script) {
  write_file(p, script);
  ::chmod(p.c_str(), 0755);
}

std::string env_of(const core::Command& c, const std::string& name) {
  for (auto it = c.env_set.rbegin(); it != c.env_set.rend(); ++it)
    if (it->first == name) return it->second;
  return "(unset)";
}

// "Pushed", "Refused" or the sentence.
std::string outcome(const Result<PushOutcome>& r) {
  if (!r) return r.error();
  return *r == PushOutcome::Pushed ? "Pushed" : "Refused";
}

// The pid of a running process whose command line starts with `program`
// and holds `marker`; empty when there is none.
std::string process_with(const std::string& program, const std::string& marker) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.starts_with(program) && cmd.find(marker) != std::string::npos) return it->path().filename();
  }
  return {};
}

std::size_t count_of(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<std::size_t>(std::ranges::count(list, item));
}

// One person's folder beside a bare hub; HOME is the test's own.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override { test_hub::make_hub_and_clone(tmp / "seed", hub, clone, {{"README.md", "# Game\n"}}); }
  GitContext ctx(std::optional<Me> me = std::nullopt) const { return GitContext{clone, std::move(me)}; }
  test::IsolatedHome home;
  TempDir tmp;
  fs::path hub = tmp / "hubs/game.git", clone = tmp / "ann";
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST_F(Runner, GitLfsFiltersOnlyWithAProgramAndItsFolderFirstOnce) {
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::create_directories(tmp / "empty");
  {
    ScopedEnv path("PATH", (tmp / "empty").string());
    const core::Command c = git_command(ctx(), std::nullopt, {"status"});
    EXPECT_EQ(count_of(c.args, "filter.lfs.required=true"), 0u);
    EXPECT_EQ(env_of(c, "PATH"), "(unset)") << "PATH is inherited as it is";
    EXPECT_EQ(c.args.back(), "status");
    EXPECT_TRUE(c.inherit_env);
    EXPECT_TRUE(c.new_session);
  }
  make_program(bin / "git-lfs", "#!/bin/sh\nexit 0\n");
  ScopedEnv path("PATH", fmt::format("{}:{}:/usr/local/nothing:{}/", (tmp / "empty").string(), bin.string(), bin.string()));
  const core::Command c = git_command(ctx(), Quiet{{"-c", "fetch.quiet=1"}, {{"PATH", "quiet"}}}, {"status"});
  EXPECT_EQ(env_of(c, "PATH"), fmt::format("{}:{}:/usr/local/nothing", bin.string(), (tmp / "empty").string()));
  // The quiet arguments come before the program's own settings, and what
  // fences a repository's settings before both, so that they still hold.
  const auto at = [&](const std::string& s) { return std::ranges::find(c.args, s) - c.args.begin(); };
  EXPECT_LT(at("core.hooksPath=/dev/null"), at("fetch.quiet=1"));
  EXPECT_LT(at("fetch.quiet=1"), at("filter.lfs.required=true"));
  EXPECT_LT(at("filter.lfs.required=true"), static_cast<std::ptrdiff_t>(c.args.size()));
  for (const char* s : {"filter.lfs.clean=git-lfs clean -- %f", "filter.lfs.smudge=git-lfs smudge -- %f",
                        "filter.lfs.process=git-lfs filter-process", "filter.lfs.required=true",
                        "core.quotepath=false", "core.hooksPath=/dev/null"})
    EXPECT_EQ(count_of(c.args, s), 1u) << s;
}

TEST_F(Runner, OutputsIdentityAndWhiteSpace) {
  git_out(clone, {"config", "t.blank", "   "});
  EXPECT_EQ(git_output(ctx(), {"config", "t.blank"}), std::nullopt) << "only white space is nothing";
  EXPECT_EQ(git_output(ctx(), {"config", "t.none"}), std::nullopt);
  auto bad = run_git(ctx(), {"checkout", "no-such-branch"}, 60);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("git checkout: error: pathspec 'no-such-branch'")) << bad.error();
  auto index = run_git_with_env(ctx(), {"rev-parse", "--git-path", "index"}, {"GIT_INDEX_FILE", "/elsewhere/ix"});
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(*index, "/elsewhere/ix");

  // An empty name commits with the e-mail as the name.
  auto made = commit_one_file(ctx(Me{"ann@example.com", ""}), rev_parse_commit(ctx(), "HEAD"), "notes/a.txt",
                              "hello\n", "Tamlix: a note");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(git_out(clone, {"log", "-1", "--format=%an|%ae|%cn|%s", *made}),
            "ann@example.com|ann@example.com|ann@example.com|Tamlix: a note");
  EXPECT_EQ(git_out(clone, {"show", *made + ":notes/a.txt"}), "hello");
  EXPECT_EQ(git_out(clone, {"show", *made + ":README.md"}), "# Game");
  // Neither the working copy, the index nor a reference moved.
  EXPECT_FALSE(fs::exists(clone / "notes"));
  EXPECT_EQ(git_out(clone, {"status", "--porcelain"}), "");
  EXPECT_NE(git_out(clone, {"rev-parse", "HEAD"}), *made);
  auto alone = commit_one_file(ctx(Me{"ann@example.com", "Ann"}), std::nullopt, "only.txt", "x", "m");
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(git_out(clone, {"ls-tree", "--name-only", *alone}), "only.txt");
  EXPECT_EQ(git_out(clone, {"rev-list", "--count", *alone}), "1");
}

TEST_F(Runner, OneFileCommitsAtOnceInOneFolderDoNotShareTemporaryFiles) {
  const auto parent = rev_parse_commit(ctx(), "HEAD");
  ASSERT_TRUE(parent);
  std::vector<Result<std::string>> made(6, fail("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < made.size(); ++i)
    threads.emplace_back([&, i] {
      made[i] = commit_one_file(ctx(Me{"ann@example.com", "Ann"}), parent, fmt::format("f{}.txt", i),
                                fmt::format("text {}\n", i), "m");
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < made.size(); ++i) {
    ASSERT_TRUE(made[i]) << made[i].error();
    EXPECT_EQ(git_out(clone, {"ls-tree", "--name-only", *made[i]}), fmt::format("README.md\nf{}.txt", i));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(clone / ".git"))
    if (e.path().filename().string().starts_with("tamlix-")) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(Runner, StatusPathsListRenamesOnceAndUntrackedFilesOneByOne) {
  git_out(clone, {"mv", "README.md", "READ.md"});
  write_file(clone / "new/a/one.txt", "1");
  write_file(clone / "new/two.txt", "2");
  write_file(clone / "ä.txt", "3");
  EXPECT_EQ(status_paths(ctx()), (std::vector<std::string>{"READ.md", "new/a/one.txt", "new/two.txt", "ä.txt"}));
  EXPECT_TRUE(status_paths(GitContext{tmp / "nowhere", std::nullopt}).empty());
}

TEST(GitNames, AddressesAndSafeNames) {
  for (const char* yes : {"git@host:game.git", "HTTPS://h/x", "SSH://h/x", "Git://h/x", "https://github.com/a/b"})
    EXPECT_TRUE(is_git_address(yes)) << yes;
  for (const char* no : {"/srv/hub.git", "http://h/x", "host/x@y:z", "plain", "C:\\hub", ""})
    EXPECT_FALSE(is_git_address(no)) << no;
  for (const char* yes : {"section/levels", "main", "a.b-c_d", "x"}) EXPECT_EQ(safe_ref_name(yes), yes);
  for (std::string no : {"-x", "/x", ".x", "x/", "x.", "a..b", "a//b", "x.lock", "a b", "lévels", ""})
    EXPECT_EQ(safe_ref_name(no), std::nullopt) << no;
  EXPECT_EQ(safe_ref_name(std::string(120, 'a')), std::string(120, 'a'));
  EXPECT_EQ(safe_ref_name(std::string(121, 'a')), std::nullopt);
}

TEST(RetryPause, GrowsAndStaysUnderItsCap) {
  using std::chrono::milliseconds;
  EXPECT_EQ(retry_pause_length(1, 0), milliseconds(50));
  EXPECT_EQ(retry_pause_length(1, 149), milliseconds(199));
  EXPECT_EQ(retry_pause_length(1, 150), milliseconds(50));
  EXPECT_EQ(retry_pause_length(3, 449), milliseconds(499));
  EXPECT_EQ(retry_pause_length(40, 65535), milliseconds(50 + 65535 % 2000));
  const auto t0 = std::chrono::steady_clock::now();
  retry_pause(0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(40)) << "the first attempt does not wait";
}

TEST_F(Runner, APushAfterSomeoneElsePushedIsRefusedThenGoesThrough) {
  const fs::path bob = tmp / "bob";
  git_out(tmp.path(), {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), bob.string()});
  const GitContext me = ctx(Me{"ann@example.com", "Ann"});
  const auto base = rev_parse_commit(me, "HEAD");
  auto mine = commit_one_file(me, base, "ann.txt", "a", "Tamlix: ann");
  ASSERT_TRUE(mine);
  int pushes_seen = 0;
  set_before_push([&](const GitContext& who, std::string_view, std::string_view destination) {
    if (who.folder != clone || pushes_seen++ > 0) return;
    EXPECT_EQ(destination, "refs/heads/main");
    // Bob gets there first.
    write_file(bob / "bob.txt", "b");
    git_out(bob, {"add", "bob.txt"});
    git_out(bob, {"commit", "--quiet", "-m", "bob"});
    git_out(bob, {"push", "--quiet", "tamlix-hub", "main"});
  });
  EXPECT_EQ(outcome(push_to_hub(me, *mine, "refs/heads/main")), "Refused");
  // Fetched again and rebuilt on the hub's main, it lands.
  ASSERT_TRUE(fetch_hub(me));
  const auto theirs = rev_parse_commit(me, "refs/remotes/tamlix-hub/main");
  ASSERT_TRUE(theirs);
  auto again = commit_one_file(me, theirs, "ann.txt", "a", "Tamlix: ann");
  ASSERT_TRUE(again);
  EXPECT_EQ(outcome(push_to_hub(me, *again, "refs/heads/main")), "Pushed");
  set_before_push({});
  EXPECT_EQ(git_out(hub, {"log", "--format=%s", "main"}), "Tamlix: ann\nbob\nstart");

  // A lease on a commit the hub has moved past is refused; on the hub's own commit it replaces.
  auto other = commit_one_file(me, base, "x.txt", "x", "side");
  ASSERT_TRUE(other);
  EXPECT_EQ(outcome(push_to_hub(me, *other, "refs/heads/main", *theirs)), "Refused");
  EXPECT_EQ(git_out(hub, {"rev-parse", "main"}), *again);
  EXPECT_EQ(outcome(push_to_hub(me, *other, "refs/heads/side", std::string(40, '0'))), "Pushed");
  auto bad = push_to_hub(me, *other, "refs/heads/../x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("git push: ")) << bad.error();
}

TEST_F(Runner, AHookPlantedInAFolderHubDoesNotRun) {
  const fs::path ran = tmp / "hook-ran";
  for (const char* hook : {"pre-receive", "update", "post-receive", "post-update", "reference-transaction"})
    make_program(hub / "hooks" / hook, fmt::format("#!/bin/sh\necho {} >> '{}'\n", hook, ran.string()));
  const GitContext me = ctx(Me{"ann@example.com", "Ann"});
  auto made = commit_one_file(me, rev_parse_commit(me, "HEAD"), "a.txt", "a", "m");
  ASSERT_TRUE(made);
  EXPECT_EQ(outcome(push_to_hub(me, *made, "refs/heads/main")), "Pushed");
  EXPECT_EQ(git_out(hub, {"rev-parse", "main"}), *made);
  EXPECT_FALSE(fs::exists(ran)) << test::read_all(ran);
  // The same hook runs for plain git: the fixture is live.
  write_file(clone / "b.txt", "b");
  git_out(clone, {"add", "b.txt"});
  git_out(clone, {"commit", "--quiet", "-m", "b"});
  git_out(clone, {"pull", "--quiet", "--rebase", "tamlix-hub", "main"});
  git_out(clone, {"push", "--quiet", "tamlix-hub", "HEAD:main"});
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(Runner, SshRunsInBatchModeWithoutATerminalUnlessThePersonChoseTheirOwn) {
  const fs::path bin = tmp / "bin", log = tmp / "ssh.log";
  make_program(bin / "ssh", fmt::format("#!/bin/sh\n{{ echo \"args: $*\"; echo \"ask: $SSH_ASKPASS_REQUIRE\"; "
                                        "echo \"agent: $SSH_AUTH_SOCK\"; echo \"sid: $(awk '{{print $6}}' /proc/$$/stat)\"; }} >> '{}'\n"
                                        "echo 'git@hub.example: Permission denied (publickey).' >&2\nexit 255\n",
                                        log.string()));
  // git-lfs's folder goes first in git's PATH: the fake ssh sits beside one.
  make_program(bin / "git-lfs", "#!/bin/sh\nexit 0\n");
  ScopedEnv path("PATH", fmt::format("{}:/usr/bin:/bin", bin.string()));
  ScopedEnv agent("SSH_AUTH_SOCK", (tmp / "agent.sock").string());
  git_out(clone, {"remote", "set-url", "tamlix-hub", "git@hub.example:game.git"});
  auto fetched = fetch_hub(ctx());
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().starts_with("GitHub didn't let this computer in")) << fetched.error();
  const std::string said = test::read_all(log);
  EXPECT_NE(said.find("args: -o BatchMode=yes"), std::string::npos) << said;
  EXPECT_NE(said.find("ask: never"), std::string::npos) << said;
  EXPECT_NE(said.find("agent: " + (tmp / "agent.sock").string()), std::string::npos) << said;
  ASSERT_NE(said.find("sid: "), std::string::npos) << said;
  EXPECT_EQ(said.find(fmt::format("sid: {}\n", ::getsid(0))), std::string::npos) << "ssh shares this session: " << said;

  // An ssh command in the folder's own settings, which an agent working in
  // it may have written, never runs.
  const fs::path planted = tmp / "planted-ssh-ran";
  make_program(bin / "planted-ssh", fmt::format("#!/bin/sh\ntouch '{}'\nexit 255\n", planted.string()));
  git_out(clone, {"config", "core.sshCommand", (bin / "planted-ssh").string()});
  ASSERT_FALSE(fetch_hub(ctx()));
  EXPECT_FALSE(fs::exists(planted)) << "the repository's own ssh command ran";
  EXPECT_NE(test::read_all(log).find("args: -o BatchMode=yes", said.size()), std::string::npos);
  git_out(clone, {"config", "--unset", "core.sshCommand"});

  // A person's own ssh command (his own settings) is theirs; at the limit it
  // is stopped with all it started.
  const std::string marker = "31.4159";
  make_program(bin / "slow-ssh", fmt::format("#!/bin/sh\nexec sleep {}\n", marker));
  write_file(tmp / "own.gitconfig", fmt::format("[core]\n\tsshCommand = {}\n", (bin / "slow-ssh").string()));
  ScopedEnv own("GIT_CONFIG_GLOBAL", (tmp / "own.gitconfig").string());
  const auto t0 = std::chrono::steady_clock::now();
  auto slow = run_git(ctx(), {"fetch", "tamlix-hub"}, 1);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("git didn't answer in 1 s"), std::string::npos) << slow.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  std::string left = process_with("sleep", marker);
  for (int i = 0; i < 200 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = process_with("sleep", marker);
  }
  EXPECT_EQ(left, "") << "the sleep of the ssh command outlived git's limit";
}

TEST_F(Runner, BigFilesOverTheLimitWithoutLfs) {
  const auto sized = [&](const std::string& rel, off_t size) {
    write_file(clone / rel, "");
    ASSERT_EQ(::truncate((clone / rel).c_str(), size), 0);
  };
  sized("exact.bin", static_cast<off_t>(BIG_FILE_BYTES));
  sized("big.bin", static_cast<off_t>(BIG_FILE_BYTES) + 1);
  sized("art/big.psd", static_cast<off_t>(BIG_FILE_BYTES) + 1);
  sized("carried.uasset", static_cast<off_t>(BIG_FILE_BYTES) * 2);
  fs::create_symlink(clone / "big.bin", clone / "link.bin");
  write_file(clone / ".gitattributes", "*.uasset filter=lfs diff=lfs merge=lfs -text\n");
  EXPECT_EQ(big_files_without_lfs(ctx(), clone,
                                  {"exact.bin", "art/big.psd", "carried.uasset", "link.bin", "missing.bin", "big.bin"}),
            (std::vector<std::string>{"art/big.psd", "big.bin"}));
  EXPECT_TRUE(big_files_without_lfs(ctx(), clone, {"exact.bin", "README.md"}).empty());
}

TEST_F(Runner, TheAccountFirstElseGitInTheFolder) {
  EXPECT_EQ(collab_identity(home.data, clone), std::nullopt);
  EXPECT_EQ(account_sign_in_needed(std::nullopt).error(), std::string(SIGN_IN_FIRST));
  write_file(home.tmp / ".gitconfig", "[user]\n\temail = Global@Example.com\n");
  auto global = collab_identity(home.data, std::nullopt);
  ASSERT_TRUE(global);
  EXPECT_EQ(global->email, "global@example.com");
  EXPECT_EQ(global->name, "");
  git_out(clone, {"config", "user.email", "Ann@Example.COM"});
  git_out(clone, {"config", "user.name", "Ann"});
  auto here = collab_identity(home.data, clone);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->email, "ann@example.com");
  EXPECT_EQ(here->name, "Ann");
  EXPECT_EQ(account_sign_in_needed(here)->email, "ann@example.com");
  EXPECT_FALSE(account_sign_in_needed(Me{"nobody", ""}));
}

TEST(LfsEndpoint, WhereGitLfsAsksEachKindOfAddress) {
  for (const auto& [address, endpoint] : std::vector<std::pair<std::string, std::string>>{
           {"https://git.example.com/team/game.git", "https://git.example.com/team/game.git/info/lfs"},
           {"https://git.example.com/team/game/", "https://git.example.com/team/game.git/info/lfs"},
           {"https://me:secret@git.example.com:8443/game", "https://git.example.com:8443/game.git/info/lfs"},
           {"ssh://git@git.example.com:2222/team/game.git", "https://git.example.com/team/game.git/info/lfs"},
           {"git@git.example.com:team/game.git", "https://git.example.com/team/game.git/info/lfs"},
           {"git://127.0.0.1:9418/game.git", "https://127.0.0.1:9418/game.git/info/lfs"},
           {"http://127.0.0.1:8080/game", "http://127.0.0.1:8080/game.git/info/lfs"},
           {"/srv/hubs/game.git", ""}})
    EXPECT_EQ(lfs_endpoint(address), endpoint) << address;
}

TEST(LfsServerAnswers, OnlyAServerSpeakingGitLfsCounts) {
  const auto reply = [](int status, const std::string& headers, const std::string& body) {
    return fmt::format("HTTP/1.1 {} X\r\n{}Content-Length: {}\r\n\r\n{}", status, headers, body.size(), body);
  };
  for (const auto& [answer, speaks] : std::vector<std::pair<std::string, bool>>{
           {reply(200, "Content-Type: application/vnd.git-lfs+json\r\n", R"({"objects":[]})"), true},
           {reply(200, "Content-Type: application/json\r\n", R"({"objects":[]})"), true},
           {reply(401, "LFS-Authenticate: Basic realm=\"hub\"\r\nContent-Type: text/plain\r\n", "sign in"), true},
           {reply(404, "Content-Type: application/vnd.git-lfs+json; charset=utf-8\r\n", R"({"message":"no"})"), true},
           {reply(404, "Content-Type: text/html\r\n", "<html>not here</html>"), false},
           {reply(200, "Content-Type: text/html\r\n", "<html>a web page</html>"), false},
           {reply(200, "Content-Type: application/json\r\n", R"({"message":"hello"})"), false}}) {
    test::LoopbackServer server(answer);
    EXPECT_EQ(lfs_server_answers(server.url("/game.git/info/lfs")), speaks) << answer;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /game.git/info/lfs/objects/batch HTTP/1.1\r\n")) << requests[0];
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
  }
  // Nothing listening there at all.
  std::uint16_t port = 0;
  ::close(test::listen_loopback(port));
  EXPECT_FALSE(lfs_server_answers(fmt::format("http://127.0.0.1:{}/game.git/info/lfs", port)));
}

TEST(LfsServerAnswers, TheHubIsAskedOnceAndGitHubNever) {
  test::LoopbackServer server(
      fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.git-lfs+json\r\nContent-Length: 14\r\n\r\n{}",
                  R"({"objects":[]})"));
  const std::string address = server.url("/game");
  EXPECT_FALSE(remembered_lfs_answer(address));
  EXPECT_TRUE(hub_answers_lfs(address));
  EXPECT_TRUE(hub_answers_lfs(address + ".git"));
  EXPECT_EQ(remembered_lfs_answer(address), true);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(hub_answers_lfs("git@github.com:someone/game.git"));
}

}  // namespace
}  // namespace tamlix::collab
