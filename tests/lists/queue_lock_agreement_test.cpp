#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "lists/queue.hpp"
#include "lists/queue_change.hpp"
#include "lists/queue_rows.hpp"
#include "lists/rows.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;

// The kit's scripts and the program's own writers change QUEUE.md at the same
// time, each under the one lock directory they agree on. Whatever order the
// lock hands them out in, no row may be lost or doubled, no edit may land on
// a stale copy of the file, and nothing of the lock or the rewrites may be
// left behind.
//
// A writer refused by a busy lock (10 s of waiting) did not write anything:
// the kit says so with "could not lock QUEUE.md ...", the program with
// "... is being written by another process ...". Both sides here do what a
// real caller does with that sentence: try again, up to a bound. The
// refusals are counted and printed; they are not failures, since on a
// loaded machine a holder running a python check can keep the lock a while.
constexpr int kScriptRows = 40;        // per shell
constexpr int kProgramRows = 50;       // per adding thread
constexpr int kEditTargets = 24;       // rows whose words the program keeps changing
constexpr int kProgramMoves = 30;      // failed rows the program dismisses
constexpr int kScriptMoves = 30;       // queued rows queue.sh marks failed
constexpr int kMaxRetries = 30;        // per write, after a busy-lock refusal
constexpr std::uint64_t kShellLimitSecs = 1800;

constexpr std::string_view kProgramBusy = "is being written by another process";

// Two shells add rows with note.sh; one retries a write only when note.sh said
// the lock was busy (then nothing was written). Prints one line per write
// that went wrong and, last, "busy {count}".
constexpr const char* kNoteLoop = R"(
kit=$1 tag=$2 n=$3 busy=0
for ((i = 1; i <= n; i++)); do
  text=$(printf 'kit shell %s request %03d under the lock' "$tag" "$i")
  for ((try = 0; try <= MAX_RETRIES; try++)); do
    out=$("$kit/note.sh" queue "$text" 2>&1) && rc=0 || rc=$?
    if ((rc == 1)) && [[ $out == *"could not lock QUEUE.md after 10s; not writing"* ]]; then
      busy=$((busy + 1))
      continue
    fi
    break
  done
  [[ $rc == 0 && $out == "appended to QUEUE.md" ]] || printf 'row %s: exit %s: %s\n' "$i" "$rc" "$out"
done
printf 'busy %s\n' "$busy"
)";

// A third shell moves rows with queue.sh: a kit writer that rewrites the
// whole file through a temporary sibling.
constexpr const char* kMoveLoop = R"(
kit=$1
shift
busy=0
for stamp in "$@"; do
  for ((try = 0; try <= MAX_RETRIES; try++)); do
    out=$("$kit/queue.sh" set-if queued failed "added:$stamp" --reason "failed by the kit" 2>&1) && rc=0 || rc=$?
    if ((rc == 1)) && [[ $out == *"could not lock QUEUE.md"* ]]; then
      busy=$((busy + 1))
      continue
    fi
    break
  done
  [[ $rc == 0 && $out == "1 item(s) -> failed" ]] || printf 'move %s: exit %s: %s\n' "$stamp" "$rc" "$out"
done
printf 'busy %s\n' "$busy"
)";

std::string with_retries_bound(std::string loop) {
  const std::string key = "MAX_RETRIES";
  for (auto at = loop.find(key); at != std::string::npos; at = loop.find(key)) loop.replace(at, key.size(), std::to_string(kMaxRetries));
  return loop;
}

std::string seed_stamp(int i) { return fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60, i % 60); }
std::string edit_words(int k, int version) {
  return version == 0 ? fmt::format("seed edit target {:02} at its first words", k)
                      : fmt::format("seed edit target {:02} now at version {:03}", k, version);
}
std::string move_words(int k) { return fmt::format("seed failed row {:02} awaiting the owner", k); }
std::string kit_move_words(int k) { return fmt::format("seed queued row {:02} for the kit to fail", k); }
std::string kit_words(char tag, int i) { return fmt::format("kit shell {} request {:03} under the lock", tag, i); }
std::string program_words(int thread, int i) { return fmt::format("program thread {} row {:04} beside the kit", thread, i); }

