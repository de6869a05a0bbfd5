#include "core/files.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/stuck_reads.hpp"
#include "support/test_support.hpp"

extern char** environ;

using namespace tamlix::core;
using tamlix::test::mode_of;
using tamlix::test::read_all;
using tamlix::test::TempDir;
using tamlix::test::write_all;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Sets a folder's modification time `seconds` into the past (negative: the future).
void age(const fs::path& p, long seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {now, now};
  times[1].tv_sec -= seconds;
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Every entry of the folder except those named.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string locked_error(const fs::path& file) {
  return file.string() + " is being written by another process (lock " + file.string() +
         ".lock.d held for longer than 100 × 100ms); the change was not applied — try again";
}

long elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ".{file}.tmp." and 32 lower-case hex digits: 128 random bits.
bool is_temp_name(const std::string& name, const std::string& file) {
  const std::string prefix = "." + file + ".tmp.";
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 32) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct Umask {
  explicit Umask(mode_t m) : old(umask(m)) {}
  ~Umask() { umask(old); }
  mode_t old;
};

}  // namespace

TEST(Files, TempSiblingIsHiddenBesideTheFileWithARandomName) {
  auto a = temp_sibling_path("/a/b/QUEUE.md");
  auto b = temp_sibling_path("/a/b/QUEUE.md");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parent_path(), fs::path("/a/b"));
  // Nothing another process could guess (no process id, no clock).
  EXPECT_TRUE(is_temp_name(a->filename().string(), "QUEUE.md")) << *a;
  EXPECT_TRUE(is_temp_name(b->filename().string(), "QUEUE.md")) << *b;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(temp_sibling_path("QUEUE.md")->parent_path(), fs::path());
  // A long name is cut so that the sibling's name still fits.
  EXPECT_LE(temp_sibling_path("/a/" + std::string(255, 'n'))->filename().string().size(), 255u);

  for (const char* bad : {"/", "a/..", ""}) {
    EXPECT_EQ(temp_sibling_path(bad).error(), std::string(bad) + " has no file name");
    EXPECT_EQ(with_file_lock(bad).error(), std::string(bad) + " has no file name");
  }
}

TEST(Files, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
  TempDir tmp;
  const fs::path file = tmp / "STATUS.json";
  ASSERT_TRUE(write_file_atomic(file, "first"));
  ASSERT_TRUE(write_bytes_atomic(file, std::string("se\0cond", 7)));
  EXPECT_EQ(read_all(file), std::string("se\0cond", 7));

  // Each failure names its step. The rename fails onto a folder: the folder
  // stays and no sibling is left.
  fs::create_directories(tmp / "taken/inside");
  const std::string refused = write_file_atomic(tmp / "taken", "x").error();
  const std::string head = "could not rename " + tmp.path().string() + "/";
  const std::string tail = " to " + (tmp / "taken").string() + ": Is a directory (os error 21)";
  ASSERT_TRUE(refused.starts_with(head) && refused.ends_with(tail)) << refused;
  EXPECT_TRUE(is_temp_name(refused.substr(head.size(), refused.size() - head.size() - tail.size()), "taken")) << refused;
  EXPECT_TRUE(fs::is_directory(tmp / "taken/inside"));
  EXPECT_EQ(write_file_atomic(tmp / "missing/f", "x").error(),
            "could not open the folder " + (tmp / "missing").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"STATUS.json", "taken"}));
}

