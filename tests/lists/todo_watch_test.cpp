#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lists/todo_watch.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TodoWatch, OnlyAChangeOfTheSameFileCounts) {
  TodoLook a{"/hq/TODO.md", true, 10, 5};
  struct Case {
    std::optional<TodoLook> before;
    TodoLook now;
    bool changed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, a, false},
      {a, a, false},
      {a, TodoLook{"/hq/TODO.md", true, 11, 5}, true},
      {a, TodoLook{"/hq/TODO.md", true, 10, 6}, true},
      {a, TodoLook{"/hq/TODO.md", false, 0, 0}, true},
      {a, TodoLook{"/other/TODO.md", true, 11, 6}, false},
      {a, TodoLook{"/hq//TODO.md", true, 11, 6}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(todo_look_changed(c.before, c.now), c.changed) << c.now.path;

  test::TempDir tmp;
  EXPECT_FALSE(look_at_todo(tmp.path() / "TODO.md").exists);
  test::write_all(tmp.path() / "TODO.md", "abc");
  TodoLook seen = look_at_todo(tmp.path() / "TODO.md");
  EXPECT_TRUE(seen.exists);
  EXPECT_EQ(seen.size, 3u);
  EXPECT_GT(seen.mtime_ns, 0);
}

TEST(TodoWatch, TheLoopSeesEditsAndStopsAfterItsFourthCrash) {
  test::TempDir tmp;
  fs::path file = tmp.path() / "TODO.md";
  std::atomic<int> changes{0};
  std::atomic<int> looks{0};
  std::atomic<bool> crash{false};
  std::mutex guard;
  std::vector<std::string> said;
  TodoWatch watch;
  watch.pause = 20ms;
  watch.hq_root = [&]() -> Result<fs::path> {
    ++looks;
    if (crash) throw std::runtime_error("boom");
    return tmp.path();
  };
  watch.changed = [&] { ++changes; };
  watch.say = [&](const std::string& line) -> Result<void> {
    std::lock_guard lock(guard);
    said.push_back(line);
    return {};
  };
  std::thread loop([&] { todo_watch_loop(watch); });
  auto wait_for = [](auto done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  // The count goes up at the start of a look, so a second one means the first has finished and the
  // empty state is recorded.
  ASSERT_TRUE(wait_for([&] { return looks >= 2; }));
  EXPECT_EQ(changes, 0);  // the first look only records
  test::write_all(file, "- [ ] new\n");
  ASSERT_TRUE(wait_for([&] { return changes >= 1; }));
  // Two looks more: the first of them saw the edit as old news.
  const int seen = looks;
  ASSERT_TRUE(wait_for([&] { return looks >= seen + 2; }));
  EXPECT_EQ(changes, 1);
  fs::remove(file);
  ASSERT_TRUE(wait_for([&] { return changes >= 2; }));

  crash = true;
  loop.join();  // ends on its own after the fourth crash
  // Four crashes give only two messages, a restart and the final stop. After join the loop's
  // thread is gone, so said can be read without the lock.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(said[0].starts_with("my todo watcher crashed and i restarted it")) << said[0];
  EXPECT_TRUE(said[1].starts_with("my todo watcher keeps crashing, so i've stopped it.")) << said[1];
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace tamlix::lists