// Calls `write` again while its error is the program's busy-lock sentence.
template <class F>
auto retry_busy(F write, std::atomic<int>& busy) {
  auto result = write();
  for (int i = 0; i < kMaxRetries && !result && result.error().find(kProgramBusy) != std::string::npos; ++i) {
    ++busy;
    result = write();
  }
  return result;
}

// Lock directories and temporary files anywhere below the folder.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory() && (name.ends_with(".lock.d") || name.ends_with(".break"))) found.push_back(entry.path().string());
    else if (!entry.is_directory() && name.find(".tmp") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

struct ShellRun {
  std::vector<std::string> problems;  // every output line but the last
  int busy = -1;
  std::string error;
};

ShellRun read_shell(const Result<core::ScriptOutput>& run) {
  ShellRun out;
  if (!run) {
    out.error = run.error();
    return out;
  }
  if (!run->success) out.error = fmt::format("exit {}: {}", run->exit_code.value_or(-1), run->stderr);
  std::istringstream lines(run->stdout);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("busy ")) out.busy = std::stoi(line.substr(5));
    else out.problems.push_back(line);
  }
  return out;
}

class QueueLockAgreement : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(kit);
    for (const auto& entry : fs::directory_iterator(fs::path(::tamlix::test::source_dir()) / "kit" / "scripts")) {
      if (!entry.is_regular_file()) continue;
      fs::copy_file(entry.path(), kit / entry.path().filename());
      fs::permissions(kit / entry.path().filename(), static_cast<fs::perms>(0755));
    }
    ASSERT_TRUE(fs::exists(kit / "note.sh"));
    ASSERT_TRUE(fs::exists(kit / "queue.sh"));
    ASSERT_TRUE(fs::exists(kit / "row-held.sh"));
    fs::create_directories(data);
    fs::create_directories(hq / "Log");
  }

  core::Command shell(const char* loop, std::vector<std::string> args) const {
    core::Command c;
    c.program = core::bash_path();
    c.args = {"-c", with_retries_bound(loop), "loop", kit.string()};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.folder = hq;
    c.env_unset = {"HQ_QUEUE_LOCK_HELD", "HQ_NOTE_STATUS", "HQ_NOTE_META", "HQ_NOTE_ALLOW_TWIN", "HQ_APP_SETTINGS", "ROW_HELD_LOOSE"};
    c.env_set = {{"HOME", tmp.path().string()}, {"XDG_DATA_HOME", (tmp.path() / "share").string()}, {"HQ_APP_CONFIG", data.string()}};
    c.kill_group_on_exit = true;
    return c;
  }

  TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  test::ScopedEnv app{"HQ_APP_CONFIG", (tmp.path() / "share" / "com.tamlix.app").string()};
  fs::path data = tmp.path() / "share" / "com.tamlix.app";
  fs::path hq = tmp.path() / "HQ";
  fs::path kit = hq / ".viviro" / "scripts";
};

