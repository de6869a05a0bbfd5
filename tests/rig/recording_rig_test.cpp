/*
 * Checks the recording rig: when environment variables switch it on, how its private folders are
 * made, and how it works through files of ops. An op file in the in folder is read, removed and
 * handed to a runner, and the answer goes to the out folder under the same name. The loop tests
 * share a temporary pair of folders and a runner that checks the op with read_op and echoes its
 * name.
 */
#include "rig/recording_rig.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.hpp"
#include "window/rig_ops.hpp"
#include "support/test_support.hpp"

using namespace tamlix::rig;
using tamlix::window::op_name;
using tamlix::window::read_op;
using tamlix::test::read_all;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_all;
namespace fs = std::filesystem;

namespace {

struct RigEnv {
  ScopedEnv instance;
  ScopedEnv rig;
  ScopedEnv backstage;
  ScopedEnv visible;
  RigEnv(std::optional<std::string> i, std::optional<std::string> r, std::optional<std::string> b,
         std::optional<std::string> v)
      : instance("TAMLIX_INSTANCE", std::move(i)),
        rig("TAMLIX_RECORDING_RIG", std::move(r)),
        backstage("TAMLIX_BACKSTAGE", std::move(b)),
        visible("TAMLIX_RECORDING_RIG_VISIBLE", std::move(v)) {}
};

using Opt = std::optional<std::string>;

// The loop's op runner in tests: the real op table, answering every known op
// with its name.
tamlix::Result<Json> echo_op(const Json& op) {
  auto read = read_op(op);
  if (!read) return tamlix::fail(read.error());
  Json answer = Json::object();
  answer["ok"] = true;
  answer["op"] = op_name(op);
  return answer;
}

struct Folders {
  TempDir tmp;
  // Needs tmp declared above it, since members are initialised in that order and this path is
  // built from tmp.
  RigFolders folders = rig_folders_in(tmp.path());
  Folders() {
    fs::create_directories(folders.in);
    fs::create_directories(folders.out);
  }
  fs::path in(const std::string& name) const { return folders.in / name; }
  fs::path out(const std::string& name) const { return folders.out / name; }
};

}  // namespace

