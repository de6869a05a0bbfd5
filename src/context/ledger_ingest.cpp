/*
 * Runs memory.sh ingest in the background and before turns, and seeds the switches for report
 * bodies. kick_ledger_ingest stores the folders, sets wanted and starts ingest_loop unless running
 * says a thread is alive; the loop waits, claims the request and sends the script's output to the
 * ingest log. ingest_before_turn is a separate path with its own thread and a short wait.
 * seed_report_bodies asks the ledger which teams have reports and records the switches with a done
 * mark, which stops a later seed.
 */
#include "context/ledger_ingest.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/ledger.hpp"
#include "context/memory_policy.hpp"
#include "context/memory_sh.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "hq/hq_setup.hpp"
#include "hq/kit.hpp"
#include "lists/report_bodies.hpp"

namespace tamlix::context {
namespace {

namespace fs = std::filesystem;

// Waited before each look at wanted, so kicks within the same five seconds end in one run. The
// thread also lingers this long after its last run before it ends.
constexpr auto kIngestDelay = std::chrono::seconds(5);
constexpr auto kTurnIngestWait = std::chrono::seconds(3);
constexpr std::size_t kIngestOutputCap = 1024 * 1024;
constexpr std::string_view kMemoryOff = "memory is off or the setup notice is not acknowledged";
// Picks teams with at least one non-empty report that is not marked as a pointer. json_valid is
// asked first because json_extract raises an error on malformed JSON; a missing pointer key counts
// as 0, so such a report is included.
constexpr std::string_view kSeedQuery =
    "SELECT DISTINCT team FROM records WHERE kind = 'report' AND length(text) > 0 AND (CASE WHEN json_valid(meta) "
    "THEN COALESCE(json_extract(meta, '$.pointer'), 0) ELSE 0 END) = 0 ORDER BY team";

// Both flags are exchanged atomically: only one ledger-ingest thread exists,
// and a kick that comes while it works is never lost.
std::atomic<bool> wanted{false};
std::atomic<bool> running{false};
// The process group of the ingest now running (0: none), for the quit step.
std::atomic<int> ingest_group{0};

// The folders of the latest kick: a thread that is already waiting serves
// the HQ asked for last, not the one it was started for.
struct Folders {
  fs::path hq;
  fs::path data_dir;
};
// Guards latest, which kicks write and the ingest thread reads. latest_folders hands out a copy,
// so the lock is not held while an ingest runs.
std::mutex folders_mutex;
Folders latest;

Folders latest_folders() {
  std::lock_guard lock(folders_mutex);
  return latest;
}

void not_kicked(std::string_view why) { core::debug_linef("ledger ingest not kicked: {}", why); }

// The log opened for appending, owner-only; moved to ".1" first once it is large.
Result<core::sys::Fd> open_ingest_log(const fs::path& data_dir) {
  const fs::path log = ledger_ingest_log_path(data_dir);
  if (auto st = core::sys::stat(log, false);
      st && S_ISREG(st->st_mode) && static_cast<std::uintmax_t>(st->st_size) > kIngestLogMaxBytes) {
    fs::path old = log;
    old += ".1";
    TAMLIX_TRY(core::sys::rename(log, old));
  }
  // O_NOFOLLOW makes the open fail when the log's own name is a symbolic link. The mode applies
  // only to a file created here, hence the fchmod below.
  auto fd = core::sys::open(log, {.flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, .mode = 0600});
  if (!fd) return fail(fd.error());
  // A log made by an older build may have had wider bits.
  TAMLIX_TRY(core::sys::fchmod(*fd, 0600, log));
  return fd;
}

void run_ingest(const fs::path& script, const fs::path& data_dir) {
  // Opened before the command is built: without a log the ingest is not run at all.
  auto log = open_ingest_log(data_dir);
  if (!log) return not_kicked(log.error());
  core::Command command = memory_sh_env(script, {"ingest", "--quiet"});
  command.output_cap = kIngestOutputCap;
  // Stored at the start because run_command_for blocks until the run is over, and the quit step
  // needs the group meanwhile. It is cleared afterwards so that a later quit does not signal a
  // number that may have been reused.
  command.on_start = [](int pid) { ingest_group.store(pid); };
  auto run = core::run_command_for(command, "memory.sh ingest", kIngestLimit);
  ingest_group.store(0);
  const fs::path shown = ledger_ingest_log_path(data_dir);
  if (!run) {
    switch (run.error().kind) {
      case core::RunFault::Kind::start:
        return not_kicked(fmt::format("could not start memory.sh ingest: {}", run.error().reason));
      case core::RunFault::Kind::wait:
        return not_kicked(fmt::format("could not wait on memory.sh ingest: {}", run.error().reason));
      // A run stopped at the limit is noted in the ingest log, as 1800000 ms; the other two faults
      // go to the debug log.
      case core::RunFault::Kind::limit:
        (void)core::sys::write_all(*log, fmt::format("ledger ingest stopped: timed out after {} ms\n", kIngestLimit.count()), shown);
        return;
    }
  }
  // Its exit status is not looked at; what it said is kept for the owner.
  if (auto wrote = core::sys::write_all(*log, run->out + run->err, shown); !wrote)
    core::debug_linef("ledger ingest: {}", wrote.error());
}

void ingest_loop() {
  for (;;) {
    if (!core::sleep_unless_quitting(kIngestDelay)) {
      running.store(false);
      return;
    }
    // Claims the request before the work starts, so a kick that comes during the run sets wanted
    // again and leads to another round.
    if (!wanted.exchange(false)) {
      running.store(false);
      // A kick between the two stores found the thread still running; take it on.
      if (wanted.load() && !running.exchange(true)) continue;
      return;
    }
    const auto [hq, data_dir] = latest_folders();
    // Asked again because the switch may have changed during the wait. Like the other early ends
    // of a round, this goes back to the wait instead of returning, so the thread leaves only where
    // running is cleared.
    if (!memory_is_on(data_dir, hq)) {
      not_kicked("memory was switched off while it waited");
      continue;
    }
    auto script = memory_sh_path(hq);
    if (!script) {
      not_kicked(script.error());
      continue;
    }
    run_ingest(*script, data_dir);
  }
}

void stop_ingest_at_quit() {
  static std::once_flag once;
  std::call_once(once, [] {
    core::on_quit("ledger-ingest", [] {
      // Zero means no ingest is running; in POSIX, signalling group 0 would reach the caller's own
      // group.
      if (int group = ingest_group.load(); group > 0) (void)core::sys::kill_group(group, SIGKILL);
    });
  });
}

// The teams whose report bodies are in the ledger, or the sentence that stops the seed.
Result<std::vector<std::string>> teams_in_ledger(const fs::path& hq) {
  // No ledger yet means no teams, as does the "not been built yet" message below. Output that
  // cannot be understood is an error instead, which stops the seed before it is marked done.
  if (!core::sys::stat(lists::ledger_sqlite_path(hq), true)) return std::vector<std::string>{};
  auto script = TAMLIX_TRY(memory_sh_path(hq));
  auto ran = TAMLIX_TRY(memory_sh_run(memory_sh_env(script, {"sql", std::string(kSeedQuery)}), kSqlLimit));
  if (!ran.success) return fail(fmt::format("memory.sh sql failed: {}", core::trim_text(ran.stderr)));
  if (ran.stdout.find("the ledger has not been built yet") != std::string::npos) return std::vector<std::string>{};
  std::vector<std::string_view> lines;
  for (std::string_view rest = ran.stdout; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return fail("memory.sh sql printed nothing");
  std::string_view last = lines.back();
  lines.pop_back();
  // The last line must be a count such as "(2 rows)": dropping the bracket and the six characters
  // of " rows)" leaves "2", which from_chars has to consume whole.
  std::string_view count = last;
  while (count.starts_with('(')) count.remove_prefix(1);
  std::uint64_t rows = 0;
  bool counted = count.ends_with(" rows)");
  if (counted) {
    count.remove_suffix(6);
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), rows);
    counted = !count.empty() && ec == std::errc() && end == count.data() + count.size();
  }
  if (!counted)
    return fail(fmt::format("memory.sh sql output did not end in a row count: {}", core::json::Json(std::string(last)).dump()));
  // Catches output that was cut short or a team name that broke over two lines: a count of 3 with
  // 2 lines fails here instead of seeding from a wrong list.
  if (rows != lines.size()) return fail(fmt::format("memory.sh sql said {} rows but printed {}", rows, lines.size()));
  std::vector<std::string> teams;
  for (auto line : lines) teams.emplace_back(core::trim_text(line));
  return teams;
}

}  // namespace

