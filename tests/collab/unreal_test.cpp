/*
 * Tests how the Unreal version is read, how missing tools are named and how a build's outcome is
 * put into words, without a real engine. Small shell scripts stand in for Build.sh and clang at
 * the paths where the code looks for them, so the tests need a Unix shell. The fixture's tests lay
 * a script and then call cpp_status or unreal_build directly. The last test reaches the same
 * answers through the command table, with the engines' folder taken from saved settings.
 */
#include "collab/unreal.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "collab/commands.hpp"
#include "support/saved_hq.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using Json = nlohmann::ordered_json;

// A script the owner may run, its folders made.
void write_program(const fs::path& p, const std::string& script) {
  write_file(p, script);
  // Replaces the whole mode, so the owner gets the right to run the script. It has to come after
  // the write, as the file must exist.
  fs::permissions(p, fs::perms::owner_all);
}

constexpr const char* kClang =
    "Engine/Extras/ThirdPartyNotUE/SDKs/HostLinux/Linux_x64/v22_clang-16.0.6-centos7/x86_64-unknown-linux-gnu/bin/clang++";

class Unreal : public ::testing::Test {
 protected:
  // The least that counts as a C++ project here: an .uproject naming its engine, an editor target
  // and one source file.
  void SetUp() override {
    write_file(game / "Desert.uproject", R"({"EngineAssociation": "5.4"})");
    write_file(game / "Source/DesertEditor.Target.cs", "x");
    write_file(game / "Source/Desert.Target.cs", "x");
    write_file(game / "Source/Desert/Player.cpp", "x");
  }
  // An engine whose Build.sh prints `out` and exits with `code`, with the
  // clang it brings for Linux.
  void engine(const std::string& out, int code) {
    const fs::path script = engines / "UE_5.4/Engine/Build/BatchFiles/Linux/Build.sh";
    // The script saves its arguments to a file, prints the text and exits. The text sits between
    // single quotes, so it must not contain one; line breaks in it are printed as they are.
    // Calling engine() again overwrites the script, which is how one test goes through several
    // outcomes.
    write_file(script, fmt::format("#!/bin/sh\necho \"$@\" > \"{}\"\nprintf '%s\\n' '{}'\nexit {}\n", (tmp / "args").string(), out, code));
    fs::permissions(script, fs::perms::owner_all);
    write_program(engines / "UE_5.4" / kClang, "#!/bin/sh\necho 'clang version 16.0.6'\n");
  }
  void touch(const fs::path& p, std::int64_t secs) {
    // Sets times in whole seconds, so a test can place two files in the same second or exactly one
    // apart.
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
  }
  test::TempDir tmp;
  fs::path game = tmp / "Desert", engines = tmp / "engines";
};

TEST_F(Unreal, TheEngineVersionIsAVersionOrAnEngineId) {
  EXPECT_EQ(engine_association(game / "Desert.uproject"), "5.4");
  // The version becomes part of a folder name, as in UE_5.4, so a value with path steps gives an
  // empty string. So do a number and a file that isn't JSON, while an engine id keeps its braces.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"EngineAssociation": "{0123ABCD-0000-1111-2222-333344445555}"})", "{0123ABCD-0000-1111-2222-333344445555}"},
           {R"({"EngineAssociation": "../../../tmp/evil"})", ""},
           {R"({"EngineAssociation": 5})", ""},
           {"not json", ""}}) {
    write_file(tmp / "x.uproject", text);
    EXPECT_EQ(engine_association(tmp / "x.uproject"), want) << text;
  }
  EXPECT_EQ(editor_target(game), "DesertEditor");
  // Lines of nothing but blanks don't count towards the number asked for, and blanks and carriage
  // returns at the end are cut.
  EXPECT_EQ(last_lines("a\n  \nb  \r\nc\n", 2), "b\nc");
}

