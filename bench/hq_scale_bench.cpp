// Every reader a screen polls, over an HQ of 200, 2,000 and 20,000 rows of
// what it reads: the work board with that many dispatched queue rows, the
// queue, the Decisions, the Action Items, the overnight feed and the
// finished runs over that many reports, and her page's newest 60 lines and
// the Decision threads of a transcript that long. Each should grow no faster
// than its rows (goal for the work board: under 50 ms at 20,000). The work
// board is timed three times: polled over a queue that has not changed since
// the last poll, right after the queue was written again unchanged, and right
// after one row in its middle was edited; the Action Items and the Decision
// threads, polled unchanged and right after their file was written again.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "lists/ask_threads.hpp"
#include "lists/asks.hpp"
#include "lists/queue.hpp"
#include "lists/todo.hpp"
#include "reports/overnight.hpp"
#include "reports/status_file.hpp"
#include "runs/finished_runs.hpp"
#include "runs/live_work.hpp"
#include "runs/work_titles.hpp"
#include "turn/transcript_view.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

constexpr const char* kVerbs[] = {"fix", "make", "tidy", "rename", "speed up", "check", "write", "move", "test", "clean up"};
constexpr const char* kThings[] = {"the landing page",  "the billing endpoints", "the header on mobile", "the login form",
                                   "the export to CSV", "the search box",        "the nightly backup",   "the onboarding mail",
                                   "the price table",   "the sitemap"};
constexpr const char* kTeams[] = {"Web", "Api", "Ops", "Mail", "Data"};

