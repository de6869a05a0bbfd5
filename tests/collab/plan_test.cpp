/*
 * Checks the project plan kept as JSON in the repository: its text, which copy a folder goes by,
 * and how changes to it reach the hub. commit_collab_record takes a callback that edits the plan
 * and puts the result on main as a commit; tests call it from Ann's and Bob's clones and read the
 * hub to see what landed. Races are made either with a before-push hook, which moves main at a
 * chosen moment, or with two threads that start together.
 */
#include "collab/plan.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "collab/hub_fixture.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using test_hub::git_out;

using test_hub::sample_plan;

// The writer's text has no final newline but the file does, so it is added here for exact
// comparisons.
std::string plan_file(const Plan& plan) { return write_collab_project_json(plan) + "\n"; }

// A hub whose main holds the plan, with Ann's and Bob's folders cloned from it.
class PlanHub : public ::testing::Test {
 protected:
  void SetUp() override {
    test_hub::make_hub_and_clone(tmp / "seed", hub, ann, {{std::string(PLAN_PATH), plan_file(sample_plan())}});
    git_out(tmp.path(), {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), bob.string()});
  }
  // The hooks capture a test's locals by reference, so one left installed could run in a later
  // test after those locals are gone.
  void TearDown() override { set_before_push({}); }
  GitContext as_ann() const { return {ann, Me{"ann@example.com", "Ann"}}; }
  GitContext as_bob() const { return {bob, Me{"bob@example.com", "Bob"}}; }
  std::optional<Plan> hub_plan() {
    auto plan = read_collab_plan(git_out(hub, {"show", fmt::format("main:{}", PLAN_PATH)}));
    if (!plan) return std::nullopt;
    return std::move(*plan);
  }
  test::IsolatedHome home;
  TempDir tmp;
  // Built from tmp, so these must stay declared after it: members are initialised in declaration
  // order.
  fs::path hub = tmp / "hubs/game.git", ann = tmp / "ann", bob = tmp / "bob";
  // Keeps the machine's system-wide git configuration from changing results.
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