// An accepted instance name comes first: app, a capital letter and 33 characters fail, 32 pass.
// Then TAMLIX_RECORDING_RIG must be 1 after trimming, or TAMLIX_BACKSTAGE exactly 1. A rig that is
// on hides its windows unless TAMLIX_RECORDING_RIG_VISIBLE is exactly 1, and backstage overrules
// that. While the rig is off, the hidden answer is false too.
TEST(RigSwitch, OnOffAndHidden) {
  struct Case {
    Opt instance, rig, backstage, visible;
    bool on, hidden;
  } cases[] = {
      {"rec", "1", {}, {}, true, true},
      {"rec", " 1\t", {}, {}, true, true},
      {"rec", "true", {}, {}, false, false},
      {"rec", "1", {}, "1", true, false},
      {"rec", "1", {}, " 1", true, true},
      {"rec", "1", {}, "true", true, true},
      {{}, "1", "1", "1", false, false},
      {"app", "1", {}, {}, false, false},
      {"Rec", "1", {}, {}, false, false},
      {std::string(33, 'a'), "1", {}, {}, false, false},
      {std::string(32, 'a'), "1", {}, {}, true, true},
      {"rec", {}, "1", "1", true, true},  // backstage: on, and hidden whatever VISIBLE says
      {"rec", "1", "1", "1", true, true},
      {"app", {}, "1", {}, false, false},
      {"rec", {}, " 1", {}, false, false},
      {"rec", {}, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    RigEnv env(c.instance, c.rig, c.backstage, c.visible);
    SCOPED_TRACE(c.instance.value_or("<unset>") + " / " + c.rig.value_or("<unset>"));
    EXPECT_EQ(rig_on(), c.on);
    EXPECT_EQ(rig_hides_windows(), c.hidden);
  }
}

// No trimming here: " 1" can turn the rig on but does not allow keys.
TEST(RigSwitch, KeysOnlyWithExactlyOne) {
  for (auto [value, allowed] : {std::pair<Opt, bool>{"1", true}, {" 1", false}, {"yes", false}, {{}, false}}) {
    ScopedEnv keys("TAMLIX_RECORDING_RIG_KEYS", value);
    EXPECT_EQ(rig_keys_allowed(), allowed);
  }
}

TEST(RigFolders, CreatedPrivateInTheDataFolder) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  // Puts the data folder inside tmp, where it does not exist yet, so its own mode is checked along
  // with the folders inside it.
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "data").string());
  ScopedEnv config("TAMLIX_CONFIG_DIR", std::nullopt);
  ScopedEnv instance("TAMLIX_INSTANCE", "rec");
  auto folders = open_rig_folders();
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(folders->in, tmp / "data/com.tamlix.rec/rig/in");
  EXPECT_EQ(folders->out, tmp / "data/com.tamlix.rec/rig/out");
  for (const fs::path& p : {tmp / "data", tmp / "data/com.tamlix.rec", folders->root, folders->in, folders->out}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(RigFolders, AFolderOfAnotherUserOrALinkIsRefused) {
  TempDir tmp;
  // A link where the rig folder should be.
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(tmp / "linked");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "linked/rig");
  auto linked = open_rig_folders_in(tmp / "linked");
  ASSERT_FALSE(linked);
  // The message names the link itself and not the folder it points to.
  EXPECT_EQ(linked.error(), fmt::format("the rig folder {} is not this user's own folder", (tmp / "linked/rig").string()));
  // Another user's folder, where this user may hand a folder away (as root does).
  fs::create_directories(tmp / "theirs/rig/in");
  // rig itself stays this user's own, so the failure shows that the folders inside it are checked
  // as well. A skip ends the test here, which is why the link case comes first.
  if (::chown((tmp / "theirs/rig/in").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "this user can't give a folder away";
  auto theirs = open_rig_folders_in(tmp / "theirs");
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(), fmt::format("the rig folder {} is not this user's own folder", (tmp / "theirs/rig/in").string()));
  EXPECT_TRUE(open_rig_folders_in(tmp / "mine"));
}

TEST(RigLoop, RunsOpFilesInNameOrderAndAnswersUnderTheSameName) {
  Folders f;
  write_all(f.in("b.json"), R"({"op":"windows"})");
  // Written after b.json, so the order below comes from the names and not from the time of
  // writing. The extra key does not stop the op.
  write_all(f.in("a.json"), R"({"op":"keyboard","extra":1})");
  std::vector<std::string> order;
  int ran = run_rig_scan(f.folders, [&](const Json& op) {
    order.push_back(op_name(op));
    return echo_op(op);
  });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(order, (std::vector<std::string>{"keyboard", "windows"}));
  EXPECT_EQ(read_all(f.out("a.json")), R"({"ok":true,"op":"keyboard"})");
  EXPECT_EQ(read_all(f.out("b.json")), R"({"ok":true,"op":"windows"})");
  EXPECT_FALSE(fs::exists(f.in("a.json")));
  EXPECT_FALSE(fs::exists(f.in("b.json")));
  // No half-written answer is left behind.
  for (const auto& entry : fs::directory_iterator(f.folders.out))
    EXPECT_NE(entry.path().filename().string().front(), '.');
}

// A name must end in lower-case .json, with something before it and no leading dot. Other files
// are neither run, answered nor removed.
TEST(RigLoop, OtherNamesAreLeftAlone) {
  Folders f;
  for (const char* name : {"x.JSON", "x.txt", ".x.json", "json"}) write_all(f.in(name), R"({"op":"windows"})");
  EXPECT_EQ(run_rig_scan(f.folders, echo_op), 0);
  for (const char* name : {"x.JSON", "x.txt", ".x.json", "json"}) EXPECT_TRUE(fs::exists(f.in(name))) << name;
  EXPECT_TRUE(fs::is_empty(f.folders.out));
}

TEST(RigLoop, BadOpsAreAnsweredWithTheirFailure) {
  Folders f;
  write_all(f.in("array.json"), "[1,2]");
  write_all(f.in("empty.json"), "{}");
  write_all(f.in("number.json"), R"({"op":5})");
  write_all(f.in("capital.json"), R"({"op":"Key"})");
  write_all(f.in("brace.json"), "{");
  EXPECT_EQ(run_rig_scan(f.folders, echo_op), 5);
  EXPECT_EQ(read_all(f.out("array.json")), R"({"ok":false,"error":"unknown op ''"})");
  EXPECT_EQ(read_all(f.out("empty.json")), R"({"ok":false,"error":"unknown op ''"})");
  EXPECT_EQ(read_all(f.out("number.json")), R"({"ok":false,"error":"unknown op ''"})");
  EXPECT_EQ(read_all(f.out("capital.json")), R"({"ok":false,"error":"unknown op 'Key'"})");
  auto brace = tamlix::core::json::parse_text(read_all(f.out("brace.json")));
  ASSERT_TRUE(brace);
  EXPECT_EQ((*brace)["ok"], false);
  EXPECT_NE((*brace)["error"].get<std::string>().find("line 1 column"), std::string::npos) << brace->dump();
  EXPECT_FALSE(fs::exists(f.in("brace.json")));
}

// The byte ff occurs in no valid UTF-8 text. Unlike the broken JSON above, such a file gets no
// answer, is not counted and stays for the next scan.
TEST(RigLoop, FileThatIsNotUtf8StaysAndIsTriedAgain) {
  Folders f;
  write_all(f.in("bad.json"), std::string("{\"op\":\"\xff\"}"));
  EXPECT_EQ(run_rig_scan(f.folders, echo_op), 0);
  EXPECT_EQ(run_rig_scan(f.folders, echo_op), 0);
  EXPECT_TRUE(fs::exists(f.in("bad.json")));
  EXPECT_TRUE(fs::is_empty(f.folders.out));
}

TEST(RigLoop, OpFileIsGoneBeforeItsOpRuns) {
  Folders f;
  write_all(f.in("a.json"), R"({"op":"windows"})");
  // Starts as true, so the test also fails if the runner is not called. With the file gone first,
  // an op that never returns is not picked up by a later scan.
  bool present_during_run = true;
  run_rig_scan(f.folders, [&](const Json& op) {
    present_during_run = fs::exists(f.in("a.json"));
    return echo_op(op);
  });
  EXPECT_FALSE(present_during_run);
}

TEST(RigLoop, AnswerThatCannotBeWrittenIsDroppedAndTheOpStillRuns) {
  Folders f;
  // Works because the folder is still empty; fs::remove deletes no folder with content. The scan
  // does not make it again: the answer is lost, yet the op is counted and its file is gone.
  fs::remove(f.folders.out);
  write_all(f.in("a.json"), R"({"op":"windows"})");
  int runs = 0;
  EXPECT_EQ(run_rig_scan(f.folders,
                         [&](const Json& op) {
                           ++runs;
                           return echo_op(op);
                         }),
            1);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(fs::exists(f.in("a.json")));
  EXPECT_FALSE(fs::exists(f.folders.out));
}

TEST(RigLoop, AnswerTextIsCompactWithOkFirst) {
  Json value = Json::object();
  // Keys are written in the order they were put in, not by letter: ok stays ahead of files.
  value["ok"] = true;
  value["files"] = Json::array({"/a b", "c"});
  EXPECT_EQ(answer_text(value), R"({"ok":true,"files":["/a b","c"]})");
  EXPECT_EQ(answer_text(tamlix::fail("no window")), R"({"ok":false,"error":"no window"})");
}

// The second argument picks the file, here pick-image.txt. The space inside the name survives the
// trimming, and taking the pick deletes the file, so a second call finds nothing.
TEST(RigPick, TakenOnceAndTrimmed) {
  TempDir tmp;
  write_all(tmp / "pick-image.txt", "  /tmp/shot one.png\n");
  EXPECT_EQ(take_rig_pick(tmp.path(), "image"), "/tmp/shot one.png");
  EXPECT_FALSE(fs::exists(tmp / "pick-image.txt"));
  EXPECT_EQ(take_rig_pick(tmp.path(), "image"), std::nullopt);
}
