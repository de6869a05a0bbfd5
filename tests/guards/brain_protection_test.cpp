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
  EXPECT_EQ(levels(), "viviro=protected codex=not_installed gemini=not_installed openai=protected ");

  auto fake_codex = [&](const std::string& version) {
    write_file(tmp / "bin/codex", "#!/bin/sh\necho 'codex-cli " + version + "'\n");
    fs::permissions(tmp / "bin/codex", fs::perms::owner_all);
  };
  fake_codex("0.150.0");
  EXPECT_EQ(levels(), "viviro=protected codex=unprotected gemini=not_installed openai=protected ");
  fake_codex("0.154.0");
  EXPECT_EQ(levels(), "viviro=protected codex=protected gemini=not_installed openai=protected ");

  write_file(tmp / "bin/agy", "#!/bin/sh\n");
  fs::permissions(tmp / "bin/agy", fs::perms::owner_all);
  const auto brains = brain_protection(tmp / "data", tmp / "home");
  EXPECT_EQ(brains.at(2).level, "unprotected") << "no hook in a fresh home";
  EXPECT_TRUE(brains.at(2).installed);
}

}  // namespace
}  // namespace tamlix::guards