// Every writer is the one atomic writer: a file that exists keeps its bits, a
// new one gets 0666 less the umask, a secret is 0600 whatever it had.
TEST(Files, AtomicWritesKeepOrSetThePermissionBits) {
  using Writer = Result<void> (*)(const fs::path&, std::string_view);
  const Writer shared = [](const fs::path& f, std::string_view t) { return write_file_atomic(f, t); };
  const Writer json = [](const fs::path& f, std::string_view) { return write_json_file(f, nlohmann::ordered_json(1)); };
  const Writer secret = [](const fs::path& f, std::string_view t) { return replace_private_file(f, t); };
  const Writer secret_deep = [](const fs::path& f, std::string_view t) { return write_private_file_atomic(f, t); };
  struct Case {
    const char* what;
    Writer write;
    mode_t umask;
    std::optional<unsigned> before;  // none: the file is new
    unsigned after;
  } cases[] = {
      {"shared, new", shared, 022, std::nullopt, 0644},
      {"shared, new, tight umask", shared, 077, std::nullopt, 0600},
      {"shared, private file stays private", shared, 022, 0600, 0600},
      {"shared, odd bits kept", shared, 022, 0640, 0640},
      {"shared, executable kept", shared, 077, 0755, 0755},
      {"json, private file stays private", json, 022, 0600, 0600},
      {"secret, new, open umask", secret, 0, std::nullopt, 0600},
      {"secret, wide file tightened", secret, 022, 0644, 0600},
      {"secret made with its folders", secret_deep, 0, std::nullopt, 0600},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path file = tmp / "f";
    if (c.before) {
      write_all(file, "old");
      ASSERT_EQ(chmod(file.c_str(), *c.before), 0);
    }
    Umask scoped(c.umask);
    ASSERT_TRUE(c.write(file, "new")) << c.what;
    EXPECT_EQ(mode_of(file), c.after) << c.what;
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"f"}) << c.what;
  }
  // Exact bits asked for: a script stays executable.
  TempDir tmp;
  Umask scoped(077);
  ASSERT_TRUE(write_file_atomic(tmp / "run.sh", "#!/bin/sh\n", 0755));
  EXPECT_EQ(mode_of(tmp / "run.sh"), 0755u);
}

TEST(Files, ReadersTreatMissingAsEmptyAndBadTextTheirOwnWay) {
  TempDir tmp;
  write_all(tmp / "bad.txt", "a\xff" "b\xe2\x82");
  write_all(tmp / "nul.txt", std::string("a\0b", 3));
  EXPECT_EQ(read_text_or_error(tmp / "none.txt").value(), "");
  EXPECT_EQ(read_file_or_empty(tmp / "none.txt").value(), "");
  EXPECT_EQ(read_text_or_error(tmp / "nul.txt").value(), std::string("a\0b", 3));
  EXPECT_EQ(read_text_or_error(tmp / "bad.txt").error(),
            "could not read " + (tmp / "bad.txt").string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_or_empty(tmp / "bad.txt").value(), "a\uFFFDb\uFFFD");
  using PathReader = Result<std::string> (*)(const fs::path&);
  for (PathReader reader : std::initializer_list<PathReader>{read_text_or_error, read_file_or_empty}) {
    EXPECT_EQ(reader(tmp.path()).error(),
              "could not read " + tmp.path().string() + ": Is a directory (os error 21)");
  }
}

