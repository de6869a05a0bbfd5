/*
 * Checks the timers.json store: the exact text written, what is read back from good and bad text,
 * how ids are given, and which state a timer's fields add up to. Changes go through
 * change_timer_file, which hands the loaded TimersFile to a callback and writes it back only when
 * the callback succeeds. Success or failure, the lock folder timers.json.lock.d must be gone
 * afterwards.
 */
#include "timers/timer_store.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::timers;
using tamlix::test::TempDir;

namespace {

// The order of a directory listing is unspecified, so index the result only after checking that it
// holds a single entry.
std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("timers.json.bad-")) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(TimerStore, ReadsWhatItWritesInTheFilesForm) {
  TimersFile file;
  file.next_id = 2;
  // Filled by position: id, kind, label, set_at, fires_at, secs, fired_at, cancelled_at,
  // stopped_at, line_id. A field added in the middle would shift the values here.
  file.timers.push_back(Timer{1, TimerKind::timer, "tea", 100, 700, 600, 701, std::nullopt, 705, "42"});
  file.timers.push_back(Timer{2, TimerKind::reminder, "", 100, 900, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt});
  const auto text = write_timers(file);
  ASSERT_TRUE(text) << text.error();
  // Unset fields are not all written alike: secs, fired_at and cancelled_at appear as null, while
  // stopped_at and line_id are left out, as the second timer shows.
  EXPECT_EQ(*text, R"({
  "next_id": 2,
  "timers": [
    {
      "id": 1,
      "kind": "timer",
      "label": "tea",
      "set_at": 100,
      "fires_at": 700,
      "secs": 600,
      "fired_at": 701,
      "cancelled_at": null,
      "stopped_at": 705,
      "line_id": "42"
    },
    {
      "id": 2,
      "kind": "reminder",
      "label": "",
      "set_at": 100,
      "fires_at": 900,
      "secs": null,
      "fired_at": null,
      "cancelled_at": null
    }
  ]
})");
  const TimersFile back = read_timers(*text);
  ASSERT_EQ(back.timers.size(), 2u);
  EXPECT_EQ(back.timers[0].line_id, "42");
  EXPECT_EQ(back.timers[0].stopped_at, 705);
  EXPECT_FALSE(back.timers[1].secs);
  EXPECT_FALSE(back.timers[1].stopped_at);
  EXPECT_FALSE(back.timers[1].line_id);
}

TEST(TimerStore, TextsThatDoNotReadAreAnEmptyStore) {
  // Text that cannot be read gives no timers and next_id 0, even where it states a next_id.
  // Unknown keys and a missing label are accepted; a repeated key or an unknown kind spoils the
  // file.
  const struct {
    const char* text;
    std::size_t timers;
    std::uint64_t next_id;
  } cases[] = {
      {"", 0, 0},
      {"  \n\t", 0, 0},
      {"{}", 0, 0},
      {R"({"next_id": 3})", 0, 3},
      {R"({"timers": [{"id": 1, "kind": "timer", "set_at": 1, "fires_at": 2, "extra": true}], "other": 1})", 1, 0},
      // One timer without fires_at spoils the whole file.
      {R"({"next_id": 2, "timers": [{"id": 1, "kind": "timer", "set_at": 1, "fires_at": 2},
                                     {"id": 2, "kind": "timer", "set_at": 1}]})", 0, 0},
      {R"({"next_id": 1, "next_id": 2})", 0, 0},
      {R"({"timers": [{"id": 1, "id": 1, "kind": "timer", "set_at": 1, "fires_at": 2}]})", 0, 0},
      {R"({"timers": [{"id": 1, "kind": "alarm", "set_at": 1, "fires_at": 2}]})", 0, 0},
      {"{not json", 0, 0},
  };
  for (const auto& c : cases) {
    const TimersFile file = read_timers(c.text);
    EXPECT_EQ(file.timers.size(), c.timers) << c.text;
    EXPECT_EQ(file.next_id, c.next_id) << c.text;
  }
}

