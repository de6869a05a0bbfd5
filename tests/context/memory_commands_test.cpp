/*
 * Runs the memory switches, acknowledgements and disclosure against real settings files in
 * temporary folders. Most tests write settings.json by hand, build a context from the data and
 * home folders, run a command, then compare the answer or the file left on disk. One test goes
 * through the command table instead, with the environment pointed at a scratch folder, so argument
 * checks and error wording are covered too. The disk encryption test builds a small imitation of
 * sysfs. Answers spell their keys in camel case and the file in snake case, so the same block is
 * expected in two spellings.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "context/commands.hpp"
#include "context/memory_policy.hpp"
#include "core/json.hpp"
#include "core/settings_commands.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::read_all;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

namespace {

// Parses the file afresh on each call, so an assertion sees what is on disk and not what a command
// returned.
core::json::Json stored(const fs::path& data) { return core::json::Json::parse(read_all(data / "settings.json")); }

// ASSERT macros need a void function, so a failed build is recorded with EXPECT and an empty
// context is handed back. The test then carries on, and its later failures may only follow from
// this one.
MemoryCommandContext context_of(const fs::path& data, const fs::path& home) {
  auto ctx = memory_command_context(data, home);
  EXPECT_TRUE(ctx) << ctx.error();
  return ctx ? *ctx : MemoryCommandContext{};
}

// Folds success and failure into one string, so a single comparison covers the whole state and
// shows the error text when the command failed.
std::string state_text(const Result<MemoryState>& s) {
  return s ? core::json::write_compact(*s) : "error: " + s.error();
}

}  // namespace

TEST(MemoryCommands, SwitchesChangeOneFieldAndKeepWhatChangedElsewhere) {
  TempDir home;
  TempDir data;
  write_file(data / "settings.json",
             R"({"hq_root":"/nowhere","tamlix_root":"","theme":"dark","memory":{"enabled":false,"thinking":true}})");
  const auto ctx = context_of(data.path(), home.path());

  // Another writer changes the file after the command read it.
  write_file(data / "settings.json",
             R"({"hq_root":"/nowhere","tamlix_root":"","theme":"light","memory":{"enabled":false,"web_lookups":false}})");
  // The context was built while the theme was dark, so the command has to read the file again
  // before it saves. Saving values taken earlier would put dark back and lose the other writer's
  // change to light.
  EXPECT_EQ(state_text(memory_set_switch(ctx, MemorySwitch::thinking, false)),
            R"({"enabled":false,"setupAck":null,"sensitiveAck":null,"sensitiveTeams":[],"ledgerOpen":false,)"
            R"("webLookups":false,"thinking":false})");
  auto file = stored(data.path());
  EXPECT_EQ(file["theme"], "light");
  // The save fills in the fields the file lacked, with nulls and an empty list. ledgerOpen is in
  // the answer above but not here: it is worked out when asked and is not stored.
  EXPECT_EQ(file["memory"].dump(),
            R"({"enabled":false,"setup_ack":null,"sensitive_ack":null,"sensitive_teams":[],"web_lookups":false,)"
            R"("thinking":false})");

  // Turning memory on with no acknowledgement and no ledger: on, but the ledger stays shut.
  auto on = memory_set_switch(ctx, MemorySwitch::enabled, true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->enabled);
  EXPECT_FALSE(on->ledger_open);
  // Each call builds on what the one before saved: enabled stays true from the call above, and
  // thinking stays false from the first.
  auto lookups = memory_set_switch(ctx, MemorySwitch::web_lookups, true);
  ASSERT_TRUE(lookups) << lookups.error();
  EXPECT_TRUE(lookups->web_lookups);
  EXPECT_TRUE(lookups->enabled);
  EXPECT_FALSE(lookups->thinking);

  // A file the whole-settings reader refuses (no hq_root) still has its block
  // kept: switching one field does not reset the others to their defaults.
  write_file(data / "settings.json",
             R"({"memory":{"enabled":false,"setup_ack":"2026-01-31T09:00:00Z","sensitive_teams":["ops"]}})");
  // The context is built again here, so building one must also accept a file without hq_root.
  auto partial = memory_set_switch(context_of(data.path(), home.path()), MemorySwitch::thinking, false);
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_FALSE(partial->enabled);
  EXPECT_EQ(partial->setup_ack, "2026-01-31T09:00:00Z");
  EXPECT_EQ(partial->sensitive_teams, std::vector<std::string>{"ops"});
  // Reads the block back through the policy reader, to show that the kept fields were saved and
  // not merely returned.
  auto block = read_memory_settings(data.path());
  ASSERT_TRUE(block) << block.error();
  EXPECT_FALSE(block->enabled);
  EXPECT_FALSE(block->thinking);
  EXPECT_EQ(block->setup_ack, "2026-01-31T09:00:00Z");
}

TEST(MemoryCommands, AcknowledgingStampsOnceAndStartsTheFirstIngestOnly) {
  TempDir home;
  TempDir data;
  TempDir hq;
  // Doubled braces are how fmt writes a literal brace; the hq path is the only value filled in. It
  // goes into the JSON unescaped, which holds as long as the temporary path has no quote or
  // backslash.
  write_file(data / "settings.json",
             fmt::format(R"({{"hq_root":"{}","tamlix_root":"","theme":"","memory":{{"enabled":false}}}})",
                         hq.path().string()));
  const auto ctx = context_of(data.path(), home.path());
  std::vector<std::string> ingests;
  // Takes the place of the real ingest and records the root it was given, so the test can count
  // the starts. It captures by reference, so the list must outlive every call.
  StartIngest ingest = [&](const fs::path& root, const fs::path& config) {
    EXPECT_EQ(config, data.path());
    ingests.push_back(root.string());
  };

  // The sensitive notice leaves memory off.
  auto sensitive = memory_acknowledge(ctx, DisclosureTrigger::sensitive, ingest);
  ASSERT_TRUE(sensitive) << sensitive.error();
  EXPECT_FALSE(sensitive->enabled);
  ASSERT_TRUE(sensitive->sensitive_ack);
  EXPECT_TRUE(ingests.empty());

  // "Keep memory off" and then the setup notice: on again, and the first ingest.
  auto first = memory_acknowledge(ctx, DisclosureTrigger::setup, ingest);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->enabled);
  // The hq folder has no ledger file and this ingest makes none, so the new setup stamp alone
  // opens the ledger.
  EXPECT_TRUE(first->ledger_open);
  ASSERT_TRUE(first->setup_ack);
  // The stamp's value cannot be known beforehand, so the check is that it parses as a UTC stamp.
  EXPECT_TRUE(core::parse_utc_stamp(*first->setup_ack)) << *first->setup_ack;
  EXPECT_EQ(ingests, std::vector<std::string>{hq.path().string()});

  // A stored stamp is kept, and no second ingest starts.
  write_file(data / "settings.json",
             fmt::format(R"({{"hq_root":"{}","tamlix_root":"","theme":"","memory":{{"enabled":true,)"
                         R"("setup_ack":"2026-01-31T09:00:00Z","sensitive_ack":"2026-02-01T09:00:00Z"}}}})",
                         hq.path().string()));
  // The context predates both stamps, so keeping them depends on reading the file at the time of
  // the call. A stamp made now would differ from the stored one and fail the comparison.
  auto again = memory_acknowledge(ctx, DisclosureTrigger::setup, ingest);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->setup_ack, "2026-01-31T09:00:00Z");
  EXPECT_EQ(again->sensitive_ack, "2026-02-01T09:00:00Z");
  EXPECT_EQ(ingests.size(), 1u);
}

TEST(MemoryCommands, TheTableRunsThemOffTheMainThreadAndRefusesBrokenSettings) {
  TempDir tmp;
  // The table's commands take no folder argument; they find the data folder from the environment.
  // All four variables are set or cleared, so the folder is share/com.tamlix.app in the scratch
  // folder whatever the machine running the test has set.
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  core::CommandTable table;
  register_context_commands(table);
  const fs::path data = tmp.path() / "share" / "com.tamlix.app";
  // Looks a command up by name and runs its body on the test's own thread; that it belongs on the
  // pool is checked only from its registration. Failures come back as text after "error: ", so
  // both outcomes compare as strings, and an unregistered name gives "missing" instead of a null
  // dereference.
  auto call = [&](const char* name, core::json::Json args) {
    const core::RegisteredCommand* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    if (!c) return std::string("missing");
    EXPECT_EQ(c->runs, core::Runs::pool) << name;
    core::Call call;
    call.name = name;
    call.args = std::move(args);
    auto answer = c->body(call);
    return answer ? *answer : "error: " + answer.error();
  };
  using Json = core::json::Json;

  // A fresh install: defaults (web lookups off until he turns them on), and a save that creates the file.
  EXPECT_EQ(call("memory_state", Json::object()),
            R"({"enabled":true,"setupAck":null,"sensitiveAck":null,"sensitiveTeams":[],"ledgerOpen":false,)"
            R"("webLookups":false,"thinking":true})");
  EXPECT_NE(call("memory_set_lookups", Json{{"on", true}}).find(R"("webLookups":true)"), std::string::npos);
  EXPECT_EQ(stored(data)["memory"]["web_lookups"], true);
  EXPECT_NE(call("memory_set_lookups", Json{{"on", false}}).find(R"("webLookups":false)"), std::string::npos);
  EXPECT_EQ(stored(data)["memory"]["web_lookups"], false);
  EXPECT_NE(call("memory_set_thinking", Json{{"on", false}}).find(R"("thinking":false)"), std::string::npos);
  // The 33 characters compared end at "comm", so the rest of the message may change without
  // breaking this test.
  EXPECT_EQ(call("memory_set_enabled", Json{{"on", "yes"}}).substr(0, 33), "error: invalid args `on` for comm");

  const std::string disclosure = call("memory_disclosure", Json{{"trigger", "setup"}});
  // This form of parse does not throw. An error answer is not JSON and gives a discarded value,
  // which fails is_object, and the answer itself is then printed.
  auto d = Json::parse(disclosure, nullptr, false);
  ASSERT_TRUE(d.is_object()) << disclosure;
  EXPECT_EQ(d["trigger"], "setup");
  EXPECT_EQ(d["acknowledged"], false);
  EXPECT_EQ(d["brain"], "Viviro");

  // A trigger in the wrong case is refused, the word quoted, and nothing is written.
  const std::string before = read_all(data / "settings.json");
  EXPECT_EQ(call("memory_acknowledge", Json{{"trigger", "Sensitive"}}), R"(error: not a disclosure trigger: "Sensitive")");
  EXPECT_EQ(call("memory_disclosure", Json{{"trigger", "Sensitive"}}), R"(error: not a disclosure trigger: "Sensitive")");
  EXPECT_EQ(read_all(data / "settings.json"), before);

  // A memory block that is not an object fails every command with the file named.
  for (const char* bad : {R"({"memory":null})", R"({"memory":3})", R"({"memory":"on"})", "{oops"}) {
    write_file(data / "settings.json", bad);
    for (const char* name : {"memory_state", "memory_set_enabled", "memory_acknowledge", "memory_disclosure"}) {
      // One argument object serves all four commands. With both on and trigger present and valid,
      // a missing argument cannot be the reason for the error.
      std::string answer = call(name, Json{{"on", true}, {"trigger", "setup"}});
      EXPECT_TRUE(answer.starts_with("error: " + (data / "settings.json").string() + ": ")) << name << " " << answer;
    }
    // A refused command leaves the file byte for byte as it was, so what it held can still be
    // repaired by hand.
    EXPECT_EQ(read_all(data / "settings.json"), bad);
    // This check answers yes or no and has no way to report an error, so settings that cannot be
    // read count as off.
    EXPECT_FALSE(memory_is_on(data, tmp.path()));
  }
}

TEST(MemoryCommands, OtherSavesKeepTheBlockAsItIsOnDisk) {
  TempDir home;
  TempDir data;
  // The fields are in the order a save writes them and without spaces, so the dump below can be
  // compared as plain text.
  const std::string block =
      R"({"enabled":true,"setup_ack":"2026-01-31T09:00:00Z","sensitive_ack":null,"sensitive_teams":["sales-ops"],)"
      R"("web_lookups":false,"thinking":true})";
  write_file(data / "settings.json",
             R"({"hq_root":"/h","tamlix_root":"","theme":"","memory":)" + block + R"(,"setup_done":"2026-01-31T10:00:00Z"})");
  // The page's copy of the settings says memory is off and set-up never finished.
  core::Settings page = core::load_settings(data.path(), home.path());
  page.theme = "dark";
  page.memory = core::MemorySettings{};
  page.memory.enabled = false;
  page.setup_done.reset();
  // The theme is taken from the page, but the memory block and setup_done come from the disk.
  // Otherwise a page holding an old copy would turn memory off and lose the set-up date just by
  // changing the theme.
  ASSERT_TRUE(core::write_memory_setting(data.path(), page));
  auto file = stored(data.path());
  EXPECT_EQ(file["theme"], "dark");
  EXPECT_EQ(file["memory"].dump(), block);
  EXPECT_EQ(file["setup_done"], "2026-01-31T10:00:00Z");
  // The setup stamp is enough to count as on, so /h needs no ledger.
  EXPECT_TRUE(memory_is_on(data.path(), "/h"));
}

TEST(MemoryDisclosure, TheNoticeFillsItsPlaceholders) {
  const struct {
    const char* state;
    const char* line;
  } cases[] = {
      {"on", "- Disk encryption is **on** on this computer."},
      {"off", "- Disk encryption is **off** on this computer. Without it, anyone with your disk can read your files, "
              "including this one. Encrypt the disk (LUKS) when you next install your system."},
      {"unknown", "- Disk encryption is **unconfirmed** on this computer. Without it, anyone with your disk can read "
                  "your files, including this one. Encrypt the disk (LUKS) when you next install your system."},
  };
  // The state "unknown" is worded as unconfirmed and carries the same advice as "off"; only "on"
  // leaves the advice out.
  for (const auto& c : cases) {
    const std::string text = disclosure_text("Codex", c.state);
    EXPECT_TRUE(text.starts_with("**What I keep, and where it goes.**\n- ")) << text;
    EXPECT_TRUE(text.ends_with(std::string("\n") + c.line)) << text;
    // A placeholder left in angle brackets would show up here, and the next check finds a line
    // left with a space at its end.
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
    EXPECT_EQ(text.find(" \n"), std::string::npos) << text;
    EXPECT_NE(text.find("what I send to Codex.**"), std::string::npos) << text;
    EXPECT_NE(text.find("Codex reads it in full"), std::string::npos) << text;
  }
}

TEST(MemoryDisclosure, ProviderComesFromTheBrainOrder) {
  TempDir home;
  TempDir data;
  // The first case gives a brain and an order, the second a brain alone. A local brain and a file
  // that names no brain both come out as Viviro.
  const struct {
    const char* settings;
    const char* provider;
  } cases[] = {
      {R"({"hq_root":"","tamlix_root":"","theme":"","brain":"codex","providers":{"order":["codex","viviro"]}})", "Codex"},
      {R"({"hq_root":"","tamlix_root":"","theme":"","brain":"gemini"})", "Gemini"},
      {R"({"hq_root":"","tamlix_root":"","theme":"","brain":"local","providers":{"order":["local"]}})", "Viviro"},
      {R"({"memory":{"sensitive_ack":"2026-01-31T09:00:00Z"}})", "Viviro"},
  };
  for (const auto& c : cases) {
    write_file(data / "settings.json", c.settings);
    // The no-sys folder does not exist, so the encryption state is unknown on whatever machine
    // runs this.
    auto d = memory_disclosure(context_of(data.path(), home.path()), DisclosureTrigger::sensitive, data / "no-sys");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->provider, c.provider) << c.settings;
    EXPECT_EQ(d->brain, c.provider);
    EXPECT_EQ(d->disk_encryption, "unknown");
    EXPECT_NE(d->text.find(std::string("send to ") + c.provider + ".**"), std::string::npos) << d->text;
  }
  // The file still holds the last case, which has a sensitive stamp and no setup stamp, so the two
  // triggers must each answer from their own field.
  EXPECT_TRUE(memory_disclosure(context_of(data.path(), home.path()), DisclosureTrigger::sensitive, "/x")->acknowledged);
  EXPECT_FALSE(memory_disclosure(context_of(data.path(), home.path()), DisclosureTrigger::setup, "/x")->acknowledged);
}

TEST(MemoryDisclosure, DiskEncryptionFollowsTheFolderDownToDmCrypt) {
  TempDir folder;
  TempDir sys;
  struct stat st {};
  // The lookup goes by the folder's device number, so the imitation tree needs the real one. A
  // folder on device 8:1, for example, is looked up at dev/block/8:1 under the given root.
  ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
  const fs::path device = sys / fmt::format("dev/block/{}:{}", major(st.st_dev), minor(st.st_dev));

  // First the device has no entry at all, then an entry without a dm/uuid. Neither proves that the
  // disk is unencrypted, so the answer is unknown and not off.
  EXPECT_EQ(disk_encryption_state(sys.path(), folder.path()), "unknown");
  fs::create_directories(device);
  EXPECT_EQ(disk_encryption_state(sys.path(), folder.path()), "unknown");
  // LVM on top of LUKS: the crypt mapping is beneath the volume.
  write_file(device / "dm/uuid", "LVM-abc\n");
  write_file(sys / "devices/virtual/block/dm-0/dm/uuid", "CRYPT-LUKS2-0123-luks-root\n");
  fs::create_directories(device / "slaves");
  // As in sysfs, slaves holds links to the devices underneath. The volume's own uuid says only
  // LVM, so the answer has to come from following this link.
  fs::create_symlink(sys / "devices/virtual/block/dm-0", device / "slaves/dm-0");
  EXPECT_EQ(disk_encryption_state(sys.path(), folder.path()), "on");
  // With no crypt mapping at either level the answer drops back to unknown, so an earlier "on" is
  // not remembered.
  write_file(sys / "devices/virtual/block/dm-0/dm/uuid", "LVM-def\n");
  EXPECT_EQ(disk_encryption_state(sys.path(), folder.path()), "unknown");
  // A crypt mapping on the volume itself is enough, whatever lies beneath it, and the plain kind
  // counts as LUKS does.
  write_file(device / "dm/uuid", "CRYPT-PLAIN-x\n");
  EXPECT_EQ(disk_encryption_state(sys.path(), folder.path()), "on");
  // A folder that does not exist has no device number to look up.
  EXPECT_EQ(disk_encryption_state(sys.path(), folder / "missing"), "unknown");
}
