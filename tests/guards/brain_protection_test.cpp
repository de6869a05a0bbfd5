#include <gtest/gtest.h>

#include <string>

#include "guards/brain_protection.hpp"
#include "support/test_support.hpp"

namespace tamlix::guards {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(BrainProtection, LevelsFollowWhatIsInstalled) {
  TempDir tmp;
  ScopedEnv path("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
  auto levels = [&] {
    std::string out;
    for (const auto& b : brain_protection(tmp / "data", tmp / "home")) out += b.brain + "=" + b.level + " ";
    return out;
  };
  // Nothing installed: no brain but the endpoint models is said to be protected.
  EXPECT_EQ(levels(), "viviro=not_installed codex=not_installed gemini=not_installed openai=protected ");

  auto fake_codex = [&](const std::string& version) {
    write_file(tmp / "bin/codex", "#!/bin/sh\necho 'codex-cli " + version + "'\n");
    fs::permissions(tmp / "bin/codex", fs::perms::owner_all);
  };
  fake_codex("0.150.0");
  EXPECT_EQ(levels(), "viviro=not_installed codex=unprotected gemini=not_installed openai=protected ");
  fake_codex("0.154.0");
  EXPECT_EQ(levels(), "viviro=not_installed codex=protected gemini=not_installed openai=protected ");

  write_file(tmp / "bin/agy", "#!/bin/sh\n");
  fs::permissions(tmp / "bin/agy", fs::perms::owner_all);
  const auto brains = brain_protection(tmp / "data", tmp / "home");
  EXPECT_EQ(brains.at(2).level, "unprotected") << "no hook in a fresh home";
  EXPECT_TRUE(brains.at(2).installed);
}

// Each brain is found as her turns find it, not on PATH alone: Viviro at the
// path Settings names, Codex under npm's user prefix (which ~/.npmrc names),
// and Google's Gemini CLI where agy is not installed.
TEST(BrainProtection, EachBrainIsFoundWhereHerTurnsFindIt) {
  TempDir tmp;
  const fs::path home = tmp / "home", data = tmp / "data";
  ScopedEnv path("PATH", "/usr/bin:/bin");
  auto program = [](const fs::path& file, const std::string& body) {
    write_file(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  };
  program(tmp / "own/viviro", "");
  write_file(data / "settings.json", R"({"hq_root": "", "tamlix_root": "", "theme": "system", "providers": {"order": ["viviro"], "binaries": {"viviro": ")" +
                                         (tmp / "own/viviro").string() + R"("}}})");
  write_file(home / ".npmrc", "prefix=~/.npm-global-own\n");
  program(home / ".npm-global-own/bin/codex", "echo 'codex-cli 0.177.4'\n");
  program(home / ".local/bin/gemini", "");
  const auto brains = brain_protection(data, home);
  ASSERT_EQ(brains.size(), 4u);
  const struct {
    const char* name;
    const char* level;
  } expected[] = {{"Viviro Code", "protected"}, {"Codex", "protected"}, {"Google's Gemini CLI", "partial"},
                  {"Local and online models", "protected"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(brains[i].name, expected[i].name);
    EXPECT_EQ(brains[i].level, expected[i].level) << brains[i].name;
    EXPECT_TRUE(brains[i].installed) << brains[i].name;
  }
}

}  // namespace
}  // namespace tamlix::guards