fs::path ledger_ingest_log_path(const fs::path& data_dir) { return data_dir / "ledger-ingest.log"; }

void kick_ledger_ingest(const fs::path& hq, const fs::path& data_dir) {
  if (data_dir.empty() || !memory_is_on(data_dir, hq)) return not_kicked(kMemoryOff);
  {
    std::lock_guard lock(folders_mutex);
    // Stored before wanted is set, so a thread that sees the request also finds its folders.
    latest = Folders{hq, data_dir};
  }
  wanted.store(true);
  // The exchange gives the earlier value: true means a live thread will take up the request, and
  // false makes this caller the one that starts it.
  if (running.exchange(true)) return;
  stop_ingest_at_quit();
  // Without a thread the flag must go back to false, or later kicks would all return above and
  // none would start one.
  if (!core::start_detached("ledger-ingest", ingest_loop)) running.store(false);
}

// Freshens the ledger before a turn but waits at most three seconds for it; a longer ingest
// carries on in its thread. When memory is off or the script is not usable, the turn goes ahead
// without one.
void ingest_before_turn(const fs::path& data_dir, const fs::path& hq) {
  if (data_dir.empty() || !memory_is_on(data_dir, hq)) return;
  auto script = memory_sh_path(hq);
  if (!script) return;
  core::Command command = memory_sh_env(*script, {"ingest", "--quiet", "--no-embed", "--if-stale", "45"});
  command.output_cap = 64 * 1024;  // nothing it prints is read
  // Shared because the thread may outlive this call: its own reference keeps the promise alive
  // when it finishes after the wait has given up.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto started = core::start_detached("ledger-ingest-turn", [command = std::move(command), done] {
    (void)core::run_command_for(command, "memory.sh ingest", kIngestLimit);
    done->set_value();
  });
  // If no thread started, nothing would fulfil the promise and the wait would use up its three
  // seconds for nothing.
  if (started) finished.wait_for(kTurnIngestWait);
}