TEST_F(QueueLockAgreement, KitScriptsAndProgramWritersShareQueueMdWithoutLosingARow) {
  // The rows the program edits and moves, each with a stamp of its own.
  std::string seed = fmt::format("# Queue\n\n## {}\n\n", local_date(core::unix_now_secs()));
  int next_stamp = 0;
  std::vector<std::string> edit_stamps, move_stamps, kit_move_stamps;
  for (int k = 0; k < kEditTargets; ++k) {
    edit_stamps.push_back(seed_stamp(next_stamp++));
    seed += fmt::format("- [ ] {}  <!-- status:queued added:{} kind:request -->\n", edit_words(k, 0), edit_stamps.back());
  }
  for (int k = 0; k < kProgramMoves; ++k) {
    move_stamps.push_back(seed_stamp(next_stamp++));
    seed += fmt::format("- [ ] {}  <!-- status:failed added:{} kind:request reason:it_broke -->\n", move_words(k), move_stamps.back());
  }
  for (int k = 0; k < kScriptMoves; ++k) {
    kit_move_stamps.push_back(seed_stamp(next_stamp++));
    seed += fmt::format("- [ ] {}  <!-- status:queued added:{} kind:request -->\n", kit_move_words(k), kit_move_stamps.back());
  }
  test::write_all(hq / "QUEUE.md", seed);
  const fs::path queue = hq / "QUEUE.md";

  std::atomic<int> program_busy{0};
  std::atomic<int> shells_running{3};
  std::mutex problems_mutex;
  std::vector<std::string> program_problems;
  auto note_problem = [&](std::string what) {
    std::lock_guard lock(problems_mutex);
    program_problems.push_back(std::move(what));
  };

  const auto start = std::chrono::steady_clock::now();
  std::vector<Result<core::ScriptOutput>> shell_runs(3, fail("never ran"));
  std::vector<std::thread> threads;
  auto run_shell = [&](std::size_t slot, core::Command command, std::string label) {
    threads.emplace_back([&, slot, command = std::move(command), label = std::move(label)] {
      shell_runs[slot] = core::run_script_with_timeout(command, label, kShellLimitSecs);
      --shells_running;
    });
  };
  run_shell(0, shell(kNoteLoop, {"a", std::to_string(kScriptRows)}), "note.sh loop a");
  run_shell(1, shell(kNoteLoop, {"b", std::to_string(kScriptRows)}), "note.sh loop b");
  run_shell(2, shell(kMoveLoop, kit_move_stamps), "queue.sh loop");

  // Two threads add rows the way the Queue page does.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kProgramRows; ++i) {
        auto added = retry_busy([&] { return append_queue_row(hq, program_words(t, i), "request", {}); }, program_busy);
        if (!added) note_problem(fmt::format("adding {}: {}", program_words(t, i), added.error()));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
  }

  // One thread rewords rows, round after round, for as long as the shells
  // write (at least three rounds). It knows each row's current words: the
  // last ones an edit reported as taken.
  std::vector<int> version(kEditTargets, 0);
  int edits_taken = 0, edits_unchanged = 0;
  std::vector<std::string> edit_refusals;
  threads.emplace_back([&] {
    int next = 1;
    for (int round = 0; round < 3 || (shells_running.load() > 0 && round < 20); ++round) {
      for (int k = 0; k < kEditTargets; ++k, ++next) {
        auto edited = retry_busy([&] { return edit_queue_item(hq, edit_words(k, version[k]), edit_stamps[k], edit_words(k, next)); },
                                 program_busy);
        if (!edited) edit_refusals.push_back(edited.error());
        else if (*edited == "edited") ++edits_taken, version[k] = next;
        else ++edits_unchanged;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  });

  // And one dismisses failed rows, as the owner's Dismiss does with no queue.sh.
  std::vector<std::string> move_refusals;
  threads.emplace_back([&] {
    for (int k = 0; k < kProgramMoves; ++k) {
      auto moved = retry_busy(
          [&] { return set_row_status_local(queue, move_words(k), "failed", "dismissed", move_stamps[k], "dismissed by owner"); },
          program_busy);
      if (!moved) move_refusals.push_back(moved.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });

  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // What the shells said.
  int script_busy = 0;
  for (std::size_t i = 0; i < shell_runs.size(); ++i) {
    ShellRun run = read_shell(shell_runs[i]);
    EXPECT_EQ(run.error, "") << "shell " << i;
    EXPECT_TRUE(run.problems.empty()) << "shell " << i << ": " << testing::PrintToString(run.problems);
    EXPECT_GE(run.busy, 0) << "shell " << i << " never finished its loop";
    script_busy += std::max(run.busy, 0);
  }
  EXPECT_TRUE(program_problems.empty()) << testing::PrintToString(program_problems);

  // Every row, once.
  const std::string text = read_all(queue);
  std::map<std::string, std::vector<core::QueueItem>> by_words;
  std::size_t total_rows = 0;
  for (core::QueueItem& row : parse_queue_text(text)) {
    ++total_rows;
    by_words[row.text].push_back(std::move(row));
  }
  auto count = [&](const std::string& words) { return by_words.contains(words) ? by_words[words].size() : std::size_t{0}; };

  int lost = 0, doubled = 0;
  auto expect_once = [&](const std::string& words) {
    std::size_t n = count(words);
    if (n == 0) ++lost;
    if (n > 1) ++doubled;
    EXPECT_EQ(n, 1u) << words;
    return n == 1;
  };
  for (char tag : {'a', 'b'})
    for (int i = 1; i <= kScriptRows; ++i)
      if (expect_once(kit_words(tag, i))) {
        const core::QueueItem& row = by_words[kit_words(tag, i)].front();
        EXPECT_EQ(row.status, "queued") << row.text;
        EXPECT_TRUE(row.added.has_value()) << row.text;
      }
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kProgramRows; ++i)
      if (expect_once(program_words(t, i))) {
        EXPECT_EQ(by_words[program_words(t, i)].front().kind, "request");
      }

  // Every edit took: each row reads the words of its last edit, and none of
  // its earlier words are left anywhere.
  for (int k = 0; k < kEditTargets; ++k) {
    if (!expect_once(edit_words(k, version[k]))) continue;
    const core::QueueItem& row = by_words[edit_words(k, version[k])].front();
    EXPECT_EQ(row.added, edit_stamps[k]);
    EXPECT_EQ(row.status, "queued");
  }
  for (const auto& [words, rows] : by_words)
    if (words.starts_with("seed edit target "))
      for (const auto& row : rows) {
        auto at = std::find(edit_stamps.begin(), edit_stamps.end(), row.added.value_or(""));
        ASSERT_NE(at, edit_stamps.end()) << words;
        EXPECT_EQ(words, edit_words(static_cast<int>(at - edit_stamps.begin()), version[at - edit_stamps.begin()]));
      }
  for (int k = 0; k < kProgramMoves; ++k)
    if (expect_once(move_words(k))) {
      EXPECT_EQ(by_words[move_words(k)].front().status, "dismissed") << move_words(k);
    }
  for (int k = 0; k < kScriptMoves; ++k)
    if (expect_once(kit_move_words(k))) {
      EXPECT_EQ(by_words[kit_move_words(k)].front().status, "failed") << kit_move_words(k);
    }

  const std::size_t expected_rows = 2 * kScriptRows + 2 * kProgramRows + kEditTargets + kProgramMoves + kScriptMoves;
  EXPECT_EQ(total_rows, expected_rows);

  // No torn or joined lines: each is blank, a heading, or one whole row.
  for (const std::string& raw : raw_lines(text)) {
    std::string_view line = line_text(raw);
    if (line.empty() || line == "# Queue" || line.starts_with("## ")) continue;
    EXPECT_TRUE(line.starts_with("- [") && line.ends_with(" -->") && parse_queue_row(line)) << line;
    EXPECT_EQ(line.find("<!--"), line.rfind("<!--")) << line;
  }
  EXPECT_TRUE(text.ends_with("-->\n"));

  // Nothing of the lock or the rewrites is left.
  EXPECT_EQ(leftovers(hq), std::vector<std::string>{});

  // Every edit and move either took or was refused with a sentence. Here all
  // writers keep to the lock, so a "kept changing" refusal would mean a
  // write under someone else's lock.
  for (const auto& r : edit_refusals) {
    EXPECT_FALSE(r.empty());
    EXPECT_EQ(r.find("kept changing"), std::string::npos) << r;
  }
  EXPECT_TRUE(move_refusals.empty()) << testing::PrintToString(move_refusals);
  EXPECT_EQ(edits_unchanged, 0);
  EXPECT_GE(edits_taken + static_cast<int>(edit_refusals.size()), 3 * kEditTargets);

  std::cout << "rows lost: " << lost << "\n"
            << "rows doubled: " << doubled << "\n"
            << "rows in QUEUE.md: " << total_rows << " (" << 2 * kScriptRows << " by note.sh, " << 2 * kProgramRows
            << " added by the program, " << kEditTargets + kProgramMoves + kScriptMoves << " seeded)\n"
            << "edits taken: " << edits_taken << ", refused: " << edit_refusals.size() << "\n"
            << "status moves: " << kScriptMoves << " by queue.sh, " << kProgramMoves - static_cast<int>(move_refusals.size())
            << " by the program (" << move_refusals.size() << " refused)\n"
            << "busy-lock refusals retried: " << script_busy << " by scripts, " << program_busy.load() << " by the program\n"
            << fmt::format("wall time: {:.1f} s\n", wall);
  EXPECT_EQ(lost, 0);
}

// The lock's holders, as child processes that hold a list's lock until told
// to let it go or to die holding it. Each makes "<mark>.held" once it holds
// the lock and waits for "<mark>.drop" or "<mark>.die".
constexpr const char* kBashHolder = R"(
. "$1/list-lock.sh"
lock_take "$2" || exit 3
: >"$3.held"
until [[ -e "$3.drop" || -e "$3.die" ]]; do sleep 0.05; done
[[ -e "$3.die" ]] && kill -KILL $$
lock_drop "$2"
)";
constexpr const char* kPythonHolder = R"(
import os, sys, time
sys.path.insert(0, sys.argv[1])
import files
if not files.lock_take(sys.argv[2]):
    sys.exit(3)
open(sys.argv[3] + ".held", "w").close()
while not (os.path.exists(sys.argv[3] + ".drop") or os.path.exists(sys.argv[3] + ".die")):
    time.sleep(0.05)
if os.path.exists(sys.argv[3] + ".die"):
    os.kill(os.getpid(), 9)
files.lock_drop(sys.argv[2])
)";
// Waiters: each tries for the lock as its writers do and says "took" (and
// lets it go) or "refused".
constexpr const char* kBashWaiter = R"(
. "$1/list-lock.sh"
if lock_take "$2"; then lock_drop "$2"; echo took; else echo refused; fi
)";
constexpr const char* kPythonWaiter = R"(
import sys
sys.path.insert(0, sys.argv[1])
import files
if files.lock_take(sys.argv[2]):
    files.lock_drop(sys.argv[2])
    print("took")