// Whatever stands where a file should be, every reader answers at once, and
// says why it did not read it.
TEST(Files, TheReaderTakesOnlyRegularFilesOfBoundedSize) {
  TempDir tmp;
  tamlix::test::make_fifo(tmp / "pipe");
  fs::create_symlink("/dev/zero", tmp / "zero");
  write_all(tmp / "plain", "text");
  fs::create_symlink(tmp / "plain", tmp / "link");
  write_all(tmp / "big", std::string(2000, 'x'));
  const std::vector<fs::path> fifos = {tmp / "pipe"};
  const auto refused = [&](const fs::path& p, const std::string& why) { return "could not read " + p.string() + ": " + why; };
  struct Case {
    fs::path file;
    ReadLimits limits;
    std::string error;
  } cases[] = {
      {tmp / "pipe", {}, refused(tmp / "pipe", "it is a named pipe, not a regular file")},
      {tmp / "zero", {}, refused(tmp / "zero", "it is a device, not a regular file")},
      {tmp.path(), {}, refused(tmp.path(), "Is a directory (os error 21)")},
      {tmp / "big", {.max_bytes = 1000}, refused(tmp / "big", "it is 2000 bytes, over the limit of 1000")},
      {tmp / "link", {.follow_links = false}, refused(tmp / "link", "it is a symbolic link, which is not followed here")},
  };
  for (const auto& c : cases) {
    auto read = tamlix::test::answer_of([&] { return read_regular_file(c.file, c.limits); }, fifos);
    ASSERT_FALSE(read) << c.file;
    EXPECT_EQ(read.error(), c.error);
  }
  for (const fs::path& p : {tmp / "pipe", tmp / "zero"}) {
    EXPECT_EQ(tamlix::test::answer_of([&] { return read_text_or_error(p); }, fifos).error(), cases[p == tmp / "pipe" ? 0 : 1].error);
    EXPECT_FALSE(tamlix::test::answer_of([&] { return read_file_or_empty(p); }, fifos));
    EXPECT_EQ(tamlix::test::answer_of([&] { return read_file_head(p, 100); }, fifos), std::nullopt);
    EXPECT_FALSE(tamlix::test::answer_of([&] { return read_file_or_empty(FileBelow{tmp.path(), p.filename()}); }, fifos));
    EXPECT_EQ(tamlix::test::answer_of([&] { return read_json_file(p); }, fifos), std::nullopt);
  }
  // Below an outside folder no link is followed, and the sentence says so once.
  EXPECT_EQ(read_file_or_empty(FileBelow{tmp.path(), "link"}).error(),
            refused(tmp / "link", "it is a symbolic link, which is not followed here"));
  EXPECT_EQ(read_regular_file(tmp / "link").value(), "text");
  EXPECT_EQ(read_regular_file(tmp / "none").value(), std::nullopt);
  // A head read is a cut, not a refusal.
  EXPECT_EQ(read_file_head(tmp / "big", 10), std::string(10, 'x'));
}

TEST(Files, LossyTextReplacesEachBadSequenceOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \u00e9\u20ac\U0001F600", "plain \u00e9\u20ac\U0001F600"},
      {"\xff", "\uFFFD"},
      {"\xe2\x82", "\uFFFD"},             // a cut character is one replacement
      {"\xe2\x82" "a", "\uFFFD" "a"},
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},       // overlong form: no valid start
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is not UTF-8
      {std::string("\0", 1), std::string("\0", 1)},
      {"ab\xff" "cd\u00e9\xfe", "ab\uFFFD" "cd\u00e9\uFFFD"},  // runs around each bad byte are kept whole
  };
  // Each case also behind and before ASCII runs of every length up to two
  // words, so that its bytes fall at every place within the eight read at once.
  for (const auto& c : cases)
    for (std::size_t pad = 0; pad <= 17; ++pad) {
      const std::string before(pad, 'p'), after(17 - pad, 's');
      EXPECT_EQ(lossy_utf8(before + c.in + after), before + c.out + after) << pad;
      EXPECT_EQ(is_valid_utf8(before + c.in + after), c.in == c.out) << pad;
    }
}

