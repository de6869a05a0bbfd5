/*
 * Exercises the code that turns a list of protected paths into deny rules, quoted hook commands
 * and an on-disk guard script for several agent programs. The text builders are first checked
 * against literal strings. The tests that write files then compare what lands in a temporary home
 * with the output of those same builders, so a wrong builder shows up in the literal checks. Inode
 * numbers tell whether a file was replaced or left alone. The recorded places are shared by the
 * whole process, so the fixture forgets them before and after each of its tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "guards/brain_deny.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::mode_of;
using tamlix::test::read_all;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Lets a test see a rewrite even when the text is the same. A file replaced through a temporary
// sibling gets a new number, because the old file still exists when the sibling is made. Uses
// lstat so that a link reports itself, not its target. If lstat fails the test is marked failed
// and the zeroed struct gives 0.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Cuts at each line feed and leaves it out, so "a\nb\n" gives "a" and "b". Text after the last
// line feed is not returned but fails the expectation below. Empty text gives no lines and passes.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "ends with a line feed";
  return out;
}

// Counts direct children, dot files included, so a leftover temporary file raises the number
// whatever its name. A missing folder throws, which fails the test.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// A home folder with the owner's data folder and an HQ named in the settings.
class OwnersHome : public ::testing::Test {
 protected:
  // Has to stay the first member: the paths below are built from it in declaration order, and it
  // is destroyed after them.
  TempDir tmp;
  // The data folder below is the default place under the home. A value inherited from the
  // surrounding environment could name a different one.
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  fs::path home = tmp.path();
  fs::path data = home / ".local/share/com.tamlix.app";
  fs::path hq = home / "Tamlix";
  fs::path protect = data / "protect";

  void SetUp() override {
    // The HQ path is pasted into the JSON without escaping, so the temporary folder's path must
    // hold no quote or backslash.
    write_file(data / "settings.json",
               R"({"hq_root":")" + hq.string() + R"(","tamlix_root":"","theme":"system"})");
    // Another test in the same process may have recorded its own places, and those would point at
    // a folder that is gone.
    forget_secret_guard_places();
  }
  void TearDown() override { forget_secret_guard_places(); }
  // The argument is pasted in as raw JSON and must be a complete value, such as an object with its
  // braces.
  void hq_grants(const std::string& permissions) {
    write_file(hq / ".viviro/settings.json", R"({"model":"x","permissions":)" + permissions + "}");
  }
};

}  // namespace

TEST(BrainDeny, RulePaths) {
  // An absolute path gains a second leading slash. A drive letter becomes a lower-case first
  // folder and backslashes turn into slashes. A relative path gets a single slash.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/x/.local/share/com.tamlix.app", "//home/x/.local/share/com.tamlix.app"},
      {"C:\\Users\\x", "//c/Users/x"},
      {"d:/data", "//d/data"},
      {"relative/x", "/relative/x"},
  };
  for (const auto& [path, rule] : cases) EXPECT_EQ(rule_path(path), rule) << path;
}

TEST(BrainDeny, DenyRulesNameEveryProtectedItemAndFragment) {
  const fs::path data = "/h/.local/share/com.tamlix.app";
  const auto rules = protected_deny_rules(data, "/h");
  const auto files = policy_protected_files(data, "/h");
  // Each file gives a Read and an Edit rule, the auth pattern adds 2, the two patterns under runs
  // add 4, and each fragment adds one Bash rule. With 10 files that is 20 + 2 + 4 plus the
  // fragments. It is an ASSERT because the fixed indexes below would otherwise read past the end.
  ASSERT_EQ(rules.size(), files.size() * 2 + 2 + 4 + PROTECTED_FRAGMENTS.size());
  EXPECT_EQ(rules[0], "Read(//h/.local/share/com.tamlix.app/phone.json)");
  EXPECT_EQ(rules[1], "Edit(//h/.local/share/com.tamlix.app/phone.json)");
  EXPECT_EQ(rules[2], "Read(//h/.local/share/com.tamlix.app/phone/**)");
  EXPECT_EQ(rules[3], "Edit(//h/.local/share/com.tamlix.app/phone/**)");
  const std::size_t after_files = files.size() * 2;
  EXPECT_EQ(rules[after_files], "Read(//h/.local/share/com.tamlix.app/submit/auth-*)");
  EXPECT_EQ(rules[after_files + 1], "Edit(//h/.local/share/com.tamlix.app/submit/auth-*)");
  EXPECT_EQ(rules[after_files + 2], "Read(//h/.local/share/com.tamlix.app/runs/**/browser-mcp.json)");
  EXPECT_EQ(rules[after_files + 3], "Edit(//h/.local/share/com.tamlix.app/runs/**/browser-mcp.json)");
  EXPECT_EQ(rules[after_files + 4], "Read(//h/.local/share/com.tamlix.app/runs/**/handoff.ticket)");
  EXPECT_EQ(rules[after_files + 5], "Edit(//h/.local/share/com.tamlix.app/runs/**/handoff.ticket)");
  // Bash rules match on command text, not on a resolved path. The leading star lets the fragment
  // match whatever the command writes in front of it.
  EXPECT_EQ(rules[after_files + 6], "Bash(*com.tamlix.app/phone.json*)");
  EXPECT_EQ(rules.back(), "Bash(*handoff.ticket*)");
  // Protected items also lie directly under the home, which is why both folders are passed in.
  EXPECT_NE(std::find(rules.begin(), rules.end(), "Read(//h/.tessmoor/**)"), rules.end());
}