// Unknown keys are dropped on reading, and missing fields are written out with defaults: an owner
// given only an email comes back with an empty name and zeros for invited and joined.
TEST(PlanRecord, TheFileFormat) {
  auto bare = read_collab_plan(R"({"v":1,"project":"G","main":"main","owner":{"email":"a@b.c"},"extra":true})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->sections.empty());
  EXPECT_TRUE(bare->members.empty());
  EXPECT_EQ(write_collab_project_json(*bare),
            "{\n  \"v\": 1,\n  \"project\": \"G\",\n  \"main\": \"main\",\n  \"owner\": {\n    \"email\": \"a@b.c\",\n"
            "    \"name\": \"\",\n    \"invited\": 0,\n    \"joined\": 0\n  },\n  \"sections\": [],\n  \"members\": []\n}");
  Plan plan = sample_plan();
  plan.sections.push_back({"lvl", "Levels", {"Content/Maps", "Ünïcode"}, "", ""});
  const std::string text = write_collab_project_json(plan);
  // An empty lead is left out of the text, so reading has to turn the missing key back into an
  // empty string for the comparison below to hold.
  EXPECT_EQ(text.find("\"lead\""), std::string::npos);
  EXPECT_NE(text.find("Ünïcode"), std::string::npos);
  auto back = read_collab_plan(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == plan);
  // These lack an owner, give v as a string, repeat v, or aren't JSON. The repeated v has the same
  // value twice, so a reader keeping just one of them would see nothing wrong with it.
  for (const char* bad : {R"({"v":1,"project":"G","main":"main"})", R"({"v":"1","project":"G","main":"m","owner":{"email":"a"}})",
                          R"({"v":1,"v":1,"project":"G","main":"m","owner":{"email":"a"}})", "not json"})
    EXPECT_FALSE(read_collab_plan(bad)) << bad;
}

TEST_F(PlanHub, TheHubsMainWinsThenHeadThenTheWorkingCopy) {
  EXPECT_EQ(load_plan({tmp / "seed-none", std::nullopt}), std::nullopt);
  ASSERT_TRUE(load_plan(as_ann()));
  EXPECT_EQ(load_plan(as_ann())->project, "My Game!");
  // Bob renames the project on the hub; Ann's HEAD still has the old plan.
  auto renamed = commit_collab_record(as_bob(), "main", "Tamlix: rename", [](Plan& p) {
    p.project = "Renamed";
    return Result<void>{};
  });
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(load_plan(as_ann())->project, "My Game!") << "nothing fetched yet";
  ASSERT_TRUE(fetch_hub(as_ann()));
  EXPECT_EQ(load_plan(as_ann())->project, "Renamed");
  EXPECT_EQ(git_out(ann, {"show", fmt::format("HEAD:{}", PLAN_PATH)}).find("Renamed"), std::string::npos);

  // A broken plan at HEAD and on the hub falls back to the working copy's file.
  const fs::path fresh = tmp / "fresh";
  fs::create_directories(fresh);
  // With no commits and no remote, the working file is the only place a plan can come from here.
  git_out(fresh, {"init", "--quiet", "-b", "main"});
  EXPECT_EQ(require_shared({fresh, std::nullopt}).error(), "this project isn't shared yet");
  write_file(fresh / PLAN_PATH, R"({"v":"one"})");
  EXPECT_EQ(load_plan({fresh, std::nullopt}), std::nullopt);
  write_file(fresh / PLAN_PATH, plan_file(sample_plan()));
  ASSERT_TRUE(require_shared({fresh, std::nullopt}));
}

TEST_F(PlanHub, AChangeIsOneCommitOnTheHubAndNoChangeIsNone) {
  const std::string before = git_out(hub, {"rev-parse", "main"});
  // The lead is empty already, so the callback succeeds but leaves the plan equal, and no commit
  // is made.
  auto same = commit_collab_record(as_ann(), "main", "Tamlix: nothing", [](Plan& p) {
    p.sections[0].lead = "";
    return Result<void>{};
  });
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(git_out(hub, {"rev-parse", "main"}), before);
  auto refused = commit_collab_record(as_ann(), "main", "m", [](Plan&) -> Result<void> { return fail("no thanks"); });
  EXPECT_EQ(refused.error(), "no thanks");
  auto lead = commit_collab_record(as_ann(), "main", "Tamlix: lead", [](Plan& p) {
    p.sections[0].lead = "ann@example.com";
    return Result<void>{};
  });
  ASSERT_TRUE(lead) << lead.error();
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s|%ae", "main"}), "Tamlix: lead|ann@example.com");
  EXPECT_EQ(hub_plan()->sections.at(0).lead, "ann@example.com");
  // Ann's working copy and branch are as they were; her copy of the hub's main moved.
  EXPECT_EQ(git_out(ann, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_out(ann, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(git_out(ann, {"rev-parse", "refs/remotes/tamlix-hub/main"}), git_out(hub, {"rev-parse", "main"}));
  EXPECT_EQ(test::read_all(ann / PLAN_PATH), plan_file(sample_plan()));
  // git_out drops the final newline, as the comparisons above show, so git is run directly to
  // prove that the file ends in exactly one.
  const std::string raw = [&] {
    core::Command c;
    c.program = "git";
    c.args = {"-C", hub.string(), "cat-file", "blob", fmt::format("main:{}", PLAN_PATH)};
    auto run = core::run_script_with_timeout(c, "git", 30);
    return run ? run->stdout : std::string();
  }();
  EXPECT_TRUE(raw.ends_with("}\n") && !raw.ends_with("\n\n")) << raw;
}

TEST_F(PlanHub, SomeoneElsePushingFirstIsRetriedOnTheirPlan) {
  int seen = 0;
  set_before_push([&](const GitContext& who, std::string_view, std::string_view) {
    // Bob's own push also reaches this hook but returns on the folder test before seen is counted.
    // Ann's first push makes seen 1 and lets Bob in; her second makes it 2 and passes.
    if (who.folder != ann || seen++ > 0) return;
    auto bobs = commit_collab_record(as_bob(), "main", "Tamlix: bob joined", [](Plan& p) {
      p.members.push_back(Member{"bob@example.com", "Bob", 0, 5});
      return Result<void>{};
    });
    ASSERT_TRUE(bobs) << bobs.error();
  });
  // On the retry the callback runs again on the plan Bob pushed, so it must work only from the
  // plan it is given. That is why Bob's member comes first and Ann's appears once.
  auto anns = commit_collab_record(as_ann(), "main", "Tamlix: ann joined", [](Plan& p) {
    p.members.push_back(Member{"ann@example.com", "Ann", 0, 6});
    return Result<void>{};
  });
  ASSERT_TRUE(anns) << anns.error();
  EXPECT_EQ(seen, 2) << "Ann's first push was refused and tried again";
  ASSERT_EQ(hub_plan()->members.size(), 2u);
  EXPECT_EQ(hub_plan()->members[0].email, "bob@example.com");
  EXPECT_EQ(hub_plan()->members[1].email, "ann@example.com");
  EXPECT_EQ(git_out(hub, {"log", "--format=%s", "-2", "main"}), "Tamlix: ann joined\nTamlix: bob joined");
}

TEST_F(PlanHub, TwelveRefusalsGiveUpAndLeaveTheOthersPlan) {
  int n = 0;
  // Bob pushes with plain git, which doesn't go through the hook, and since Ann never lands his
  // pushes stay fast-forward. n counts Ann's attempts: at 12 she gives up with nothing of hers on
  // main.
  set_before_push([&](const GitContext& who, std::string_view, std::string_view) {
    if (who.folder != ann) return;
    // Bob moves main before every one of Ann's pushes.
    write_file(bob / fmt::format("bob{}.txt", n), "b");
    git_out(bob, {"add", "-A"});
    git_out(bob, {"commit", "--quiet", "-m", fmt::format("bob {}", n++)});
    git_out(bob, {"push", "--quiet", "tamlix-hub", "HEAD:main"});
  });
  auto anns = commit_collab_record(as_ann(), "main", "Tamlix: ann", [](Plan& p) {
    p.project = "Ann's";
    return Result<void>{};
  });
  ASSERT_FALSE(anns);
  EXPECT_EQ(anns.error(), "main kept changing under us; try again");
  EXPECT_EQ(n, 12);
  EXPECT_EQ(hub_plan()->project, "My Game!");
}

TEST_F(PlanHub, TwoPeopleAtOnceBothLand) {
  std::atomic<int> ready = 0;
  auto add = [&](GitContext ctx, std::string email) {
    // Each thread waits until both have arrived, so the two changes start as close together as
    // possible. Either may land first, which is why only the number of members is checked.
    ++ready;
    while (ready < 2) std::this_thread::yield();
    return commit_collab_record(ctx, "main", "Tamlix: " + email, [email](Plan& p) {
      p.members.push_back(Member{email, "", 0, 1});
      return Result<void>{};
    });
  };
  Result<Plan> a = fail("not run"), b = fail("not run");
  std::thread ta([&] { a = add(as_ann(), "ann@example.com"); });
  std::thread tb([&] { b = add(as_bob(), "bob@example.com"); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(hub_plan()->members.size(), 2u);
}

TEST_F(PlanHub, AnUnreadablePlanOnTheHubIsRefusedNotReplaced) {
  // load_plan may fall back to another copy, but a change has to start from what main holds now.
  write_file(bob / PLAN_PATH, "{ broken");
  git_out(bob, {"commit", "--quiet", "-am", "break it"});
  git_out(bob, {"push", "--quiet", "tamlix-hub", "HEAD:main"});
  const std::string broken = git_out(hub, {"rev-parse", "main"});
  // Ann's working copy still has a good plan: it must not be put in place of the hub's.
  auto anns = commit_collab_record(as_ann(), "main", "Tamlix: ann", [](Plan& p) {
    p.members.push_back(Member{"ann@example.com", "", 0, 1});
    return Result<void>{};
  });
  ASSERT_FALSE(anns);
  EXPECT_TRUE(anns.error().starts_with("the hub's plan (.tamlix/collab.json on main) can't be read")) << anns.error();
  EXPECT_EQ(git_out(hub, {"rev-parse", "main"}), broken);
}

}  // namespace
}  // namespace tamlix::collab