TEST(Files, FileHeadReadsAtMostTheLimit) {
  TempDir tmp;
  write_all(tmp / "big.log", std::string(10'000, 'x'));
  EXPECT_EQ(read_file_head(tmp / "big.log", 4096), std::string(4096, 'x'));
  write_all(tmp / "cut.log", "ab\u20ac");
  EXPECT_EQ(read_file_head(tmp / "cut.log", 4), "ab\uFFFD");
  EXPECT_EQ(read_file_head(tmp / "none.log", 4096), std::nullopt);
  EXPECT_EQ(read_file_head(tmp.path(), 4096), std::nullopt);
}

TEST(Files, PrivateFilesAreOwnerOnly) {
  TempDir tmp;
  Umask open_umask(0);  // the bits must not depend on the umask
  ASSERT_TRUE(write_private_file(tmp / "key", "secret"));
  EXPECT_EQ(mode_of(tmp / "key"), 0600u);
  write_all(tmp / "shared.conf", "old old old");
  fs::permissions(tmp / "shared.conf", fs::perms(0644));
  ASSERT_TRUE(write_private_file(tmp / "shared.conf", "new"));
  EXPECT_EQ(read_all(tmp / "shared.conf"), "new");
  EXPECT_EQ(mode_of(tmp / "shared.conf"), 0644u);
  EXPECT_EQ(write_private_file(tmp / "no/key", "x").error(),
            "could not open " + (tmp / "no/key").string() + ": No such file or directory (os error 2)");

  // The replacing writers give the file 0600 whatever it had, through a renamed sibling.
  ASSERT_TRUE(write_private_file_atomic(tmp / "deep/er/token.json", "t1"));
  EXPECT_EQ(read_all(tmp / "deep/er/token.json"), "t1");
  EXPECT_EQ(mode_of(tmp / "deep/er/token.json"), 0600u);
  write_all(tmp / "headers", "old");
  fs::permissions(tmp / "headers", fs::perms(0644));
  ASSERT_TRUE(replace_private_file(tmp / "headers", "Authorization: Bearer x"));
  EXPECT_EQ(read_all(tmp / "headers"), "Authorization: Bearer x");
  EXPECT_EQ(mode_of(tmp / "headers"), 0600u);
  ASSERT_TRUE(write_private_file_atomic(tmp / "shared.conf", "again"));
  EXPECT_EQ(mode_of(tmp / "shared.conf"), 0600u);
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"key", "shared.conf", "deep", "headers"}));
  EXPECT_EQ(entries(tmp / "deep/er"), (std::set<std::string>{"token.json"}));
}