TEST(BrainDeny, QuotingAndCodexEntries) {
  // The input ends in a real line feed, and the expected raw string holds a backslash and an n in
  // its place.
  EXPECT_EQ(toml_quote("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(toml_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // The byte FF cannot occur in UTF-8. The whole text is then given up for an empty string, with
  // no part of it kept.
  EXPECT_EQ(toml_quote("bad \xFF byte"), "\"\"");

  const auto items = protected_items("/d", "/h");
  const auto lines = codex_deny_entries(items);
  // One line per item here, where the rules above need a Read and Edit pair. The three glob
  // patterns come last, so they are looked up from the end.
  ASSERT_EQ(lines.size(), items.size());
  EXPECT_EQ(lines[0], R"("/d/phone.json" = "none")");
  EXPECT_EQ(lines[1], R"("/d/phone" = "none")");
  EXPECT_EQ(lines[lines.size() - 3], R"("/d/submit/auth-*" = "none")");
  EXPECT_EQ(lines[lines.size() - 2], R"("/d/runs/**/browser-mcp.json" = "none")");
  EXPECT_EQ(lines.back(), R"("/d/runs/**/handoff.ticket" = "none")");
}

TEST(BrainDeny, HookCommandsQuoteWhatAShellWouldRead) {
  struct Case {
    std::string exe;
    std::string shell;
  };
  // Inside single quotes a shell expands nothing, so only a single quote needs care: it closes the
  // string, adds an escaped quote and opens a new one. A path without special characters stays
  // bare.
  const Case cases[] = {
      {"/opt/tamlix/tamlix", "/opt/tamlix/tamlix --secret-hook"},
      {"/opt/my apps/tamlix", "'/opt/my apps/tamlix' --secret-hook"},
      {"/opt/o'neil/tamlix", "'/opt/o'\\''neil/tamlix' --secret-hook"},
      // Not only spaces: anything a shell would act on is quoted.
      {"/opt/x;rm -rf ~/tamlix", "'/opt/x;rm -rf ~/tamlix' --secret-hook"},
      {"/opt/$HOME/tamlix", "'/opt/$HOME/tamlix' --secret-hook"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secret_hook_shell_command(c.exe), c.shell) << c.exe;
    // Two layers of quoting, in this order: first for the shell, then for TOML. The backslash that
    // the o'neil case gets from the shell layer is therefore doubled by toml_quote.
    EXPECT_EQ(codex_hook_args(c.exe), "hooks.PreToolUse=[{matcher=\"*\", hooks=[{type=\"command\", command=" +
                                          toml_quote(c.shell) + ", timeout=150}]}]");
  }
}

TEST(BrainDeny, CodexVersions) {
  // The change comes between 0.153 and 0.154, and any of the 1.x kind passes. Parts compare as
  // numbers: 99 is below 154, although as text it would sort above it. A major number without a
  // minor one, as in "codex 2" or "0.", is not accepted.
  const std::pair<const char*, bool> cases[] = {
      {"codex-cli 0.154.0\n", true}, {"codex-cli 0.153.2", false}, {"1.0.0", true},     {"codex 0.160-beta.1", true},
      {"no digits here", false},     {"codex 2", false},           {"0.99.1", false},   {"codex-cli 0.", false},
  };
  for (const auto& [out, takes] : cases) EXPECT_EQ(version_takes_profiles(out), takes) << out;

  TempDir tmp;
  // Builds a small shell script that stands in for the program. The execute permission is needed
  // because cli_takes_profiles runs it.
  auto fake = [&](const std::string& name, const std::string& body) {
    const fs::path p = tmp / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  };
  EXPECT_TRUE(cli_takes_profiles(fake("new", "echo 'codex-cli 0.154.0'"), "/usr/bin:/bin"));
  EXPECT_FALSE(cli_takes_profiles(fake("old", "echo 'codex-cli 0.153.9'"), "/usr/bin:/bin"));
  // A program that ends well but prints no version counts as too old, and so does one that cannot
  // be started.
  EXPECT_FALSE(cli_takes_profiles(fake("quiet", "exit 0"), "/usr/bin:/bin"));
  EXPECT_FALSE(cli_takes_profiles(tmp / "missing", "/usr/bin:/bin"));
  // The PATH given is the one the program runs with.
  EXPECT_TRUE(cli_takes_profiles(fake("path", "[ \"$PATH\" = /x:/usr/bin:/bin ] && echo 1.2.3"), "/x:/usr/bin:/bin"));
}

TEST(BrainDeny, WritesThroughATemporarySibling) {
  TempDir tmp;
  // A bare name has an empty parent path, so there is no folder named in which to put the sibling.
  EXPECT_FALSE(write_file_via_temp("no-folder", "x", 0600));
  const fs::path file = tmp / "deep/er/file.txt";
  // The missing folders deep and er are made on the way, and the finished file carries the mode
  // passed in.
  ASSERT_TRUE(write_file_via_temp(file, "one", 0640));
  EXPECT_EQ(read_all(file), "one");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(entries_in(file.parent_path()), 1u) << "no temporary file left";

  // A link at the path is replaced, never written through.
  write_file(tmp / "target.txt", "keep");
  fs::create_symlink(tmp / "target.txt", tmp / "link.txt");
  ASSERT_TRUE(write_file_via_temp(tmp / "link.txt", "new", 0600));
  EXPECT_EQ(read_all(tmp / "target.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(tmp / "link.txt"));
  EXPECT_EQ(read_all(tmp / "link.txt"), "new");

  // A folder it cannot write in: false, and the old file stays.
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  // Root can write whatever the permission bits say, so the refusal is checked only where the
  // folder really is closed.
  if (::access(file.parent_path().c_str(), W_OK) != 0) {
    EXPECT_FALSE(write_file_via_temp(file, "two", 0600));
    EXPECT_EQ(read_all(file), "one");
  }
  // Files cannot be deleted from a folder without write permission, so this has to be restored
  // before the temporary folder is cleared away.
  fs::permissions(file.parent_path(), fs::perms::owner_all);
}

TEST_F(OwnersHome, DenyConfigurationFiles) {
  // The j delimiter is needed because the text itself contains a closing bracket followed by a
  // quote, which would end a plain raw string early.
  hq_grants(R"j({"allow":["Bash(ls)"],"additionalDirectories":[]})j");
  // The space in the path makes quoting necessary in the hook commands.
  const fs::path exe = "/opt/tam lix/tamlix";
  ASSERT_TRUE(write_brain_deny_config(data, home, exe));

  EXPECT_EQ(mode_of(protect), 0700u);
  for (const char* name : {"viviro-settings.json", "codex-deny.txt", "codex-hook.txt"})
    EXPECT_EQ(mode_of(protect / name), 0600u) << name;

  const std::string settings_text = read_all(protect / "viviro-settings.json");
  ASSERT_TRUE(settings_text.ends_with("}\n"));
  EXPECT_NE(settings_text.find("\n  \"permissions\": {\n    \"deny\": [\n"), std::string::npos) << "two-space indent";
  const Json settings = Json::parse(settings_text);
  // Json is the ordered kind, so begin() is the first key as written in the file and not the first
  // in the alphabet.
  EXPECT_EQ(settings.begin().key(), "permissions");
  const Json& perms = settings.at("permissions");
  EXPECT_EQ(perms.at("deny").get<std::vector<std::string>>(), protected_deny_rules(data, home));
  EXPECT_EQ(perms.at("allow"), Json::array({"Bash(ls)"}));
  EXPECT_FALSE(perms.contains("additionalDirectories")) << "an empty list adds no key";
  // This hook differs from the one in codex-hook.txt: the program stands in double quotes, the
  // matcher lists tools by name, and the timeout is 30 where the other has 150.
  const Json expected_hooks = Json::parse(R"({"PreToolUse":[{"matcher":"Bash|Edit|Write|MultiEdit|NotebookEdit",
      "hooks":[{"type":"command","command":"\"/opt/tam lix/tamlix\" --secret-hook","timeout":30}]}]})");
  EXPECT_EQ(settings.at("hooks"), expected_hooks);

  const auto deny_lines = lines_of(read_all(protect / "codex-deny.txt"));
  // The extra line is the first one, which gives read access to the data folder as a whole. The
  // "none" lines after it take single items out again.
  ASSERT_EQ(deny_lines.size(), 1 + protected_items(data, home).size());
  EXPECT_EQ(deny_lines[0], "\"" + data.string() + "\" = \"read\"");
  EXPECT_EQ(deny_lines[1], "\"" + (data / "phone.json").string() + "\" = \"none\"");
  EXPECT_EQ(read_all(protect / "codex-hook.txt"), codex_hook_args(exe) + "\n");
}

TEST_F(OwnersHome, FilesChangeOnlyWhenTheirTextDoes) {
  hq_grants(R"({"additionalDirectories":["/work/a"]})");
  // The folder must be recorded as the owner's grant as well. Being listed in HQ's settings is not
  // enough, as the later steps show.
  ASSERT_TRUE(record_owner_folder_grants(data, {"/work/a"}));
  ASSERT_TRUE(write_brain_deny_config(data, home, fs::path("/opt/tamlix")));
  const ino_t settings_before = inode_of(protect / "viviro-settings.json");
  const ino_t deny_before = inode_of(protect / "codex-deny.txt");
  ASSERT_TRUE(write_brain_deny_config(data, home, fs::path("/opt/tamlix")));
  EXPECT_EQ(inode_of(protect / "viviro-settings.json"), settings_before);
  EXPECT_EQ(inode_of(protect / "codex-deny.txt"), deny_before);

  // A folder an agent adds to HQ's own settings does not reach kit runs.
  hq_grants(R"({"additionalDirectories":["/work/a","/home/o/.ssh"]})");
  ASSERT_TRUE(write_brain_deny_config(data, home, fs::path("/opt/tamlix")));
  EXPECT_EQ(inode_of(protect / "viviro-settings.json"), settings_before);

  // One the owner allowed does, once.
  ASSERT_TRUE(record_owner_folder_grants(data, {"/work/b", "/work/a"}));
  EXPECT_EQ(owner_folder_grants(data), (std::vector<std::string>{"/work/a", "/work/b"}));
  EXPECT_EQ(mode_of(protect / "folder-grants.json"), 0600u);
  ASSERT_TRUE(write_brain_deny_config(data, home, fs::path("/opt/tamlix")));
  // Grants appear only in the settings file. It is replaced, while codex-deny.txt has the same
  // text as before and keeps its inode.
  EXPECT_NE(inode_of(protect / "viviro-settings.json"), settings_before);
  EXPECT_EQ(inode_of(protect / "codex-deny.txt"), deny_before);
  EXPECT_EQ(Json::parse(read_all(protect / "viviro-settings.json"))["permissions"]["additionalDirectories"],
            Json::array({"/work/a", "/work/b"}));
  // The four are the settings file, the two codex files and folder-grants.json.
  EXPECT_EQ(entries_in(protect), 4u) << "no temporary file left";
}

TEST_F(OwnersHome, AGrantHeTakesBackIsForgotten) {
  ASSERT_TRUE(record_owner_folder_grants(data, {"/work/a", "/work/a/sub", "/work/ab", "/work/b"}));
  // The trailing slash makes no difference, and folders below the one named go with it. Matching
  // is by whole path parts: /work/a/sub is dropped but /work/ab stays.
  ASSERT_TRUE(forget_owner_folder_grant(data, "/work/a/"));
  EXPECT_EQ(owner_folder_grants(data), (std::vector<std::string>{"/work/ab", "/work/b"}));
  // Forgetting a folder that was never granted succeeds and changes nothing.
  ASSERT_TRUE(forget_owner_folder_grant(data, "/work/none"));
  EXPECT_EQ(owner_folder_grants(data), (std::vector<std::string>{"/work/ab", "/work/b"}));
  EXPECT_EQ(mode_of(protect / "folder-grants.json"), 0600u);
}

TEST_F(OwnersHome, WithoutAnExecutableOrHqGrants) {
  ASSERT_TRUE(write_brain_deny_config(data, home, std::nullopt));
  const Json settings = Json::parse(read_all(protect / "viviro-settings.json"));
  EXPECT_FALSE(settings.contains("hooks"));
  // The one remaining key is deny, which is written whatever else is absent.
  EXPECT_EQ(settings["permissions"].size(), 1u) << "no HQ settings: neither allow nor folders";
  EXPECT_EQ(read_all(protect / "codex-hook.txt"), "");
}

TEST_F(OwnersHome, AProtectFolderThatCannotBeMadeIsReported) {
  // A plain file at this path keeps the folder from being made. The call must report that with a
  // message and must not remove the file to make room.
  write_file(protect, "a file where the folder belongs");
  auto written = write_brain_deny_config(data, home, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(read_all(protect), "a file where the folder belongs");
}

TEST(AgyGuard, HooksEntry) {
  const std::string entry =
      R"({"PreToolUse":[{"matcher":"*","hooks":[{"type":"command","command":"sh ./tamlix-guard.sh","timeout":150}]}]})";
  // Blank text is treated like an empty hooks file, so the result holds the guard entry alone.
  auto only_guard = write_agy_hooks_entry("  \n");
  ASSERT_TRUE(only_guard);
  EXPECT_EQ(Json::parse(*only_guard), Json::parse(R"({"tamlix_guard":)" + entry + "}"));
  EXPECT_TRUE(only_guard->ends_with("}\n"));
  EXPECT_NE(only_guard->find("\n  \"tamlix_guard\": {\n"), std::string::npos);

  // The keys are out of alphabetical order on purpose: a sorting JSON type would swap them. The
  // owner's entries keep their order and the guard goes last.
  auto kept = write_agy_hooks_entry(R"({"zeta":{"PreToolUse":[]},"alpha":1})");
  ASSERT_TRUE(kept);
  const Json doc = Json::parse(*kept);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "tamlix_guard"}));

  // No result means there is nothing to write, which covers both a guard already present and text
  // that cannot take one. Callers tell the two apart with agy_hooks_have_guard.
  EXPECT_FALSE(write_agy_hooks_entry(*kept)) << "already there";
  EXPECT_TRUE(agy_hooks_have_guard(*kept));
  EXPECT_FALSE(agy_hooks_have_guard(""));
  EXPECT_FALSE(agy_hooks_have_guard(R"({"alpha":1})"));
  for (const char* text : {"[1,2]", "not json", "{\"a\":"}) {
    EXPECT_FALSE(write_agy_hooks_entry(text)) << text;
    EXPECT_FALSE(agy_hooks_have_guard(text)) << text;
  }
}