// Distinct requests in the words owners use; every 50th repeats an earlier
// one, as a request sent twice does.
std::string request_text(int i) {
  if (i % 50 == 49) i -= 7;
  return fmt::format("request {:05}: {} {} for project {} and say what changed", i, kVerbs[i % 10], kThings[(i / 10) % 10],
                     i % 17);
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// One HQ and one data folder per size, made on first use and removed when
// the program ends.
struct ScaleHq {
  fs::path root, hq, data;
  std::int64_t now = 0;
  ~ScaleHq() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void write_board(const ScaleHq& s, int n) {
  reports::StatusFile board;
  board.updated = core::utc_stamp(s.now);
  for (const char* team : kTeams) {
    reports::TeamStatus t;
    t.state = "idle";
    t.heartbeat = core::utc_stamp(s.now - 30);
    board.teams[team] = t;
  }
  // The board keeps its newest 60 events; reports of the newest requests.
  for (int e = 0; e < 60; ++e) {
    core::StatusEvent ev;
    ev.ts = core::utc_stamp(s.now - 60 * e);
    ev.team = kTeams[e % 5];
    ev.event = e % 2 ? "report" : "dispatch";
    ev.text = request_text(n - 1 - e);
    if (e % 2) ev.report = fmt::format("Log/Reports/20260101-0000-{}-r{}.md", kTeams[e % 5], e);
    board.events.push_back(ev);
  }
  write_text(s.hq / "STATUS.json", core::json::write_pretty(board).value());
}

void write_queue(const ScaleHq& s, int n) {
  std::string text = "# Queue\n\nWhat you have asked for, oldest first.\n";
  static constexpr const char* kOthers[] = {"queued", "done", "needs-owner", "failed"};
  for (int i = 0; i < n; ++i) {
    if (i % 100 == 0) text += fmt::format("\n## 2026-{:02}-{:02}\n\n", 1 + (i / 100) % 12, 1 + (i / 100) % 28);
    const std::string added = fmt::format("2026-01-{:02}T09:{:02}:{:02}Z", 1 + i % 28, i % 60, (i / 60) % 60);
    text += fmt::format("- [ ] {}  <!-- status:dispatched added:{} kind:request team:{} project:p{} -->\n", request_text(i),
                        added, kTeams[i % 5], i % 17);
    // A quarter as many rows again in the other states.
    if (i % 4 == 0)
      text += fmt::format("- [{}] also {}  <!-- status:{} added:{} kind:request project:p{} -->\n", i % 8 == 4 ? "x" : " ",
                          request_text(i), kOthers[(i / 4) % 4], added, i % 17);
  }
  write_text(s.hq / "QUEUE.md", text);
  // Written an hour ago, as a queue between two polls is.
  fs::last_write_time(s.hq / "QUEUE.md", fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::string qa = "| ID | Status | Done | Project | Owner's words |\n|---|---|---|---|---|\n";
  for (int i = 0; i < n / 10; ++i)
    qa += fmt::format("| qa-{:010} | open | - | p{} | also {} |\n", i, i % 17, request_text(i * 10));
  write_text(s.hq / "QA.md", qa);
}

void write_asks(const ScaleHq& s, int n) {
  std::string text = "# Asks\n\n";
  for (int i = 0; i < n; ++i)
    text += fmt::format("- [{}] shall {} wait for the next release?  <!-- id:q-{:06} state:{} team:{} -->\n",
                        i % 10 ? "x" : " ", request_text(i), i, i % 10 ? "answered" : "open", kTeams[i % 5]);
  write_text(s.hq / "ASKS.md", text);
}

void write_todo(const ScaleHq& s, int n) {
  std::string text = "# TODO\n\n";
  for (int i = 0; i < n; ++i)
    text += fmt::format("- [{}] try {} yourself  <!-- id:a-{:06} qa:qa-{:010} -->\n", i % 3 ? "x" : " ", request_text(i), i,
                        i / 10);
  write_text(s.hq / "TODO.md", text);
}

// n reports, a DONE entry for each in the dispatch log; the newest hundred
// changed within the last hours, as a busy night leaves them.
void write_reports(const ScaleHq& s, int n) {
  std::string log = "# Delegations\n\n";
  for (int i = 0; i < n; ++i) {
    const std::int64_t at = s.now - static_cast<std::int64_t>(n - i) * 60;
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(at);
    ::localtime_r(&t, &tm);
    char stamp[32], name_stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &tm);
    std::strftime(name_stamp, sizeof name_stamp, "%Y%m%d-%H%M", &tm);
    const char* team = kTeams[i % 5];
    const std::string name = fmt::format("{}-{}-r{:05}.md", name_stamp, team, i);
    log += fmt::format("## {} | {} | DONE | \"{}\"\nSession: s-{}\nEngine: codex\nResult: see Log/Reports/{}\n\n", stamp, team,
                       request_text(i), i, name);
    const fs::path file = s.hq / "Log" / "Reports" / name;
    write_text(file, fmt::format("# {} team — {}\n\nRequest: {}\n\n## Brief\n\nDo it.\n\n## Reply\n\nDone: it is done.\n", team,
                                 stamp, request_text(i)));
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(n - i);
    fs::last_write_time(file, when);
  }
  write_text(s.hq / "Log" / "DELEGATIONS.md", log);
}

void write_transcript(const ScaleHq& s, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    core::Turn t;
    t.id = fmt::format("t{}-{}", 1760000000000000000LL + i, i);
    t.role = i % 2 ? "dovrin" : "owner";
    t.text = i % 2 ? fmt::format("I sent it to the web team; {} is on its way and I will say when it lands.", request_text(i))
                   : fmt::format("please {}", request_text(i));
    t.ts = s.now - (n - i) * 30;
    if (i % 40 == 3) t.ask_id = fmt::format("q-{:06}", i / 40);
    text += core::json::write_compact(t).value() + "\n";
  }
  write_text(s.data / "transcript.jsonl", text);
}

const ScaleHq& scale_hq(int n) {
  static std::map<int, ScaleHq> made;
  auto [it, fresh] = made.try_emplace(n);
  ScaleHq& s = it->second;
  if (!fresh) return s;
  std::string pattern = (fs::temp_directory_path() / "tamlix-scale-bench-XXXXXX").string();
  s.root = ::mkdtemp(pattern.data());
  s.hq = s.root / "hq";
  s.data = s.root / "data";
  s.now = core::unix_now_secs();
  fs::create_directories(s.data);
  write_board(s, n);
  write_queue(s, n);
  write_asks(s, n);
  write_todo(s, n);
  write_reports(s, n);
  write_transcript(s, n);
  // As between two polls: every file's times settled, more than two seconds old.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return s;
}

template <class Read>
void time_reader(benchmark::State& state, Read read) {
  const ScaleHq& s = scale_hq(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(read(s));
}

// Read as after a change: the change time of the file `changed` names moves
// before each read.
template <class Changed, class Read>
void time_after_change(benchmark::State& state, Changed changed, Read read) {
  const ScaleHq& s = scale_hq(static_cast<int>(state.range(0)));
  const fs::path file = changed(s);
  for (auto _ : state) {
    state.PauseTiming();
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::milliseconds(1));
    state.ResumeTiming();
    benchmark::DoNotOptimize(read(s));
  }
}

std::size_t board_text_size(const ScaleHq& s) {
  return core::json::write_compact(runs::live_work(s.hq, false)).value().size();
}
void work_board(benchmark::State& state) { time_reader(state, board_text_size); }
// The same right after the queue changed.
void work_board_queue_changed(benchmark::State& state) {
  time_after_change(state, [](const ScaleHq& s) { return s.hq / "QUEUE.md"; }, board_text_size);
}
// The same right after one row in the middle of the queue was edited.
void work_board_queue_edited(benchmark::State& state) {
  const ScaleHq& s = scale_hq(static_cast<int>(state.range(0)));
  const fs::path file = s.hq / "QUEUE.md";
  std::string text = core::read_file_or_empty(file).value_or(std::string());
  const std::size_t at = text.find(request_text(static_cast<int>(state.range(0)) / 2));
  const std::string original = text;
  bool edited = false;
  for (auto _ : state) {
    state.PauseTiming();
    edited = !edited;
    text[at + 12] = edited ? 'x' : original[at + 12];
    write_text(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    state.ResumeTiming();
    benchmark::DoNotOptimize(board_text_size(s));
  }
  write_text(file, original);
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}
// The same with the rows titled, as the page gets the board; the titling
// thread is not started, so what is timed is the plain titles.
void work_board_titled(benchmark::State& state) {
  runs::record_demo_copy(true);
  time_reader(state, [](const ScaleHq& s) { return runs::live_work_text(s.hq, false, s.data).value().text.size(); });
}
// The same asked by the name of the board the page holds, as each poll after
// its first asks: the board unchanged but for its clock.
void work_board_held(benchmark::State& state) {
  runs::record_demo_copy(true);
  const ScaleHq& s = scale_hq(static_cast<int>(state.range(0)));
  const std::string text = runs::live_work_text(s.hq, false, s.data).value().text;
  constexpr std::string_view kName = R"("board":")";
  const std::size_t at = text.rfind(kName) + kName.size();
  const std::string name = text.substr(at, text.find('"', at) - at);
  for (auto _ : state) benchmark::DoNotOptimize(runs::live_work_text(s.hq, false, s.data, name).value().text.size());
}
void queue(benchmark::State& state) {
  time_reader(state, [](const ScaleHq& s) { return lists::read_queue(s.hq, 500, false).value().size(); });
}
void decisions(benchmark::State& state) {
  lists::AsksSources sources = lists::default_asks_sources();
  sources.app_made_hq = [](const fs::path&) { return false; };
  time_reader(state, [&](const ScaleHq& s) { return lists::read_asks_rows(s.hq, 60, sources).value().items.size(); });
}
std::size_t action_item_count(const ScaleHq& s) { return lists::read_todo_items(s.hq).value().items.size(); }
void action_items(benchmark::State& state) { time_reader(state, action_item_count); }
// The same right after TODO.md was written again.
void action_items_list_changed(benchmark::State& state) {
  time_after_change(state, [](const ScaleHq& s) { return s.hq / "TODO.md"; }, action_item_count);
}
void overnight(benchmark::State& state) {
  time_reader(state, [](const ScaleHq& s) { return reports::read_overnight(s.hq, s.now - 86400, 20).value().size(); });
}
void finished_runs(benchmark::State& state) {
  time_reader(state, [](const ScaleHq& s) { return runs::finished_runs_in(s.hq, s.now).size(); });
}
// Read as after the transcript was written again: its change time moves, its size stays.
void her_newest_60_lines(benchmark::State& state) {
  time_after_change(state, [](const ScaleHq& s) { return s.data / "transcript.jsonl"; },
                    [](const ScaleHq& s) { return turn::read_transcript_view(s.data, 60).value().size(); });
}
// Read as after a new line, the way a turn adds one: appended to the end.
void her_newest_60_lines_after_a_new_line(benchmark::State& state) {
  const ScaleHq& s = scale_hq(static_cast<int>(state.range(0)));
  const fs::path file = s.data / "transcript.jsonl";
  const std::string original = core::read_file_or_empty(file).value_or(std::string());
  (void)turn::read_transcript_view(s.data, 60);
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Turn t;
    t.id = fmt::format("t{}-new-{}", 1770000000000000000LL + n, n);
    t.role = n % 2 ? "dovrin" : "owner";
    t.text = fmt::format("please {}", request_text(static_cast<int>(n)));
    t.ts = s.now + n++;
    std::ofstream(file, std::ios::binary | std::ios::app) << core::json::write_compact(t).value() << "\n";
    state.ResumeTiming();
    benchmark::DoNotOptimize(turn::read_transcript_view(s.data, 60).value().size());
  }
  write_text(file, original);
}
std::size_t decision_thread_count(const ScaleHq& s) { return lists::read_ask_threads(s.data / "transcript.jsonl").value().size(); }
void decision_threads(benchmark::State& state) { time_reader(state, decision_thread_count); }
// The same right after the transcript was written again.
void decision_threads_transcript_changed(benchmark::State& state) {
  time_after_change(state, [](const ScaleHq& s) { return s.data / "transcript.jsonl"; }, decision_thread_count);
}

#define SCALE(reader) BENCHMARK(reader)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)
SCALE(work_board);
SCALE(work_board_queue_changed);
SCALE(work_board_queue_edited);
SCALE(work_board_titled);
SCALE(work_board_held);
SCALE(queue);
SCALE(decisions);
SCALE(action_items);
SCALE(action_items_list_changed);
SCALE(overnight);
SCALE(finished_runs);
SCALE(her_newest_60_lines);
SCALE(her_newest_60_lines_after_a_new_line);
SCALE(decision_threads);
SCALE(decision_threads_transcript_changed);

}  // namespace
