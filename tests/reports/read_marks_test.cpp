#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "reports/read_marks.hpp"
#include "reports/views_fixture.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;

TEST(ReadMarkOrder, IdKeys) {
  const unsigned __int128 big = (static_cast<unsigned __int128>(1) << 100) + 7;
  struct Case {
    std::string id;
    unsigned __int128 first;
    std::uint64_t second;
  };
  const std::vector<Case> cases = {
      {"t1700000000123-4", 1700000000123u, 4},
      {"tt5", 5, 0},
      {"abc-7", 0, 7},
      {"t1-x", 1, 0},
      {"t1-2-3", 1, 0},
      {"t-9", 0, 9},
      {"t1267650600228229401496703205383-1", big, 1},
      // Past 128 bits, past 64 bits: no such number.
      {"t999999999999999999999999999999999999999-18446744073709551616", 0, 0},
      {"t3-18446744073709551615", 3, 18446744073709551615ull},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const auto key = mark_id_key(c.id);
    EXPECT_TRUE(key.first == c.first) << c.id;
    EXPECT_EQ(key.second, c.second) << c.id;
  }
  EXPECT_TRUE(mark_is_newer({"t1-1", 11, "mac"}, {"t9-9", 10, "mac"}));
  EXPECT_TRUE(mark_is_newer({"t10-0", 10, "mac"}, {"t9-9", 10, "mac"}));
  EXPECT_FALSE(mark_is_newer({"t9-9", 10, "mac"}, {"t9-9", 10, "phone"}));
  EXPECT_FALSE(mark_is_newer({"t9-8", 10, "mac"}, {"t9-9", 10, "mac"}));
}

class ReadMarks : public test_views::ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    std::string lines;
    // 450 lines a second apart; her lines and his take turns, with an
    // undecodable line and a blank one among them.
    for (int i = 1; i <= 450; ++i)
      lines += fmt::format(R"({{"id":"t{}-0","role":"{}","text":"line {}","ts":{}}})", 1000 + i,
                           i % 2 ? "dovrin" : "owner", i, 5000 + i) + "\n";
    lines += "not a line\n\n";
    // Two lines with the same time.
    lines += R"({"id":"t2000-1","role":"dovrin","text":"a","ts":9000})" "\n";
    lines += R"({"id":"t2000-2","role":"dovrin","text":"b","ts":9000})" "\n";
    write_file(data / "transcript.jsonl", lines);
  }
  std::string stored() const { return read_all(data / "read-mark.json"); }
  Result<std::string> mark(const std::string& id) { return call("read_mark_set", {{"id", id}}); }
};

TEST_F(ReadMarks, TheMarkOnlyMovesForward) {
  struct Step {
    std::string id;
    std::string answer;  // the mark in force, as the command answers and the file holds it
  };
  const std::vector<Step> steps = {
      {"t1449-0", R"({"id":"t1449-0","ts":5449,"by":"mac"})"},
      // The same line again, then an older one: the mark stays.
      {"t1449-0", R"({"id":"t1449-0","ts":5449,"by":"mac"})"},
      {"t1300-0", R"({"id":"t1449-0","ts":5449,"by":"mac"})"},
      // His own line can be marked.
      {"t1450-0", R"({"id":"t1450-0","ts":5450,"by":"mac"})"},
      // At the same time, the greater id key wins, in one order only.
      {"t2000-2", R"({"id":"t2000-2","ts":9000,"by":"mac"})"},
      {"t2000-1", R"({"id":"t2000-2","ts":9000,"by":"mac"})"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.id);
    auto answer = mark(s.id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, s.answer);
    EXPECT_EQ(stored(), s.answer);
  }
}

TEST_F(ReadMarks, EqualTimesMoveByTheGreaterId) {
  ASSERT_TRUE(mark("t2000-1"));
  EXPECT_EQ(*mark("t2000-2"), R"({"id":"t2000-2","ts":9000,"by":"mac"})");
}

TEST_F(ReadMarks, OnlyTheNewestLinesCanBeMarked) {
  // 452 lines that read: the newest 400 reach back to line 53.
  EXPECT_TRUE(mark("t1053-0"));
  for (const std::string id : {"t1052-0", "t1001-0", "t9-9", ""}) {
    auto refused = mark(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "no such message");
  }
  fs::remove(data / "read-mark.json");
  ASSERT_FALSE(mark("t1001-0"));
  EXPECT_FALSE(fs::exists(data / "read-mark.json"));
  EXPECT_FALSE(call("read_mark_set", core::json::Json::object()));
}

TEST_F(ReadMarks, APhonesNewerMarkStands) {
  const std::string phone = R"({"id":"t2000-1","ts":9000,"by":"phone"})";
  write_file(data / "read-mark.json", phone);
  EXPECT_EQ(*mark("t1449-0"), phone);
  EXPECT_EQ(stored(), phone);
  ASSERT_TRUE(read_marks(data));
  EXPECT_EQ(read_marks(data)->by, "phone");
  // A file that holds no mark is as none.
  write_file(data / "read-mark.json", "{\"id\":3}");
  EXPECT_FALSE(read_marks(data));
  EXPECT_EQ(*mark("t1449-0"), R"({"id":"t1449-0","ts":5449,"by":"mac"})");
}

TEST_F(ReadMarks, ASetterWaitsForTheOtherSettersLock) {
  ASSERT_TRUE(mark("t1449-0"));
  const std::string before = stored();
  // The phone link holds the lock; the window's set waits for it, napping between its tries.
  auto held = core::with_file_lock(data / "read-mark.json");
  ASSERT_TRUE(held);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  Result<std::string> moved = core::fail("not run");
  std::thread window([&] {
    tid = test::thread_id();
    moved = mark("t2000-2");
    done = true;
  });
  EXPECT_TRUE(test::eventually([&] { return done || (tid && test::napping(tid)); }, std::chrono::seconds(20)));
  EXPECT_FALSE(done.load()) << "the set did not wait for the lock";
  EXPECT_EQ(stored(), before);
  held = core::fail("released");
  window.join();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(stored(), R"({"id":"t2000-2","ts":9000,"by":"mac"})");
}

}  // namespace
}  // namespace tamlix::reports
