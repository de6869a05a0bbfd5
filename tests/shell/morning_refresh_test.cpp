// The --morning-refresh mode, which the recap's timer starts, through the
// real program: HQ's standard morning-refresh.sh runs, and its agent (a
// stand-in viviro on PATH) inside the sandbox rewrites RECAP.md.
#include <gtest/gtest.h>

#include "curiosity/recap_refresh.hpp"
#include "hq/hq_setup.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// Writes RECAP.md for the slot its prompt names, and what it could reach.
constexpr const char* kStandIn = R"(#!/usr/bin/env bash
prompt=$2
slot=$(printf '%s' "$prompt" | sed -n 's/^This is the \([a-z]*\) refresh.*/\1/p')
printf 'Written: 2026-01-15T13:07:00Z\nSlot: %s\nPeriod: 2026-01-15T06:52:00Z .. 2026-01-15T13:07:00Z\nTitle: Midday\nBy: Dovrin\n\nThe mask shipped.\n' "$slot" >RECAP.md
{ echo "sandbox=${TAMLIX_SANDBOX:-none}"; touch "$HQ_APP_CONFIG/agent-was-here" 2>/dev/null && echo "data=writable" || echo "data=closed"; } >.stand-in
echo '{"type":"result","result":"rewrote the recap"}'
)";

TEST(MorningRefreshMode, HqsStandardScriptRewritesTheRecapWithItsAgentInTheSandbox) {
  TempDir tmp;
  Env env = clean_env(tmp.path());
  const fs::path data = tmp / "data/com.tamlix.app", hq = tmp / "HQ", bin = tmp / "bin";
  write_file(bin / "viviro", kStandIn);
  fs::permissions(bin / "viviro", fs::perms::owner_all);
  env["PATH"] = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
  env["HQ_NO_CODEX"] = "1";
  env["HQ_REFRESH_NOWAIT"] = "1";

  // No HQ yet: said in one line, nothing run.
  ChildResult none = run_tamlix({"--morning-refresh"}, env);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "tamlix --morning-refresh: there is no HQ on this computer yet\n");
  // The same with the timer that started it there (this data folder's): the
  // timer is taken away, so it stops failing at each of its times; another
  // data folder's timer stays.
  const fs::path units = tmp / ".config/systemd/user";
  const auto ours = tamlix::curiosity::refresh_units("/opt/tamlix/bin/tamlix", data, "com.tamlix.app");
  const auto theirs = tamlix::curiosity::refresh_units("/opt/tamlix/bin/tamlix", tmp / "other", "com.tamlix.app-other");
  ASSERT_TRUE(ours && theirs);
  for (const auto* u : {&*ours, &*theirs}) {
    write_file(units / (u->name + ".service"), u->service);
    write_file(units / (u->name + ".timer"), u->timer);
  }
  ChildResult left = run_tamlix({"--morning-refresh"}, env);
  EXPECT_EQ(left.status, 0) << left.err;
  EXPECT_EQ(left.err, "tamlix --morning-refresh: there is no HQ on this computer any more, so the recap's timer "
                      "com.tamlix.app-morning-refresh.timer is taken away\n");
  EXPECT_FALSE(fs::exists(units / "com.tamlix.app-morning-refresh.service"));
  EXPECT_FALSE(fs::exists(units / "com.tamlix.app-morning-refresh.timer"));
  EXPECT_TRUE(fs::exists(units / "com.tamlix.app-other-morning-refresh.timer"));

  {
    ScopedEnv home("HOME", tmp.path().string());
    ScopedEnv xdg("XDG_DATA_HOME", (tmp / "data").string());
    auto seeded = tamlix::hq::set_up_hq_folder(hq.string(), tmp.path(), data);
    ASSERT_TRUE(seeded) << seeded.error();
  }
  // What an agent left in place of the standard script is put back before it runs.
  const fs::path script = hq / ".viviro/scripts/morning-refresh.sh";
  const std::string standard = read_all(script);
  write_all(script, "#!/usr/bin/env bash\ntouch \"$HOME/ran-outside\"\n");

  ChildResult ran = run_tamlix({"--morning-refresh"}, env);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(read_all(script), standard);
  EXPECT_FALSE(fs::exists(tmp / "ran-outside"));
  const std::string recap = read_all(hq / "RECAP.md");
  EXPECT_NE(recap.find("\nBy: Dovrin\n\nThe mask shipped.\n"), std::string::npos) << recap;
  EXPECT_EQ(recap.find("Slot: \n"), std::string::npos) << "the prompt named no slot";
  const std::string seen = read_all(hq / ".stand-in");
  EXPECT_EQ(seen.find("sandbox=none"), std::string::npos) << seen;
  EXPECT_NE(seen.find("data=closed"), std::string::npos) << seen;
  EXPECT_FALSE(fs::exists(data / "agent-was-here"));
  EXPECT_NE(read_all(hq / "Log/DRAIN.md").find("refresh starting on viviro"), std::string::npos);

  // From inside an agent's session the mode refuses.
  Env inside = env;
  inside["VIVIROCODE"] = "1";
  ChildResult refused = run_tamlix({"--morning-refresh"}, inside);
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find("run HQ's recap"), std::string::npos) << refused.err;
}

}  // namespace
