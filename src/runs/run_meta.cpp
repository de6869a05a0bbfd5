#include "runs/run_meta.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "runs/run_records.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

bool usable_run_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

std::string trim(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Result<fs::path> runs_dir(const fs::path& data_folder, const std::string& run_id) {
  if (!usable_run_id(run_id)) return fail(fmt::format("not a run id: {}", run_id));
  return data_folder / "runs" / run_id;
}

Result<std::string> new_run_id() {
  auto token = TAMLIX_TRY(core::random_hex_token());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("{}-{}", ms.count(), token.substr(0, 8));
}

std::optional<RunMeta> read_run_meta(const fs::path& data_folder, const std::string& run_id) {
  auto dir = runs_dir(data_folder, run_id);
  if (!dir) return std::nullopt;
  auto text = core::read_text_or_error(*dir / "meta.json");
  if (!text || text->empty()) return std::nullopt;
  auto meta = parse_run_record_json(*text);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

Result<void> write_run_meta(const fs::path& data_folder, RunMeta meta) {
  const fs::path dir = TAMLIX_TRY(runs_dir(data_folder, meta.run_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", dir.string(), ec.message()));
  if (auto stored = read_run_meta(data_folder, meta.run_id); stored && stored->cancelled) {
    if (!meta.cancelled || !meta.cancelled_by) {
      meta.cancelled = true;
      meta.cancelled_by = stored->cancelled_by;
    }
  }
  const std::string text = TAMLIX_TRY(write_run_record_json(meta));
  return core::write_file_atomic(dir / "meta.json", text);
}

Result<void> write_run_prompt(const fs::path& data_folder, const RunMeta& meta, std::string_view prompt) {
  const fs::path dir = TAMLIX_TRY(runs_dir(data_folder, meta.run_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", dir.string(), ec.message()));
  TAMLIX_TRY(core::write_private_file_atomic(dir / "prompt.txt", prompt));
  return write_run_meta(data_folder, meta);
}

std::vector<RunMeta> list_run_records(const fs::path& data_folder) {
  std::vector<RunMeta> runs;
  if (data_folder.empty()) return runs;
  std::error_code ec;
  for (fs::directory_iterator it(data_folder / "runs", ec), end; !ec && it != end; it.increment(ec)) {
    if (auto meta = read_run_meta(data_folder, it->path().filename().string())) runs.push_back(std::move(*meta));
  }
  std::sort(runs.begin(), runs.end(), [](const RunMeta& a, const RunMeta& b) {
    return a.started_at != b.started_at ? a.started_at < b.started_at : a.run_id < b.run_id;
  });
  return runs;
}

std::vector<RunMeta> running_run_records(const fs::path& data_folder) {
  auto all = list_run_records(data_folder);
  std::erase_if(all, [](const RunMeta& m) { return m.status != "running"; });
  return all;
}

std::optional<std::string> turn_brain_note(const Crossing& crossed, std::string_view brain) {
  const std::string from = trim(crossed.from), to = trim(brain), detail = trim(crossed.detail);
  if (from.empty() || to.empty() || from == to) return std::nullopt;
  if (detail.empty() || detail.size() > 200) return std::nullopt;
  if (!detail.ends_with(fmt::format("this turn is on {}", to))) return std::nullopt;
  return detail;
}

std::map<std::uint64_t, std::string> crossed_notes_by_turn(const fs::path& data_folder) {
  std::map<std::uint64_t, std::string> notes;
  for (const RunMeta& m : list_run_records(data_folder)) {
    if (!m.crossed) continue;
    if (auto note = turn_brain_note(*m.crossed, m.brain)) notes[m.turn_id] = std::move(*note);
  }
  return notes;
}

bool stop_run_process(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  const auto p = static_cast<pid_t>(pid);
  if (::kill(p, 0) != 0) return false;
  // Only a brain we started leads its own session; any other process that
  // took a recycled pid is left alone.
  if (::getsid(p) != p) return false;
  ::kill(-p, SIGTERM);
  for (int i = 0; i < 20; ++i) {
    if (::kill(p, 0) != 0 && ::kill(-p, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-p, SIGKILL);
  return true;
}

}  // namespace tamlix::runs