TEST(Files, JsonFilesAreIndentedWithoutFinalNewlineAndReadStrictly) {
  TempDir tmp;
  nlohmann::ordered_json v = {{"b", "x"}, {"a", {1, 2}}};
  const fs::path file = tmp / "new/folder/state.json";
  ASSERT_TRUE(write_json_file(file, v));
  EXPECT_EQ(read_all(file), "{\n  \"b\": \"x\",\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(read_json_file(file), v);

  write_all(tmp / "blocked", "a file");
  EXPECT_EQ(write_json_file(tmp / "blocked/x.json", v).error(),
            "could not create " + (tmp / "blocked").string() + ": Not a directory (os error 20)");

  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{" {\"a\": 1}\n", true}, {"1 2", false}, {"{\"a\": 1,}", false}, {"", false}, {"[1] x", false}};
  for (const auto& c : cases) {
    write_all(tmp / "in.json", c.text);
    EXPECT_EQ(read_json_file(tmp / "in.json").has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(read_json_file(tmp / "none.json"), std::nullopt);
}

TEST(FileLock, IsADirectoryBesideTheFileHeldForTheScope) {
  TempDir tmp;
  const fs::path file = tmp / "QUEUE.md";
  const fs::path lock_dir = tmp / "QUEUE.md.lock.d";
  {
    auto lock = with_file_lock(file);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(lock->dir(), lock_dir);
    EXPECT_TRUE(fs::is_directory(lock_dir));
    FileLock moved = std::move(*lock);
    EXPECT_TRUE(fs::is_directory(lock_dir));
  }
  EXPECT_FALSE(fs::exists(lock_dir));
  EXPECT_EQ(with_file_lock(tmp / "missing/QUEUE.md").error(),
            "could not create the lock directory " + (tmp / "missing/QUEUE.md.lock.d").string() +
                ": No such file or directory (os error 2)");
}

// A holder that overran the 30 seconds loses its lock to the waiter who broke
// it; letting go afterwards must not remove the new holder's directory.
TEST(FileLock, ALateReleaseLeavesTheNewHoldersLock) {
  TempDir tmp;
  const fs::path file = tmp / "QUEUE.md";
  const fs::path lock_dir = tmp / "QUEUE.md.lock.d";
  std::optional<Result<FileLock>> a(with_file_lock(file));
  ASSERT_TRUE(*a) << a->error();
  // Removed under its holder (by hand, or by a writer that does not look for
  // the holder's lock on it) and taken anew by another.
  fs::remove(lock_dir);
  auto b = with_file_lock(file);
  ASSERT_TRUE(b) << b.error();
  a.reset();
  EXPECT_TRUE(fs::is_directory(lock_dir)) << "the old holder removed the new holder's lock";
  {
    // Moved on, the lock stays held; its last holder removes it.
    FileLock moved = std::move(*b);
    EXPECT_TRUE(fs::is_directory(lock_dir));
  }
  EXPECT_FALSE(fs::exists(lock_dir));
}

// A taker that slept between its tries would wait 100 ms for each; on a
// busy machine one lock's time alone cannot tell a sleep from a slow turn, so
// many locks are taken and the time is held against what their sleeps alone
// would cost.
TEST(FileLock, AbandonedLockIsTakenAtOnce) {
  constexpr int locks = 100;
  constexpr long one_sleep_ms = 100;
  TempDir tmp;
  for (int i = 0; i < locks; ++i) {
    fs::create_directory(tmp / fmt::format("ASKS{}.md.lock.d", i));
    age(tmp / fmt::format("ASKS{}.md.lock.d", i), 40);
  }
  auto start = Clock::now();
  for (int i = 0; i < locks; ++i) {
    auto lock = with_file_lock(tmp / fmt::format("ASKS{}.md", i));
    ASSERT_TRUE(lock) << lock.error();
  }
  long took = elapsed_ms(start);
  EXPECT_LT(took, locks * one_sleep_ms / 2) << "it slept: " << locks << " abandoned locks took " << took
                                            << " ms, and one sleep each would be " << locks * one_sleep_ms << " ms";
  EXPECT_TRUE(entries(tmp.path()).empty());

  // An abandoned lock that is not empty cannot be removed: all tries pass at
  // once, where 100 tries with a sleep between them take ten seconds.
  const fs::path file = tmp / "ASKS.md";
  fs::create_directories(tmp / "ASKS.md.lock.d/junk");
  age(tmp / "ASKS.md.lock.d", 40);
  start = Clock::now();
  EXPECT_EQ(with_file_lock(file).error(), locked_error(file));
  took = elapsed_ms(start);
  EXPECT_LT(took, 100 * one_sleep_ms / 2) << "its 100 tries took " << took << " ms";
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"ASKS.md.lock.d"}));
}

TEST(FileLock, BreakersOfAnAbandonedLockNeverHoldItTogether) {
  // Many files, each with an abandoned lock found by eight waiters at the same
  // moment: every file must still have one holder at a time.
  constexpr int files = 16, per_file = 8;
  TempDir tmp;
  std::vector<std::atomic<int>> holders(files), most(files);
  for (int f = 0; f < files; ++f) {
    fs::create_directory(tmp / fmt::format("f{}.md.lock.d", f));
    age(tmp / fmt::format("f{}.md.lock.d", f), 40);
  }
  std::latch start(files * per_file);
  std::vector<std::thread> threads;
  for (int f = 0; f < files; ++f) {
    for (int t = 0; t < per_file; ++t) {
      threads.emplace_back([&, f, t] {
        const fs::path file = tmp / fmt::format("f{}.md", f);
        start.arrive_and_wait();
        auto lock = with_file_lock(file);
        ASSERT_TRUE(lock) << lock.error();
        int now = ++holders[f];
        int seen = most[f].load();
        while (now > seen && !most[f].compare_exchange_weak(seen, now)) {}
        auto old = read_text_or_error(file);
        ASSERT_TRUE(old);
        ASSERT_TRUE(write_file_atomic(file, *old + std::to_string(t) + "\n"));
        --holders[f];
      });
    }
  }
  std::set<std::string> want;
  for (auto& th : threads) th.join();
  for (int f = 0; f < files; ++f) {
    EXPECT_EQ(most[f].load(), 1) << "f" << f;
    auto text = read_all(tmp / fmt::format("f{}.md", f));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), per_file) << "f" << f;
    want.insert(fmt::format("f{}.md", f));
  }
  EXPECT_EQ(entries(tmp.path()), want);
}