TEST(AgyGuard, ScriptText) {
  // The script decides in three steps. If the program is executable, exec hands the process over,
  // so the answer and exit status are the program's own. Otherwise a non-empty TAMLIX_GUARD_CONFIG
  // gives "deny", and exit 0 stops a second answer from following. Failing both, it prints "ask".
  EXPECT_EQ(agy_guard_script_text("/opt/o'neil/tamlix"),
            "#!/bin/sh\n"
            "# Tamlix's guard for Antigravity (secret files, sends). Written by Tamlix; with Tamlix gone it answers "
            "\"ask\" (agy's own default).\n"
            "exe='/opt/o'\\''neil/tamlix'\n"
            "if [ -x \"$exe\" ]; then exec \"$exe\" --brain-adapter agy-hook; fi\n"
            "if [ -n \"${TAMLIX_GUARD_CONFIG:-}\" ]; then printf '%s\\n' '{\"decision\":\"deny\",\"reason\":\"The Tamlix "
            "guard is not where Tamlix put it, so nothing ran. Tell him to open Tamlix again.\"}'; exit 0; fi\n"
            "printf '%s\\n' '{\"decision\":\"ask\"}'\n");
}

TEST(AgyGuard, ScriptAnswersWhenTheProgramIsGone) {
  TempDir tmp;
  const fs::path script = tmp / "tamlix-guard.sh";
  // The folder gone is never made, so the script's -x test fails and its fallback answers are
  // reached.
  write_file(script, agy_guard_script_text(tmp / "gone/tamlix"));
  struct Case {
    std::string env;
    std::string out;
  };
  // A variable that is set but empty behaves like an unset one, because the script tests for
  // non-empty text.
  const Case cases[] = {
      {"TAMLIX_GUARD_CONFIG=/d", R"({"decision":"deny","reason":"The Tamlix guard is not where Tamlix put it, so nothing ran. Tell him to open Tamlix again."})"},
      {"TAMLIX_GUARD_CONFIG=", R"({"decision":"ask"})"},
  };
  for (const Case& c : cases) {
    // env -i drops the inherited environment, so a TAMLIX_GUARD_CONFIG set outside the test cannot
    // decide the answer.
    const std::string cmd = "env -i " + c.env + " sh '" + script.string() + "' </dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // Both fallback answers must end with status 0; the decision is carried by the printed JSON
    // alone.
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(out, c.out + "\n") << c.env;
  }
}

