/*
 * Checks that keeping an opener turns the current scene into one transcript line, exactly once,
 * and that the state reply has sound defaults. scene_at writes a scene into a temporary data
 * folder, keep_opener reads it back, and the results are checked in its return value, the
 * callback, the state and the transcript.
 */
#include <gtest/gtest.h>

#include "core/ledger_forgotten.hpp"
#include "curiosity/commands.hpp"
#include "lists/transcript.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

constexpr std::int64_t kKeepNow = 1'800'000'000;

// Ids 1 to ids go both into the scene and into the pool's refs, so each id the scene names has a
// passage to be found.
void scene_at(const std::filesystem::path& data, std::int64_t at, std::size_t ids) {
  ASSERT_TRUE(change_curiosity_state(data, [&](Pool& p) {
    p.current = Scene{"the moth is still in the logbook", "callback", at, std::nullopt, {}, std::nullopt};
    for (std::uint64_t i = 1; i <= ids; ++i) {
      p.current->ids.push_back(i);
      p.refs.push_back(LedgerRef{i, 0.5, "note", std::nullopt, "docs/a.md", "s", false});
    }
  }));
}

TEST(KeepOpener, KeptOnceAsHerLineWithAtMostEightPassages) {
  test::TempDir data;
  // 1200 seconds is the oldest age still kept; the next test shows that 1201 is too old. Eleven
  // passages go beyond the limit of eight.
  scene_at(data.path(), kKeepNow - 1200, 11);
  std::vector<core::Turn> announced;
  auto kept = keep_opener(data.path(), kKeepNow, [&](const core::Turn& t) { announced.push_back(t); });
  ASSERT_TRUE(kept) << kept.error();
  // The outer result tells of errors, the inner one whether a turn was kept, so both are checked
  // before use.
  ASSERT_TRUE(*kept);
  EXPECT_EQ((*kept)->role, "dovrin");
  EXPECT_EQ((*kept)->text, "the moth is still in the logbook");
  EXPECT_EQ((*kept)->ledger.size(), 8u);
  ASSERT_EQ(announced.size(), 1u);
  // The turn's id is stored in the scene, which marks it as kept for later calls.
  EXPECT_EQ(read_curiosity_state(data.path()).current->kept_turn, (*kept)->id);
  auto lines = lists::read_transcript_lines(data.path() / "transcript.jsonl", 10);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 1u);

  auto again = keep_opener(data.path(), kKeepNow + 1, [&](const core::Turn& t) { announced.push_back(t); });
  ASSERT_TRUE(again);
  // A repeat is a success with nothing in it: no second announcement.
  EXPECT_FALSE(*again);
  EXPECT_EQ(announced.size(), 1u);
}

TEST(KeepOpener, AnOldSceneOrNoneGivesNull) {
  test::TempDir data;
  auto none = keep_opener(data.path(), kKeepNow, nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  scene_at(data.path(), kKeepNow - 1201, 0);
  auto old = keep_opener(data.path(), kKeepNow, nullptr);
  ASSERT_TRUE(old);
  EXPECT_FALSE(*old);
  // Nothing kept also means that no transcript file is created.
  EXPECT_FALSE(std::filesystem::exists(data / "transcript.jsonl"));
}

TEST(CuriosityStateCommand, DefaultsWithoutAStateFile) {
  test::TempDir data;
  test::write_file(data / "settings.json", R"({"hq_root": "/nowhere", "tamlix_root": "", "theme": "system", "memory": {"web_lookups": true}})");
  const CuriosityStateReply reply = curiosity_state_of(data.path(), data.path(), kKeepNow);
  const std::string text = core::json::write_compact(reply).value();
  EXPECT_EQ(text,
            R"({"running":false,"lastRun":null,"lastOkAt":null,"callbacks":0,"thoughts":0,"fresh":false,"webLookups":true})");
  // Without the memory section, web lookups count as off.
  test::write_file(data / "settings.json", R"({"hq_root": "/nowhere", "tamlix_root": "", "theme": "system"})");
  EXPECT_FALSE(curiosity_state_of(data.path(), data.path(), kKeepNow).web_lookups);
}

}  // namespace
}  // namespace tamlix::curiosity