// The one slow test: a lock that is never let go, and one dated in the future,
// each fail after the full wait of about ten seconds.
TEST(FileLock, HeldLockFailsAfterTheFullWait) {
  TempDir tmp;
  fs::create_directory(tmp / "fresh.md.lock.d");
  fs::create_directory(tmp / "future.md.lock.d");
  age(tmp / "future.md.lock.d", -3600);
  write_all(tmp / "fresh.md", "kept");
  auto start = Clock::now();
  Result<FileLock> future = fail("not run");
  std::thread other([&] { future = with_file_lock(tmp / "future.md"); });
  auto fresh = with_file_lock(tmp / "fresh.md");
  other.join();
  EXPECT_GE(elapsed_ms(start), 9'900);
  EXPECT_EQ(fresh.error(), locked_error(tmp / "fresh.md"));
  EXPECT_EQ(future.error(), locked_error(tmp / "future.md"));
  EXPECT_TRUE(fs::is_directory(tmp / "future.md.lock.d"));
  EXPECT_EQ(read_all(tmp / "fresh.md"), "kept");
}

// The tool kit scripts take the same lock with a plain mkdir: a bash writer
// and this program's writer each add 200 lines to one file at the same time.
TEST(FileLock, AgreesWithTheScriptsMkdirLock) {
  TempDir tmp;
  const fs::path file = tmp / "QUEUE.md";
  write_all(file, "");
  const char* script = R"(
f=$1; l="$f.lock.d"
for i in $(seq 1 200); do
  n=0
  until mkdir "$l" 2>/dev/null; do
    n=$((n+1))
    if [ "$n" -ge 100 ]; then echo "could not lock $f after 10s; not writing" >&2; exit 1; fi
    sleep 0.1
  done
  echo "bash $i" >> "$f"
  rmdir "$l"
done
)";
  std::string file_arg = file.string();
  char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("-c"), const_cast<char*>(script),
                  const_cast<char*>("bash"), file_arg.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "bash", nullptr, nullptr, argv, environ), 0);
  for (int i = 1; i <= 200; ++i) {
    {
      auto lock = with_file_lock(file);
      ASSERT_TRUE(lock) << lock.error();
      auto old = read_text_or_error(file);
      ASSERT_TRUE(old) << old.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a change takes a moment
      ASSERT_TRUE(write_file_atomic(file, *old + "cpp " + std::to_string(i) + "\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::set<std::string> want, got;
  for (int i = 1; i <= 200; ++i) {
    want.insert("bash " + std::to_string(i));
    want.insert("cpp " + std::to_string(i));
  }
  std::string text = read_all(file);
  std::size_t lines = 0;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1, ++lines) {
    got.insert(text.substr(at, nl - at));
  }
  EXPECT_EQ(lines, 400u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"QUEUE.md"}));
}

TEST(Files, APrivateFileMadeOnceIsNeverReplaced) {
  tamlix::test::TempDir dir;
  const auto file = dir / "apps/key.json";
  auto made = tamlix::core::create_private_file_once(file, "first");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(*made);
  EXPECT_EQ(tamlix::test::mode_of(file) & 0777, 0600u);
  auto again = tamlix::core::create_private_file_once(file, "second");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(tamlix::test::read_all(file), "first");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "apps"), std::filesystem::directory_iterator()), 1);
}