TEST(AgyGuard, EnsureWritesOnceAndNeverThroughLinks) {
  TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path exe = "/opt/tamlix/tamlix";
  EXPECT_FALSE(agy_guard_in_place(home, exe));
  ASSERT_TRUE(ensure_agy_guard(home, exe));
  // The two files differ in mode: the script is executable, the hooks file is only data.
  EXPECT_EQ(mode_of(agy_guard_script_path(home)), 0755u);
  EXPECT_EQ(mode_of(agy_hooks_json_path(home)), 0644u);
  EXPECT_EQ(read_all(agy_guard_script_path(home)), agy_guard_script_text(exe));
  EXPECT_TRUE(agy_guard_in_place(home, exe));
  EXPECT_FALSE(agy_guard_in_place(home, fs::path("/elsewhere/tamlix"))) << "the script names another program";
  // Without a known program there is nothing the script could be compared with, so the guard
  // counts as missing.
  EXPECT_FALSE(agy_guard_in_place(home, std::nullopt));

  // Equal inodes after the second call show that files which are already right are not replaced.
  const ino_t hooks_inode = inode_of(agy_hooks_json_path(home));
  const ino_t script_inode = inode_of(agy_guard_script_path(home));
  ASSERT_TRUE(ensure_agy_guard(home, exe));
  EXPECT_EQ(inode_of(agy_hooks_json_path(home)), hooks_inode);
  EXPECT_EQ(inode_of(agy_guard_script_path(home)), script_inode);

  // A hooks file that holds a list is left alone, and the guard is missing.
  write_file(agy_hooks_json_path(home), "[1]");
  EXPECT_FALSE(ensure_agy_guard(home, exe));
  EXPECT_EQ(read_all(agy_hooks_json_path(home)), "[1]");
  // The script is still there and correct, but the hooks entry is needed too.
  EXPECT_FALSE(agy_guard_in_place(home, exe));

  // Links at either path are never written through.
  TempDir other;
  // An empty object could take the guard entry, so the refusal below comes from the link and not
  // from the content.
  write_file(other / "hooks.json", "{}");
  // create_symlink fails if something already exists at the path.
  fs::remove(agy_hooks_json_path(home));
  fs::create_symlink(other / "hooks.json", agy_hooks_json_path(home));
  EXPECT_FALSE(ensure_agy_guard(home, exe));
  EXPECT_EQ(read_all(other / "hooks.json"), "{}");
}