TEST_F(Unreal, TheStatusSaysWhatIsMissingAndWhetherTheBuildIsCurrent) {
  // A missing engine isn't an error: the status still comes back and says what to install.
  auto missing = cpp_status(game, engines);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->toolchain_ok);
  EXPECT_EQ(missing->missing, fmt::format("Unreal Engine 5.4 (unpacked as {})", (engines / "UE_5.4").string()));
  engine("Result: Succeeded", 0);
  write_file(game / "Binaries/Linux/libUnrealEditor-Desert.so", "built");
  // Every source file gets the same time, so the comparison with the built library doesn't depend
  // on how fast the files were written.
  for (const auto& entry : fs::recursive_directory_iterator(game / "Source"))
    if (entry.is_regular_file()) touch(entry.path(), 1000);
  touch(game / "Desert.uproject", 1000);
  touch(game / "Binaries/Linux/libUnrealEditor-Desert.so", 1000);
  auto built = cpp_status(game, engines);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->toolchain_ok);
  EXPECT_TRUE(built->built) << "the same second counts as built";
  EXPECT_EQ(built->engine, (engines / "UE_5.4").string());
  // One second newer than the library is enough to make the build out of date.
  touch(game / "Source/Desert/Player.cpp", 1001);
  EXPECT_FALSE(cpp_status(game, engines)->built);
  // Without an editor target there is no C++ to build, so no status comes back at all, unlike the
  // missing engine above.
  fs::remove(game / "Source/DesertEditor.Target.cs");
  EXPECT_FALSE(cpp_status(game, engines));
}

TEST_F(Unreal, TheBuildAnswersItsResultOrWhyItFailed) {
  EXPECT_EQ(unreal_build(game, engines).error(),
            fmt::format("Unreal Engine 5.4 isn't installed here (unpack it as {})", (engines / "UE_5.4").string()));
  engine("Result: Succeeded", 0);
  auto done = unreal_build(game, engines);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Result: Succeeded");
  // Checks the whole command line as the script received it, with the editor target taken from the
  // name of the .Target.cs file.
  EXPECT_EQ(test::read_all(tmp / "args"),
            fmt::format("DesertEditor Linux Development -Project={} -WaitMutex -NoHotReloadFromIDE\n",
                        (game / "Desert.uproject").string()));
  engine("Player.cpp(3): error C2065: x is undeclared", 6);
  EXPECT_EQ(unreal_build(game, engines).error(), "the build failed:\nPlayer.cpp(3): error C2065: x is undeclared");
  // The first four lines that speak of an error, as written ("ERROR" alone is not one), without a line's carriage return.
  engine("warning: x\nError: missing header\r\n  3 errors generated.\nERROR\nerror four\nerror five\nerror six", 6);
  EXPECT_EQ(unreal_build(game, engines).error(),
            "the build failed:\nError: missing header\n3 errors generated.\nerror four\nerror five");
  // No line speaks of an error, so the answer falls back on the output's own lines.
  engine("nothing went well\nat all", 6);
  EXPECT_EQ(unreal_build(game, engines).error(), "the build failed:\nnothing went well\nat all");
  // Unreal's own message is replaced by one that says what is in the way.
  engine("Unable to build while Live Coding is active", 6);
  EXPECT_TRUE(unreal_build(game, engines).error().starts_with("Unreal is open on this project with Live Coding on"));
}