std::string seed_outcome_text(const SeedOutcome& outcome) {
  switch (outcome.kind) {
    case SeedOutcome::Kind::NoHq:
      return "NoHq";
    case SeedOutcome::Kind::AlreadyDone:
      return "AlreadyDone";
    case SeedOutcome::Kind::Seeded:
      break;
  }
  return fmt::format("Seeded {{ turned_on: {} }}", hq::bracketed(outcome.turned_on));
}

Result<SeedOutcome> seed_report_bodies(const fs::path& data_dir, const fs::path& hq) {
  if (data_dir.empty() || !memory_is_on(data_dir, hq)) return fail(std::string(kMemoryOff));
  const std::string now = core::utc_stamp(std::max<std::int64_t>(0, core::unix_now_secs()));
  // A folder that is not an HQ yet (a new, empty one) gets nothing written
  // into it: set-up would then take it for someone else's.
  if (!hq::is_hq_folder(hq)) return SeedOutcome{SeedOutcome::Kind::NoHq, {}};
  std::error_code ec;
  const fs::path file = lists::report_bodies_path(hq);
  // symlink_status does not follow links, so a broken link counts as present and goes on to the
  // read. A file with only white space counts as not seeded yet.
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    auto text = core::read_text_or_error(file);
    if (!text) return fail(fmt::format("could not read {}: {}", file.string(), text.error()));
    if (!core::trim_text(*text).empty() && TAMLIX_TRY(lists::parse_report_bodies(*text)).seed.done)
      return SeedOutcome{SeedOutcome::Kind::AlreadyDone, {}};
  }

  std::vector<std::string> in_ledger = TAMLIX_TRY(teams_in_ledger(hq));
  std::erase_if(in_ledger, [](const std::string& t) { return !lists::is_team_key(t); });
  std::sort(in_ledger.begin(), in_ledger.end());
  std::vector<std::string> teams;
  // One team with a report in the ledger brings in the whole registry: registry a, b and ledger b,
  // c give a, b, c. With none the list stays empty, yet the seed is still marked done.
  if (!in_ledger.empty()) {
    teams = lists::registry_teams(hq);
    for (const auto& t : in_ledger)
      if (std::find(teams.begin(), teams.end(), t) == teams.end()) teams.push_back(t);
  }

  SeedOutcome outcome{SeedOutcome::Kind::Seeded, {}};
  bool wrote = TAMLIX_TRY(lists::update_report_bodies(hq, [&](lists::ReportBodies& record) {
    // The mark is checked again on the record being updated, since another seed may have finished
    // after the first look. Returning false leads to AlreadyDone below.
    if (record.seed.done) return false;
    for (const auto& t : teams) {
      // A team that already has a switch keeps it: one he turned off stays off.
      if (record.teams.contains(t)) continue;
      record.teams[t] = true;
      outcome.turned_on.push_back(t);
    }
    record.seed = lists::ReportBodiesSeed{true, now, outcome.turned_on};
    return true;
  }));
  if (!wrote) return SeedOutcome{SeedOutcome::Kind::AlreadyDone, {}};
  return outcome;
}

// A failure is only logged. The done mark is set in the same update as the switches, so a seed
// that stopped earlier leaves no mark and can run again.
void report_bodies_seed_thread(const fs::path& data_dir, const fs::path& hq) {
  auto seeded = seed_report_bodies(data_dir, hq);
  if (seeded) core::debug_linef("report_bodies seed {}", seed_outcome_text(*seeded));
  else core::debug_linef("report_bodies seed not run, retried next launch: {}", seeded.error());
}

}  // namespace tamlix::context
