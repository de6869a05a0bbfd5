/*
 * Tests how the guards recognise running copies of the app and read facts about processes, small
 * files and the environment. The first tests feed plain strings to the path, command line and
 * process id rules. The later ones start real processes from copies of the shell, named as each
 * case needs, and look for them in the live process list. A probe keeps its first answer, so the
 * order in which children start and the probe is asked matters there.
 */
#include "guards/app_identity.hpp"
#include "guards/judge_context.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "guards/backstage.hpp"
#include "guards/focus_probe.hpp"
#include "guards/live_judge.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
namespace fs = std::filesystem;

namespace {

bool has(const std::vector<Pid>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), static_cast<Pid>(pid)) != pids.end();
}

using Waiting = tamlix::test::WaitingChild;

// The rules look at the executable's path, so a real shell is copied under the wanted name;
// starting /bin/sh itself would show the system's path instead.
fs::path shell_copy(const fs::path& folder, const std::string& name) {
  const fs::path to = folder / name;
  fs::copy_file("/bin/sh", to);
  fs::permissions(to, fs::perms::owner_all);
  return to;
}

}  // namespace

TEST(AppIdentity, ThisProgramsExecutable) {
  // Only the last component counts, after a slash or a backslash and in either case: a folder
  // called tamlix doesn't make the helper in it ours.
  struct Case {
    const char* path;
    bool ours;
  };
  const Case cases[] = {
      {"/usr/local/bin/tamlix", true},
      {"/home/o/src/tamlix/build/release/tamlix", true},
      {"Tamlix-test", true},
      {"TAMLIX", true},
      {"C:\\Programs\\Tamlix.exe", true},
      {"/usr/bin/tamli", false},
      {"/opt/tamlix/bin/helper", false},
      {"/opt/Tamlix.app/Contents/MacOS/helper", false},  // no app bundles here
      {"/usr/share/tamlix/resources/helper", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_binary_path(c.path), c.ours) << c.path;
}

TEST(AppIdentity, WindowlessModesInTheSecondToFourthWord) {
  // The program is the first word. In "tamlix a b --guard-hook" the switch is the fourth word and
  // counts; one more word before it makes it the fifth, and the copy is taken for one with a
  // window. The switch must be the whole word.
  struct Case {
    const char* line;
    bool windowless;
  };
  const Case cases[] = {
      {"/usr/bin/tamlix --brain-adapter agy-hook", true},
      {"tamlix a b --guard-hook", true},
      {"tamlix a b c --guard-hook", false},
      {"tamlix  --secret-hook", true},
      {"tamlix --phone-link", true},
      {"/opt/tamlix --sandbox --data /d -- viviro", true},
      {"tamlix --guard-hook-x", false},
      {"tamlix", false},
      {"--guard-hook", false},
      {"tamlix --route #/tasks", false},
  };
  for (const Case& c : cases) EXPECT_EQ(runs_windowless_mode(c.line), c.windowless) << c.line;
  EXPECT_EQ(windowless_mode_switches.size(), 11u);
}

TEST(AppIdentity, ProcessIds) {
  // One leading plus is accepted, then digits only. The largest id is 4294967295, the top of 32
  // bits; one more gives nothing instead of wrapping round to 0.
  struct Case {
    const char* word;
    std::optional<Pid> pid;
  };
  const Case cases[] = {
      {"123", 123},   {"+7", 7},          {"0", 0},           {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},       {"+", std::nullopt}, {"-", std::nullopt}, {"-5", std::nullopt},
      {" 5", std::nullopt},               {"5x", std::nullopt}, {"", std::nullopt}, {"++5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pid(c.word), c.pid) << c.word;
}

TEST(AppIdentity, HomeComesFromHomeOnly) {
  // Set throughout the test, to show that this variable is not used in place of HOME.
  ScopedEnv profile("USERPROFILE", "/profile/o");
  {
    ScopedEnv home("HOME", "/home/o");
    EXPECT_EQ(home_from_env(), "/home/o");
  }
  // An empty HOME and an unset one must both count as having no home.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    EXPECT_FALSE(home_from_env());
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    EXPECT_FALSE(backstage_caches_dir().string().starts_with("/profile"));
  }
}

TEST(AppIdentity, OtherCopiesAreTheOwnersWindowCopiesOnly) {
  TempDir tmp;
  const fs::path app = shell_copy(tmp.path(), "tamlix");
  const fs::path other = shell_copy(tmp.path(), "helper");
  const std::vector<std::string> env{"PATH=/usr/bin:/bin"};

  // With -s the shell reads its commands from standard input, so it can wait there while carrying
  // whatever arguments a case needs.
  Waiting window(app, {"-s"}, env);
  // The shell takes what follows "--" as its own arguments, not as options.
  Waiting late_switch(app, {"-s", "--", "a", "--guard-hook"}, env);
  // The words are the path, -s, -- and --guard-hook: the switch is fourth and this copy is left
  // out. In late_switch it is fifth, so that one is listed.
  Waiting hook(app, {"-s", "--", "--guard-hook"}, env);
  Waiting adapter(app, {"-s", "--", "--brain-adapter"}, env);
  // A valid instance name marks a copy that is not the owner's. The reserved name "app", an empty
  // name, one starting with a digit and one of 33 letters don't count as such, so those copies are
  // still listed.
  Waiting test_copy(app, {"-s"}, {"PATH=/usr/bin:/bin", "TAMLIX_INSTANCE=test-1"});
  Waiting reserved(app, {"-s"}, {"TAMLIX_INSTANCE=app"});
  Waiting empty_name(app, {"-s"}, {"TAMLIX_INSTANCE="});
  Waiting digit_first(app, {"-s"}, {"TAMLIX_INSTANCE=1abc"});
  Waiting too_long(app, {"-s"}, {"TAMLIX_INSTANCE=" + std::string(33, 'a')});
  Waiting not_ours(other, {"-s"}, env);

  const std::vector<Pid> copies = other_app_copies();
  EXPECT_TRUE(has(copies, window.pid()));
  EXPECT_TRUE(has(copies, late_switch.pid()));
  EXPECT_FALSE(has(copies, hook.pid()));
  EXPECT_FALSE(has(copies, adapter.pid()));
  EXPECT_FALSE(has(copies, test_copy.pid()));
  EXPECT_TRUE(has(copies, reserved.pid()));
  EXPECT_TRUE(has(copies, empty_name.pid()));
  EXPECT_TRUE(has(copies, digit_first.pid()));
  EXPECT_TRUE(has(copies, too_long.pid()));
  EXPECT_FALSE(has(copies, not_ours.pid()));
  EXPECT_FALSE(has(copies, ::getpid()));
  EXPECT_TRUE(std::is_sorted(copies.begin(), copies.end()));

  auto facts = process_facts(static_cast<Pid>(late_switch.pid()));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->exe, app.string());
  EXPECT_EQ(facts->command_line, app.string() + " -s -- a --guard-hook");

  // The probe fills its list once and keeps it for the call.
  LiveProbe probe = live_probe();
  // This first call must come before the later child starts; only then does its absence from the
  // second answer show that the list was kept.
  const auto first = probe.other_copies();
  EXPECT_TRUE(has(first, window.pid()));
  {
    Waiting later(app, {"-s"}, env);
    EXPECT_FALSE(has(probe.other_copies(), later.pid()));
    EXPECT_TRUE(has(live_probe().other_copies(), later.pid()));
  }
}

TEST(AppIdentity, TheProcessTable) {
  TempDir tmp;
  const fs::path helper = shell_copy(tmp.path(), "helper");
  // The process id in the marker keeps children of another test run from being mistaken for this
  // one.
  const std::string marker = "marker-" + std::to_string(::getpid());
  Waiting child(helper, {"-s", marker}, {});
  const auto table = running_processes();
  auto it = std::find_if(table.begin(), table.end(), [&](const ProcessInfo& p) { return p.pid == Pid(child.pid()); });
  ASSERT_NE(it, table.end());
  EXPECT_NE(it->command_line.find(marker), std::string::npos);
  EXPECT_EQ(it->name, "helper");
  EXPECT_EQ(it->uid, ::getuid());
  EXPECT_EQ(it->ppid, Pid(::getpid()));
  EXPECT_GT(it->started, 0u);
  // This process is never among them.
  EXPECT_TRUE(std::none_of(table.begin(), table.end(), [](const ProcessInfo& p) { return p.pid == Pid(::getpid()); }));
  // The live probe reads the table once for the call.
  LiveProbe probe = live_probe();
  const auto first = probe.processes();
  Waiting later(helper, {"-s", marker + "-later"}, {});
  const auto second = probe.processes();
  EXPECT_EQ(first.size(), second.size());
}

TEST(AppIdentity, SmallFiles) {
  TempDir tmp;
  // The limit is 1 MiB and includes its last byte: 1048576 bytes are read, 1048577 are refused.
  tamlix::test::write_all(tmp / "exact", std::string(1024 * 1024, 'a'));
  tamlix::test::write_all(tmp / "over", std::string(1024 * 1024 + 1, 'a'));
  // The literal is split because "\xffb" would be read as one longer hex escape.
  tamlix::test::write_all(tmp / "bytes", "a\xff" "b");
  EXPECT_EQ(read_small_file(tmp / "exact").value_or("").size(), 1024u * 1024u);
  EXPECT_FALSE(read_small_file(tmp / "over"));
  EXPECT_FALSE(read_small_file(tmp / "missing"));
  EXPECT_FALSE(read_small_file(tmp.path()));
  // The byte that isn't valid UTF-8 becomes the replacement character, three bytes long, and the
  // rest of the text is kept.
  EXPECT_EQ(read_small_file(tmp / "bytes"), "a\xEF\xBF\xBD" "b");
  // A plain blocking open of a pipe without a writer would wait for one, so a reader that didn't
  // refuse it could hang the test.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_small_file(tmp / "fifo"));
}

TEST(AppIdentity, EnvironmentVariables) {
  ScopedEnv set("TAMLIX_PROBE_TEST", "v");
  // Unlike a file's bytes, a variable that isn't valid UTF-8 is not repaired but reported as
  // missing.
  ScopedEnv bad("TAMLIX_PROBE_BAD", "\xff");
  ScopedEnv unset("TAMLIX_PROBE_UNSET", std::nullopt);
  ScopedEnv empty("TAMLIX_PROBE_EMPTY", "");
  EXPECT_EQ(env_var_text("TAMLIX_PROBE_TEST"), "v");
  EXPECT_FALSE(env_var_text("TAMLIX_PROBE_BAD"));
  EXPECT_FALSE(env_var_text("TAMLIX_PROBE_UNSET"));
  EXPECT_EQ(env_var_text("TAMLIX_PROBE_EMPTY"), "");
}
