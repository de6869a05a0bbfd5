#include "runs/run_meta.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/hq_text.hpp"
#include "core/ledger_forgotten.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "runs/run_records.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

// Every writer of a record is in this process (the turn's follow, Stop, the
// views): one at a time, each reading what is stored and writing, so that a
// stop is never lost to a rewrite that had read the record just before it.
std::mutex& record_writes() {
  static std::mutex m;
  return m;
}

// The keep-cancel rule: a record once cancelled stays cancelled, with its note.
Result<void> store_run_meta(const fs::path& data_folder, core::RunMeta meta) {
  const fs::path dir = TAMLIX_TRY(core::run_folder(data_folder, meta.run_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (auto stored = core::read_run_meta(data_folder, meta.run_id); stored && stored->cancelled) {
    if (!meta.cancelled || (!meta.cancelled_by && stored->cancelled_by)) {
      meta.cancelled = true;
      if (!meta.cancelled_by) meta.cancelled_by = stored->cancelled_by;
    }
  }
  meta.ledger = core::filter_ledger_refs(std::move(meta.ledger));
  const std::string text = TAMLIX_TRY(write_run_record_json(meta));
  return core::write_file_atomic(dir / "meta.json", text);
}

}  // namespace

Result<void> write_run_meta(const fs::path& data_folder, core::RunMeta meta) {
  std::lock_guard lock(record_writes());
  return store_run_meta(data_folder, std::move(meta));
}

Result<core::RunMeta> update_run_meta(const fs::path& data_folder, const std::string& run_id,
                                const std::function<void(core::RunMeta&)>& change) {
  std::lock_guard lock(record_writes());
  auto stored = core::read_run_meta(data_folder, run_id);
  if (!stored) return fail(fmt::format("run {} has no record", run_id));
  change(*stored);
  TAMLIX_TRY(store_run_meta(data_folder, *stored));
  return std::move(*stored);
}

Result<fs::path> create_run_record(const fs::path& data_folder, const core::RunMeta& meta, std::string_view prompt) {
  const fs::path dir = TAMLIX_TRY(core::run_folder(data_folder, meta.run_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));
  TAMLIX_TRY(core::write_private_file_atomic(dir / "prompt.txt", prompt));
  TAMLIX_TRY(write_run_meta(data_folder, meta));
  return dir;
}

std::vector<core::RunMeta> running_runs(const fs::path& data_folder) {
  auto all = core::list_runs(data_folder);
  std::erase_if(all, [](const core::RunMeta& m) { return m.status != "running"; });
  return all;
}

std::map<std::uint64_t, std::string> crossing_notes(const fs::path& data_folder) {
  std::map<std::uint64_t, std::string> notes;
  for (const core::RunMeta& m : core::list_runs(data_folder)) {
    if (!m.crossed) continue;
    if (auto note = core::turn_brain_note(m.crossed->from, m.crossed->detail, m.brain))
      notes[m.turn_id] = std::move(*note);
  }
  return notes;
}

std::optional<std::int64_t> process_started_at(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto stat = core::process_stat(pid);
  if (!stat) return std::nullopt;
  return stat->started_at;
}

bool stop_run_process(std::uint32_t pid, std::optional<std::int64_t> pid_started_at) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  const auto p = static_cast<pid_t>(pid);
  if (!core::sys::process_there(p, false)) return false;
  // Only a brain we started leads its own session; any other process that
  // took a recycled pid is left alone.
  if (::getsid(p) != p) return false;
  // A process that started later than the one recorded at the spawn took the
  // number over; one without a recorded start cannot be told apart from such.
  const auto now_started = process_started_at(pid);
  if (!pid_started_at || !now_started || *now_started > *pid_started_at + 1) return false;
  (void)core::sys::kill_group(p, SIGTERM);
  for (int i = 0; i < 20; ++i) {
    if (!core::sys::process_there(p, false) && !core::sys::kill_group(p, 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (void)core::sys::kill_group(p, SIGKILL);
  return true;
}

}  // namespace tamlix::runs
