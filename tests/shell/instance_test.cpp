// A second launch hands its arguments and working folder to the running copy.
#include "shell/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::shell;
using namespace tamlix::test;
namespace fs = std::filesystem;

// The owner's copy holding the primary role in a temporary runtime folder,
// with its server keeping the first launch it hears.
class RunningCopy : public testing::Test {
 protected:
  void SetUp() override {
    auto got = claim_instance("com.tamlix.app");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->role, InstanceRole::primary);
    claim = *got;
    ASSERT_TRUE(start_instance_server([this](ForwardedLaunch l) { received.set_value(std::move(l)); }));
  }
  void TearDown() override { release_instance(); }

  // The launch the server heard, waiting up to ten seconds for it.
  std::optional<ForwardedLaunch> heard() {
    auto future = received.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  TempDir tmp;
  Env env = clean_env(tmp.path());
  ScopedEnv runtime{"XDG_RUNTIME_DIR", env["XDG_RUNTIME_DIR"]};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  InstanceClaim claim;
  std::promise<ForwardedLaunch> received;
};

TEST_F(RunningCopy, SecondLaunchReachesTheRunningCopy) {
  struct stat st {};
  ASSERT_EQ(::stat(claim.socket_path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path cwd = tmp / "somewhere";
  fs::create_directories(cwd);
  const ChildResult r = run_tamlix({"--route", "#/tasks", "dovrin://summon"}, env, "", cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  auto launch = heard();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, (std::vector<std::string>{"--route", "#/tasks", "dovrin://summon"}));
  EXPECT_EQ(fs::canonical(launch->cwd), fs::canonical(cwd));

  release_instance();
  // Once the role is given up, the next claim takes it afresh.
  auto again = claim_instance("com.tamlix.app");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->role, InstanceRole::primary);
}

TEST(Instance, ANamedTestCopyHasARoleOfItsOwn) {
  TempDir tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().string());
  auto dir = instance_dir();
  ASSERT_TRUE(dir) << dir.error();
  // Another process holds the owner's copy's lock.
  const int owner = ::open((*dir / "com.tamlix.app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(owner, LOCK_EX), 0);
  auto copy = claim_instance("com.tamlix.other");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->role, InstanceRole::primary);
  EXPECT_EQ(copy->socket_path.filename(), "com.tamlix.other.sock");
  release_instance();
  auto owners = claim_instance("com.tamlix.app");
  ASSERT_TRUE(owners);
  EXPECT_EQ(owners->role, InstanceRole::secondary);
  ::close(owner);
}

TEST(Instance, AFolderOthersMayEnterIsRefused) {
  TempDir tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().string());
  fs::create_directories(tmp / "tamlix");
  fs::permissions(tmp / "tamlix", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto claim = claim_instance("com.tamlix.app");
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("is open to other users"), std::string::npos);
}

TEST(Instance, ForwardedLaunchFailsWithoutARunningCopy) {
  TempDir tmp;
  const InstanceClaim nobody{InstanceRole::secondary, tmp / "none.sock"};
  auto sent = forward_to_primary(nobody, {{"a"}, "/"});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("could not reach it"), std::string::npos);
}

TEST_F(RunningCopy, AClientThatTricklesCannotHoldTheNextLaunch) {
  // A client that sends a byte now and then and never finishes its message.
  int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, claim.socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int i = 0; i < 60 && !stop; ++i) {
      (void)::send(slow, "{", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  const auto started = std::chrono::steady_clock::now();
  const ChildResult r = run_tamlix({"--route", "#/tasks"}, env, "", tmp.path());
  const auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  trickle.join();
  ::close(slow);
  EXPECT_EQ(r.status, 0) << r.err;
  // The trickling client had its five seconds, not the fifteen it asked for.
  EXPECT_LT(took, std::chrono::seconds(10));
  auto launch = heard();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, (std::vector<std::string>{"--route", "#/tasks"}));
}
