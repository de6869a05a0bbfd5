/*
 * Checks two helpers for a run's system prompt: one folds the instruction file from an hq folder
 * into a new prompt file, the other remembers when a prompt was last used so the next call can
 * tell whether its cache is still warm. The fold tests write files of chosen content into a
 * temporary folder and read back the result. The cache tests pass the key from one stamp to the
 * check of cache reads, which can withdraw that stamp. Stamps outlive a test within the process,
 * so both cache tests begin by forgetting them.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"
#include "turn/run_system_prompt.hpp"
#include "turn/run_tools.hpp"

namespace tamlix::turn {
namespace {
namespace fs = std::filesystem;

// The temporary folder must stay the first member, because the other two paths are initialised
// from it in declaration order.
struct PromptPlace {
  test::TempDir tmp;
  fs::path hq = tmp / "hq";
  fs::path system = tmp / "prompts/system.md";
  PromptPlace() {
    fs::create_directories(hq);
    test::write_file(system, "You are Dovrin.");
  }
};

TEST(FoldHqInstructions, FoldsUpToTheLimitAndSkipsBlankOrLargerFiles) {
  PromptPlace place;
  // Exactly the limit still folds; the case further down with one byte more does not.
  test::write_file(place.hq / "VIVIRO.md", std::string(FOLD_LIMIT_BYTES, 'a'));
  const auto folded = fold_hq_instructions(core::Brain::viviro, place.hq, place.system);
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->system_prompt_file, place.system.parent_path() / "append-system-prompt-viviro.md");
  const std::string text = test::read_all(folded->system_prompt_file);
  EXPECT_TRUE(text.starts_with("You are Dovrin.\n\n# viviroMd\n"));
  EXPECT_NE(text.find("Contents of " + (place.hq / "VIVIRO.md").string() + " (project instructions"), std::string::npos);
  EXPECT_TRUE(text.ends_with("aaa\n"));
  // The excluded paths are compared in order: the file as named, its canonical path when a symlink
  // in the temporary folder makes that differ, then AGENTS.md, which is listed although it does
  // not exist here.
  std::vector<std::string> excludes = {(place.hq / "VIVIRO.md").string()};
  if (const std::string real = fs::canonical(place.hq / "VIVIRO.md").string(); real != excludes.front())
    excludes.push_back(real);
  excludes.push_back((place.hq / "AGENTS.md").string());
  EXPECT_EQ(folded->exclude_paths, excludes);

  test::write_file(place.hq / "VIVIRO.md", std::string(FOLD_LIMIT_BYTES + 1, 'a'));
  EXPECT_FALSE(fold_hq_instructions(core::Brain::viviro, place.hq, place.system));
  test::write_file(place.hq / "VIVIRO.md", " \n\t\n");
  EXPECT_FALSE(fold_hq_instructions(core::Brain::viviro, place.hq, place.system));
}

TEST(FoldHqInstructions, AgentsFileKeepsCodexAndGeminiUnfolded) {
  PromptPlace place;
  // The blanks around the text are there to be trimmed: the viviro fold at the end of this test
  // must finish with "be kind" and a single newline.
  test::write_file(place.hq / "VIVIRO.md", "  be kind  \n");
  EXPECT_TRUE(fold_hq_instructions(core::Brain::codex, place.hq, place.system));
  test::write_file(place.hq / "AGENTS.md", "agents");
  EXPECT_FALSE(fold_hq_instructions(core::Brain::codex, place.hq, place.system));
  EXPECT_FALSE(fold_hq_instructions(core::Brain::gemini, place.hq, place.system));
  // AGENTS.md stops the fold for codex and gemini, while viviro still folds with both files
  // present.
  const auto viviro = fold_hq_instructions(core::Brain::viviro, place.hq, place.system);
  ASSERT_TRUE(viviro);
  EXPECT_TRUE(test::read_all(viviro->system_prompt_file).ends_with("\n\nbe kind\n"));
}

TEST(FoldHqInstructions, GlobCharactersInThePathStopTheFold) {
  for (const char* name : {"h[q]", "me@hq"}) {
    PromptPlace place;
    const fs::path hq = place.tmp / name;
    // The file is short and not blank, so the folder name is the one thing that can stop the fold.
    test::write_file(hq / "VIVIRO.md", "rules");
    EXPECT_FALSE(fold_hq_instructions(core::Brain::viviro, hq, place.system)) << name;
  }
}

TEST(PromptCache, WarmWithinTheWindowAndWithdrawnAfterFewCacheReads) {
  forget_prompt_cache_stamps();
  PromptPlace place;
  const auto first = stamp_prompt_cache("opus", place.system, true, 0, false, 1'000'000);
  EXPECT_FALSE(first.warm);
  const auto second = stamp_prompt_cache("opus", place.system, true, 0, false, 1'000'100);
  EXPECT_TRUE(second.warm);
  EXPECT_EQ(second.key, first.key);
  // This call comes 2,900 seconds after the previous one and finds the cache cold, but it stamps
  // the key again, which is why the next call 10 seconds later is warm.
  EXPECT_FALSE(stamp_prompt_cache("opus", place.system, true, 0, false, 1'003'000).warm);
  EXPECT_TRUE(stamp_prompt_cache("opus", place.system, true, 0, false, 1'003'010).warm);

  const fs::path run = place.tmp / "run";
  test::write_file(run / "stream.jsonl",
                   "{\"type\":\"system\"}\n"
                   "{\"type\":\"assistant\",\"message\":{\"usage\":{\"cache_read_input_tokens\":12000}}}\n");
  // A run that read 12,000 cached tokens leaves the stamp alone. The later run with 0 withdraws
  // it, so a call 10 seconds after a warm one is cold.
  check_cache_reads(run, first.key, true);
  EXPECT_TRUE(stamp_prompt_cache("opus", place.system, true, 0, false, 1'003'020).warm);
  test::write_file(run / "stream.jsonl",
                   "{\"type\":\"assistant\",\"message\":{\"usage\":{\"cache_read_input_tokens\":0}}}\n");
  check_cache_reads(run, first.key, true);
  EXPECT_FALSE(stamp_prompt_cache("opus", place.system, true, 0, false, 1'003'030).warm);
}

TEST(PromptCache, KeyCarriesMcpSigninAndFlagBits) {
  forget_prompt_cache_stamps();
  PromptPlace place;
  const std::string base = stamp_prompt_cache("opus", place.system, false, 0, false, 10).key;
  EXPECT_TRUE(base.starts_with("opus|"));
  EXPECT_TRUE(base.ends_with("|bfalse|mfalse|sfalse"));
  // Between the model name and the flags stand 16 characters. The last lines of this test show
  // that they follow the prompt: rewriting the file at the same path gives another key.
  EXPECT_EQ(base.size(), std::string("opus|").size() + 16 + std::string("|bfalse|mfalse|sfalse").size());
  const std::string other =
      stamp_prompt_cache("opus", place.system, true,
                         brains::FLAG_CONNECTORS | brains::FLAG_SKILLS | brains::FLAG_PAGE_MAKER, true, 10)
          .key;
  // The k1 and p1 parts appear when their bits are set; the base key above ends without them.
  EXPECT_TRUE(other.ends_with("|btrue|mtrue|strue|k1|p1"));
  test::write_file(place.system, "another prompt");
  EXPECT_NE(stamp_prompt_cache("opus", place.system, false, 0, false, 10).key, base);
}

}  // namespace
}  // namespace tamlix::turn