// Whether this computer can build the project's code, as the panel and its
// Build button learn it: the engine's build script and the clang it brings
// must be there and run, and what is missing is named.
TEST(UnrealToolchain, ThePanelAndBuildNameWhatTheEngineLacks) {
  test::SavedHq saved;
  const fs::path engines = saved.tmp / "Engines", engine = engines / "UE_5.4", game = saved.hq / "projects/Desert";
  // Written before any command runs: the commands are given only the project's folder and learn
  // from these settings where the engines are.
  test::write_file(saved.data / "settings.json",
                   Json{{"hq_root", saved.hq.string()}, {"tamlix_root", (saved.tmp / "Code").string()},
                        {"theme", "system"}, {"unreal_engines", engines.string()}}
                       .dump());
  write_file(game / "Desert.uproject", R"({"EngineAssociation": "5.4"})");
  write_file(game / "Source/DesertEditor.Target.cs", "x");
  core::CommandTable table;
  register_collab_commands(table);
  const fs::path build = engine / "Engine/Build/BatchFiles/Linux/Build.sh", clang = engine / kClang;
  // With no clang found there is no toolchain folder to name, so the message shows the pattern
  // with <toolchain> in its place. The cases where a clang exists give its full path instead.
  const std::string lacks_clang = fmt::format(
      "the clang this engine brings for Linux ({}/<toolchain>/x86_64-unknown-linux-gnu/bin/clang++): unpack the engine "
      "with its Linux toolchain",
      (engine / "Engine/Extras/ThirdPartyNotUE/SDKs/HostLinux/Linux_x64").string());
  struct Case {
    const char* what;
    std::function<void()> lay;
    std::string missing;  // empty: it builds
  };
  // The cases run in this order on the same folders, and each starts from what the one before
  // left, so moving one changes what it tests.
  const Case cases[] = {
      {"present and runnable", [&] { write_program(clang, "#!/bin/sh\necho 'clang version 16.0.6'\n"); }, ""},
      {"no clang", [&] { fs::remove_all(engine / "Engine/Extras"); }, lacks_clang},
      {"a clang that can't be run",
       [&] {
         write_file(clang, "#!/bin/sh\necho 'clang version 16.0.6'\n");
         // Readable but not runnable: the file is found, yet starting it fails with error 13,
         // permission denied.
         fs::permissions(clang, fs::perms::owner_read | fs::perms::owner_write);
       },
       fmt::format("the clang this engine brings for Linux ({}) to run, and it doesn't: could not run the engine's clang: "
                   "Permission denied (os error 13)",
                   clang.string())},
      {"a clang that fails",
       [&] { write_program(clang, "#!/bin/sh\necho 'error while loading shared libraries: libz.so.1' >&2\nexit 127\n"); },
       fmt::format("the clang this engine brings for Linux ({}) to run, and it doesn't: error while loading shared "
                   "libraries: libz.so.1",
                   clang.string())},
      {"no build script",
       [&] {
         // Puts a working clang back after the failing one, so the build script is the only thing
         // missing.
         write_program(clang, "#!/bin/sh\necho 'clang version 16.0.6'\n");
         fs::remove(build);
         fs::create_directories(build.parent_path());
       },
       fmt::format("Unreal's Linux build script, {}, as a program it can run: unpack the whole Linux engine there",
                   build.string())},
  };
  // Laid once, before the loop; the first four cases need it in place, and the last removes it.
  write_program(build, "#!/bin/sh\necho 'Result: Succeeded'\n");
  for (const Case& c : cases) {
    c.lay();
    auto state = test::call_command(table, "collab_state", Json{{"dir", game.string()}});
    ASSERT_TRUE(state) << state.error();
    const Json cpp = Json::parse(*state)["cpp"];
    // An empty text stands for "can build", so the flag and the message are checked against each
    // other.
    EXPECT_EQ(cpp["toolchain_ok"], c.missing.empty()) << c.what;
    EXPECT_EQ(cpp["missing"], c.missing) << c.what;
    auto built = test::call_command(table, "collab_build", Json{{"dir", game.string()}});
    if (c.missing.empty()) {
      // Commands answer in JSON, so the plain text comes back inside quotes.
      EXPECT_TRUE(built && *built == "\"Result: Succeeded\"") << c.what << ": " << (built ? *built : built.error());
    } else {
      ASSERT_FALSE(built) << c.what;
      // The build refuses with the same words the panel shows, so the two can't drift apart
      // unnoticed.
      EXPECT_EQ(built.error(), "this computer can't build C++ yet. It needs " + c.missing) << c.what;
    }
  }
}

}  // namespace
}  // namespace tamlix::collab