TEST_F(OwnersHome, LockDownMakesSecretsOwnerOnly) {
  write_file(data / "brain-keys.json", "{}");
  fs::permissions(data / "brain-keys.json", fs::perms(0644));
  write_file(data / "account.json", "{}");
  fs::permissions(data / "account.json", fs::perms(0600));
  fs::create_directories(data / "phone");
  fs::permissions(data / "phone", fs::perms(0755));
  write_file(data / "apns", "a file where a folder is protected");
  fs::permissions(data / "apns", fs::perms(0644));
  write_file(home / "elsewhere.json", "{}");
  fs::permissions(home / "elsewhere.json", fs::perms(0644));
  // Changing the mode through a link would alter its target, so elsewhere.json must still be 0644
  // afterwards.
  fs::create_symlink(home / "elsewhere.json", data / "phone.json");

  // The two are brain-keys.json, from 0644 to 0600, and the phone folder, from 0755 to 0700.
  // account.json is already 0600 and is not counted. The apns file is skipped because a folder is
  // expected there, and the phone.json link is not followed. A second run finds nothing left to
  // change.
  EXPECT_EQ(lock_down_protected_files(data, home), 2);
  EXPECT_EQ(mode_of(data / "brain-keys.json"), 0600u);
  EXPECT_EQ(mode_of(data / "phone"), 0700u);
  EXPECT_EQ(mode_of(data / "apns"), 0644u);
  EXPECT_EQ(mode_of(home / "elsewhere.json"), 0644u);
  EXPECT_EQ(lock_down_protected_files(data, home), 0);
}