else:
    print("refused")
)";

enum class Side { program, bash, python };
const char* side_name(Side s) { return s == Side::program ? "the program" : s == Side::bash ? "list-lock.sh" : "files.py"; }

// Ages a lock directory past the 30 s after which a lock counts as abandoned.
void age_past_stale_limit(const fs::path& dir) {
  timespec times[2] = {{0, UTIME_OMIT}, {core::unix_now_secs() - 40, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0) << dir;
}

std::optional<ino_t> inode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

// A writer holds a list's lock past the 30 s stale limit (blocked in an
// fsync on a busy disk, say) while its rewrite is still to come. No other
// writer may take the lock from it: the later rename would land over the
// newer file and lose that writer's change. A holder that died is another
// matter: its abandoned lock is taken at once.
TEST_F(QueueLockAgreement, ALockHeldPastTheStaleLimitIsTakenFromNoLiveHolderButFromADeadOne) {
  const fs::path marks = tmp.path() / "marks";
  fs::create_directories(marks);
  auto script = [&](Side side, const char* bash_text, const char* python_text, std::vector<std::string> args) {
    core::Command c;
    if (side == Side::bash) c.program = core::bash_path(), c.args = {"-c", bash_text, "lock"};
    else c.program = "python3", c.args = {"-c", python_text};
    c.args.push_back(kit.string());
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.folder = hq;
    c.kill_group_on_exit = true;
    return c;
  };
  auto join = [](std::vector<std::thread>& threads) {
    for (auto& t : threads) t.join();
    threads.clear();
  };
  // Starts holders of `file_i` (i = 0, 1, ...) named `prefix-i`; the program's own lock is taken here.
  auto start_holders = [&](const std::string& prefix, const std::vector<Side>& sides, std::vector<std::thread>& threads,
                           std::vector<Result<core::ScriptOutput>>& runs, std::optional<Result<core::FileLock>>& own) {
    runs.assign(sides.size(), fail("never ran"));
    for (std::size_t i = 0; i < sides.size(); ++i) {
      const fs::path file = hq / fmt::format("{}-{}.md", prefix, i);
      if (sides[i] == Side::program) {
        own = core::with_file_lock(file);
        continue;
      }
      const std::string mark = (marks / fmt::format("{}-{}", prefix, i)).string();
      threads.emplace_back([&, i, file, mark, side = sides[i]] {
        runs[i] = core::run_script_with_timeout(script(side, kBashHolder, kPythonHolder, {file.string(), mark}), "holder", 900);
      });
    }
    bool held = true;
    for (std::size_t i = 0; i < sides.size(); ++i) {
      if (sides[i] == Side::program) continue;
      const fs::path mark = marks / fmt::format("{}-{}.held", prefix, i);
      const bool there = test::eventually([&] { return fs::exists(mark); }, std::chrono::seconds(120));
      EXPECT_TRUE(there) << side_name(sides[i]) << " never said it held " << prefix << "-" << i << ".md within 120 s";
      held = held && there;
    }
    return held;
  };
  auto tell_holders = [&](const std::string& prefix, const std::vector<Side>& sides, const char* what) {
    for (std::size_t i = 0; i < sides.size(); ++i)
      if (sides[i] != Side::program) test::write_all(marks / fmt::format("{}-{}.{}", prefix, i, what), "");
  };
  // One waiter of each of `sides` on `file`, each on a thread of its own; its answer lands in `said`.
  std::mutex said_mutex;
  auto start_waiters = [&](const fs::path& file, const std::vector<Side>& sides, std::map<Side, std::string>& said,
                           std::vector<std::thread>& threads) {
    for (Side w : sides)
      threads.emplace_back([&, w, file] {
        std::string answer;
        if (w == Side::program) {
          auto lock = core::with_file_lock(file);
          answer = lock ? "took" : lock.error().find(kProgramBusy) != std::string::npos ? "refused" : lock.error();
        } else {
          auto run = core::run_script_with_timeout(script(w, kBashWaiter, kPythonWaiter, {file.string()}), "waiter", 600);
          answer = run ? std::string(core::trim_text(run->stdout + run->stderr)) : run.error();
        }
        std::lock_guard hold(said_mutex);
        said[w] = answer;
      });
  };

  // Live holders of each kind, each lock aged past the limit: every waiter of
  // every kind spends its tries and is refused, and the lock stays its holder's.
  {
    const std::vector<Side> holders = {Side::program, Side::bash, Side::python};
    std::vector<std::thread> holding;
    std::vector<Result<core::ScriptOutput>> runs;
    std::optional<Result<core::FileLock>> own;
    const bool held = start_holders("live", holders, holding, runs, own);
    ASSERT_TRUE(own && *own) << (own ? own->error() : "");
    if (!held) {
      tell_holders("live", holders, "drop");
      join(holding);
      FAIL() << "the holders did not all hold their locks";
    }
    std::vector<std::optional<ino_t>> inodes;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const fs::path dir = hq / fmt::format("live-{}.md.lock.d", i);
      inodes.push_back(inode_of(dir));
      EXPECT_TRUE(inodes.back()) << dir;
      age_past_stale_limit(dir);
    }
    std::vector<std::map<Side, std::string>> said(holders.size());
    std::vector<std::thread> waiting;
    for (std::size_t i = 0; i < holders.size(); ++i)
      start_waiters(hq / fmt::format("live-{}.md", i), {Side::program, Side::bash, Side::python}, said[i], waiting);
    join(waiting);
    for (std::size_t i = 0; i < holders.size(); ++i) {
      for (const auto& [w, answer] : said[i])
        EXPECT_EQ(answer, "refused") << side_name(w) << " waiting on the lock " << side_name(holders[i]) << " holds";
      EXPECT_EQ(inode_of(hq / fmt::format("live-{}.md.lock.d", i)), inodes[i])
          << "the lock " << side_name(holders[i]) << " holds was taken from it";
    }
    own.reset();
    tell_holders("live", holders, "drop");
    join(holding);
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (holders[i] == Side::program) continue;
      ASSERT_TRUE(runs[i]) << runs[i].error();
      EXPECT_TRUE(runs[i]->success) << side_name(holders[i]) << ": " << runs[i]->stderr;
    }
    EXPECT_EQ(leftovers(hq), std::vector<std::string>{});
  }

  // Holders that died holding their locks: each abandoned lock, aged past the
  // limit, is taken at once by a waiter of each kind.
  {
    const std::vector<Side> holders = {Side::bash, Side::python, Side::bash};
    const std::vector<Side> takers = {Side::program, Side::bash, Side::python};
    std::vector<std::thread> holding;
    std::vector<Result<core::ScriptOutput>> runs;
    std::optional<Result<core::FileLock>> own;
    const bool held = start_holders("dead", holders, holding, runs, own);
    tell_holders("dead", holders, "die");
    join(holding);
    ASSERT_TRUE(held);
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const fs::path dir = hq / fmt::format("dead-{}.md.lock.d", i);
      ASSERT_TRUE(fs::is_directory(dir)) << side_name(holders[i]) << " died without leaving its lock";
      age_past_stale_limit(dir);
    }
    std::vector<std::map<Side, std::string>> said(holders.size());
    std::vector<std::thread> waiting;
    for (std::size_t i = 0; i < holders.size(); ++i) start_waiters(hq / fmt::format("dead-{}.md", i), {takers[i]}, said[i], waiting);
    join(waiting);
    for (std::size_t i = 0; i < holders.size(); ++i)
      EXPECT_EQ(said[i][takers[i]], "took") << side_name(takers[i]) << " on the lock " << side_name(holders[i]) << " left";
    EXPECT_EQ(leftovers(hq), std::vector<std::string>{});
  }
}

