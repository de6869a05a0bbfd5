#include "collab/unreal.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class Unreal : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(game / "Desert.uproject", R"({"EngineAssociation": "5.4"})");
    write_file(game / "Source/DesertEditor.Target.cs", "x");
    write_file(game / "Source/Desert.Target.cs", "x");
    write_file(game / "Source/Desert/Player.cpp", "x");
  }
  // An engine whose Build.sh prints `out` and exits with `code`.
  void engine(const std::string& out, int code) {
    const fs::path script = engines / "UE_5.4/Engine/Build/BatchFiles/Linux/Build.sh";
    write_file(script, fmt::format("#!/bin/sh\necho \"$@\" > \"{}\"\nprintf '%s\\n' '{}'\nexit {}\n", (tmp / "args").string(), out, code));
    fs::permissions(script, fs::perms::owner_all);
  }
  void touch(const fs::path& p, std::int64_t secs) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
  }
  test::TempDir tmp;
  fs::path game = tmp / "Desert", engines = tmp / "engines";
};

TEST_F(Unreal, TheEngineVersionIsAVersionOrAnEngineId) {
  EXPECT_EQ(engine_association(game / "Desert.uproject"), "5.4");
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"EngineAssociation": "{0123ABCD-0000-1111-2222-333344445555}"})", "{0123ABCD-0000-1111-2222-333344445555}"},
           {R"({"EngineAssociation": "../../../tmp/evil"})", ""},
           {R"({"EngineAssociation": 5})", ""},
           {"not json", ""}}) {
    write_file(tmp / "x.uproject", text);
    EXPECT_EQ(engine_association(tmp / "x.uproject"), want) << text;
  }
  EXPECT_EQ(editor_target(game), "DesertEditor");
  EXPECT_EQ(last_lines("a\n  \nb  \r\nc\n", 2), "b\nc");
}

TEST_F(Unreal, TheStatusSaysWhatIsMissingAndWhetherTheBuildIsCurrent) {
  auto missing = cpp_status(game, engines);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->toolchain_ok);
  EXPECT_EQ(missing->missing, fmt::format("Unreal Engine 5.4 (unpacked as {})", (engines / "UE_5.4").string()));
  engine("Result: Succeeded", 0);
  write_file(game / "Binaries/Linux/libUnrealEditor-Desert.so", "built");
  for (const auto& entry : fs::recursive_directory_iterator(game / "Source"))
    if (entry.is_regular_file()) touch(entry.path(), 1000);
  touch(game / "Desert.uproject", 1000);
  touch(game / "Binaries/Linux/libUnrealEditor-Desert.so", 1000);
  auto built = cpp_status(game, engines);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->toolchain_ok);
  EXPECT_TRUE(built->built) << "the same second counts as built";
  EXPECT_EQ(built->engine, (engines / "UE_5.4").string());
  touch(game / "Source/Desert/Player.cpp", 1001);
  EXPECT_FALSE(cpp_status(game, engines)->built);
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
  EXPECT_EQ(test::read_all(tmp / "args"),
            fmt::format("DesertEditor Linux Development -Project={} -WaitMutex -NoHotReloadFromIDE\n",
                        (game / "Desert.uproject").string()));
  engine("Player.cpp(3): error C2065: x is undeclared", 6);
  EXPECT_EQ(unreal_build(game, engines).error(), "the build failed:\nPlayer.cpp(3): error C2065: x is undeclared");
  // The first four lines that speak of an error, as written ("ERROR" alone is not one), without a line's carriage return.
  engine("warning: x\nError: missing header\r\n  3 errors generated.\nERROR\nerror four\nerror five\nerror six", 6);
  EXPECT_EQ(unreal_build(game, engines).error(),
            "the build failed:\nError: missing header\n3 errors generated.\nerror four\nerror five");
  engine("nothing went well\nat all", 6);
  EXPECT_EQ(unreal_build(game, engines).error(), "the build failed:\nnothing went well\nat all");
  engine("Unable to build while Live Coding is active", 6);
  EXPECT_TRUE(unreal_build(game, engines).error().starts_with("Unreal is open on this project with Live Coding on"));
}

}  // namespace
}  // namespace tamlix::collab