TEST_F(OwnersHome, StartUpAndTheQueueDrainKeepTheFilesCurrent) {
  // With this PATH no program installed on the machine can be found by name, so the result does
  // not depend on what is there.
  ScopedEnv path("PATH", "/nonexistent");
  write_file(data / "submit/auth-1", "Authorization: Bearer x");
  write_file(data / "submit/auth-2", "Authorization: Bearer y");
  write_file(data / "submit/other", "kept");
  // The name fits the auth- pattern but it is a folder, and only files are removed.
  fs::create_directories(data / "submit/auth-folder");

  refresh_brain_deny_config();
  EXPECT_FALSE(fs::exists(protect)) << "nothing recorded yet: the drain skips the write";

  // The count of 2 stands for auth-1 and auth-2. The call also records the places and writes the
  // protect files, on which the rest of the test relies.
  EXPECT_EQ(secret_guard_startup(data, home), 2);
  EXPECT_FALSE(fs::exists(data / "submit/auth-1"));
  EXPECT_TRUE(fs::exists(data / "submit/other"));
  EXPECT_TRUE(fs::is_directory(data / "submit/auth-folder"));
  const auto places = recorded_secret_guard_places();
  ASSERT_TRUE(places);
  EXPECT_EQ(places->data, data);
  EXPECT_EQ(places->home, home);
  // Here the executable is the test program itself, so the expected hook text is built from it and
  // not from a fixed path.
  EXPECT_EQ(places->executable, own_executable());
  const std::string hook = read_all(protect / "codex-hook.txt");
  EXPECT_EQ(hook, codex_hook_args(*own_executable()) + "\n");

  // refresh_brain_deny_config takes no arguments: it can restore the file only from the places
  // recorded at start-up.
  fs::remove(protect / "codex-deny.txt");
  refresh_brain_deny_config();
  EXPECT_TRUE(fs::exists(protect / "codex-deny.txt"));
}

TEST(BrainDeny, SmallPathHelpers) {
  TempDir tmp;
  write_file(tmp / "bin/tool", "#!/bin/sh\n");
  fs::permissions(tmp / "bin/tool", fs::perms::owner_all);
  write_file(tmp / "plain/tool", "not runnable");
  // The search must go past the first two entries: the relative one yields nothing, and the tool
  // under plain was never made executable. The match comes from bin, the last entry.
  const std::string path = "relative:" + (tmp / "plain").string() + ":" + (tmp / "bin").string();
  EXPECT_EQ(find_program_in("tool", path), tmp / "bin/tool");
  EXPECT_FALSE(find_program_in("nothing", path));
}
