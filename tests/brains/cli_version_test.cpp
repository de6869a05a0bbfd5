// The versions of the brains' programs this build works with, as each
// brain's row names them, read from what the programs print for --version.
#include "brains/cli_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brains/engines.hpp"

namespace tamlix::brains {
namespace {

TEST(CliVersion, TheVersionIsTheFirstWordThatBeginsWithADigit) {
  struct Case {
    std::string_view output;
    std::optional<core::VersionTriple> version;
  };
  const Case cases[] = {
      {"codex-cli 0.177.4\n", core::VersionTriple{0, 177, 4}},
      {"0.72.0\n", core::VersionTriple{0, 72, 0}},
      {"0.40.0-preview.1", core::VersionTriple{0, 40, 0}},
      {"agy 1.2", core::VersionTriple{1, 2, 0}},
      {"version 2", std::nullopt},
      {"no digits here", std::nullopt},
      {"", std::nullopt},
      {"v0.72.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cli_version_in(c.output), c.version) << c.output;
}

TEST(CliVersion, EachBrainSaysWhenItsProgramIsOlderThanSupported) {
  struct Case {
    core::Brain brain;
    std::string_view program;
    std::string_view output;
    std::optional<std::string> sentence;
  };
  const Case cases[] = {
      {core::Brain::codex, "/usr/bin/codex", "codex-cli 0.153.4",
       "Codex 0.153.4 is older than 0.154.0, the oldest Tamlix supports, so its turns run without Tamlix's guard "
       "hook: update it with npm install -g @openai/codex@latest and press Check again."},
      {core::Brain::codex, "/usr/bin/codex", "codex-cli 0.154.0", std::nullopt},
      {core::Brain::codex, "/usr/bin/codex", "codex-cli 1.0.0", std::nullopt},
      {core::Brain::gemini, "/usr/bin/gemini", "0.39.1",
       "Google's Gemini CLI 0.39.1 is older than 0.40.0, the oldest Tamlix supports, so turns on it can't start: "
       "update it with npm install -g @google/gemini-cli@latest and press Check again."},
      {core::Brain::gemini, "/usr/bin/gemini", "0.40.0", std::nullopt},
      {core::Brain::gemini, "/usr/bin/gemini", "0.72.0", std::nullopt},
      // An answer that names no version claims nothing.
      {core::Brain::gemini, "/usr/bin/gemini", "Unknown argument: version", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto supported = brain_engine(c.brain).supported_version;
    ASSERT_NE(supported, nullptr);
    const std::optional<SupportedVersion> row = supported(c.program);
    ASSERT_TRUE(row.has_value()) << c.program;
    EXPECT_EQ(older_cli_sentence(*row, c.output), c.sentence) << c.program << " " << c.output;
  }
  // Only the Gemini CLI stops short of her turns when it is too old.
  EXPECT_TRUE(brain_engine(core::Brain::codex).supported_version("/usr/bin/codex")->takes_turns);
  EXPECT_FALSE(brain_engine(core::Brain::gemini).supported_version("/usr/bin/gemini")->takes_turns);
  // No version of Antigravity's agy, nor of Viviro Code, is asked for.
  EXPECT_FALSE(brain_engine(core::Brain::gemini).supported_version("/usr/bin/agy").has_value());
  EXPECT_EQ(brain_engine(core::Brain::viviro).supported_version, nullptr);
}

}  // namespace
}  // namespace tamlix::brains