// A script the program starts while it holds QUEUE.md's lock is told so with
// HQ_QUEUE_LOCK_HELD=1: it writes without waiting, and the lock is still the
// program's when it returns.
TEST_F(QueueLockAgreement, AScriptStartedUnderTheProgramsLockLeavesTheLockToIt) {
  struct Case {
    std::vector<std::string> args;
    std::string wrote;  // in QUEUE.md afterwards
  };
  const Case cases[] = {
      {{"note.sh", "queue", "a reply written under the program's lock"}, "- [ ] a reply written under the program's lock  <!-- status:queued"},
      {{"todo-link.sh", "sync"}, "- [ ] seed row waiting  <!-- status:queued"},
  };
  const fs::path queue = hq / "QUEUE.md";
  test::write_all(queue, "# Queue\n\n- [ ] seed row waiting  <!-- status:queued added:2026-01-01T00:00:00Z kind:request -->\n");
  test::write_all(hq / "TODO.md", "# TODO\n\n- [ ] water the plants\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto lock = core::with_file_lock(queue);
    ASSERT_TRUE(lock) << lock.error();
    struct stat before {};
    ASSERT_EQ(::stat(lock->dir().c_str(), &before), 0);

    core::Command command;
    command.program = core::bash_path();
    command.args = {(kit / c.args.front()).string()};
    command.args.insert(command.args.end(), c.args.begin() + 1, c.args.end());
    command.folder = hq;
    command.env_set = {{"HQ_QUEUE_LOCK_HELD", "1"}, {"HQ_APP_CONFIG", data.string()}};
    auto run = core::run_script_with_timeout(command, c.args.front(), 300);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->success) << run->stdout << run->stderr;
    EXPECT_NE(read_all(queue).find(c.wrote), std::string::npos) << read_all(queue);

    struct stat after {};
    ASSERT_EQ(::stat(lock->dir().c_str(), &after), 0) << "the script removed the program's lock";
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(leftovers(hq), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamlix::lists