TEST(TimerStore, IdsFollowTheHighestGivenOrStored) {
  TempDir tmp;
  // next_id holds the last id given, not the one to give next. Here it lags behind the stored id
  // 7, so the new id is 7 + 1 = 8, and 8 is what next_id becomes.
  tamlix::test::write_file(tmp / "timers.json",
                           R"({"next_id": 3, "timers": [{"id": 7, "kind": "timer", "set_at": 1, "fires_at": 2, "junk": 1}]})");
  std::uint64_t given = 0;
  ASSERT_TRUE(change_timer_file(tmp.path(), [&](TimersFile& f) -> tamlix::Result<void> {
    given = give_timer_id(f);
    return {};
  }));
  EXPECT_EQ(given, 8u);
  const TimersFile after = load_timers(tmp.path());
  EXPECT_EQ(after.next_id, 8u);
  // Keys the reader does not know are gone after the rewrite.
  EXPECT_EQ(tamlix::test::read_all(tmp / "timers.json").find("junk"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp / "timers.json.lock.d"));
}

TEST(TimerStore, ADamagedFileIsKeptAsideBeforeTheFirstRewrite) {
  TempDir tmp;
  const std::string damaged = R"({"next_id": 4, "timers": [{"id": 4, "kind": "timer"}]})";
  tamlix::test::write_file(tmp / "timers.json", damaged);
  EXPECT_TRUE(load_timers(tmp.path()).timers.empty());
  EXPECT_TRUE(kept_aside(tmp.path()).empty()) << "a look must not move the file";
  // The damaged text's next_id of 4 is lost with its timers, so ids start again from 1 in the new
  // file.
  ASSERT_TRUE(change_timer_file(tmp.path(), [](TimersFile& f) -> tamlix::Result<void> {
    EXPECT_TRUE(f.timers.empty());
    EXPECT_EQ(give_timer_id(f), 1u);
    return {};
  }));
  const auto aside = kept_aside(tmp.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(tamlix::test::read_all(aside[0]), damaged);
  EXPECT_EQ(load_timers(tmp.path()).next_id, 1u);
}

TEST(TimerStore, AFailedChangeWritesNothingAndFreesTheLock) {
  TempDir tmp;
  const std::string before = R"({"next_id": 1, "timers": []})";
  tamlix::test::write_file(tmp / "timers.json", before);
  auto changed = change_timer_file(tmp.path(), [](TimersFile& f) -> tamlix::Result<void> {
    // Changes the loaded copy before failing, so the unchanged file below shows that a half-made
    // change is dropped.
    f.next_id = 99;
    return tamlix::fail("no");
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "no");
  EXPECT_EQ(tamlix::test::read_all(tmp / "timers.json"), before);
  EXPECT_FALSE(std::filesystem::exists(tmp / "timers.json.lock.d"));
}

TEST(TimerStore, StatesFollowFromTheFields) {
  const std::int64_t now = 10'000;
  // Both fires_at and fired_at lie 899 s back, the last second of a ring.
  Timer t{1, TimerKind::timer, "", 0, now - 899, std::nullopt, now - 899, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(is_ringing(t, now));
  EXPECT_FALSE(counting_down(t));
  // Only fires_at moves; fired_at stays at 899 s. That the ring is over shows it is measured from
  // the time set and not from when the timer went off.
  t.fires_at = now - 900;
  EXPECT_FALSE(is_ringing(t, now)) << "a ring lasts 900 s from its time";
  // Well inside the ring again, so that the kind, and after it stopped_at, is the one thing that
  // can end it.
  t.fires_at = now - 10;
  t.kind = TimerKind::reminder;
  EXPECT_FALSE(is_ringing(t, now));
  t.kind = TimerKind::timer;
  t.stopped_at = now;
  EXPECT_FALSE(is_ringing(t, now));
}
