/*
 * Looks after the demo from inside the demo copy, from set-up to leaving. demo_hq_check comes
 * first and restores a vanished HQ, since light_demo refuses to write into a folder without the
 * marker. The demo.pid that light_demo leaves is what a later launch_demo reads to find this
 * process, and demo_leave_files takes it away again.
 */
#include "demo/demo_start.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/json_source.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "demo/demo_hq.hpp"
#include "demo/demo_instance.hpp"
#include "demo/demo_status.hpp"

namespace tamlix::demo {

namespace fs = std::filesystem;

std::optional<std::string> demo_hq_check(const fs::path& data_dir, const fs::path& home, const std::string& hq_root) {
  const fs::path hq = demo_hq_folder(home);
  // All three must hold: the data folder is the demo's, the configured HQ is the demo's place, and
  // the marker is gone. An intact HQ or one set elsewhere is left alone.
  if (!is_demo_data_folder(data_dir) || !core::same_path(hq_root, hq) || is_demo_hq(hq)) return std::nullopt;
  std::error_code ec;
  for (const char* f : {"transcript.jsonl", "announced-reports.json", "browser-tabs.json"}) fs::remove(data_dir / f, ec);
  fs::remove_all(data_dir / "runs", ec);
  const std::int64_t now = core::unix_now_secs();
  auto laid = lay_out_demo_hq(home, now, core::local_utc_offset(now));
  const std::string line = laid ? std::string("demo: its HQ was gone; laid out again")
                                : fmt::format("demo: could not lay its HQ out again: {}", laid.error());
  core::debug_line(line);
  return line;
}

bool light_demo(const fs::path& data_dir, const std::string& hq_root) {
  if (!is_demo_data_folder(data_dir) || !is_demo_hq(hq_root)) {
    core::debug_line(fmt::format("demo: not the demo's own HQ ({}); nothing lit", hq_root));
    return false;
  }
  // This process's own pid serves the record, the board entry and demo.pid alike. The sample's
  // start is put 2820 s back, so the board shows it 47 minutes into its work.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // The demo's writers never trouble the owner with a failed write. The pid
  // file comes last: it says the demo is lit, its board included.
  const std::int64_t now = core::unix_now_secs();
  (void)write_demo_request_record(hq_root, pid, now, core::local_utc_offset(now), RunningSample::title,
                                  RunningSample::task);
  (void)demo_status_json(hq_root, now, now - 2820, pid);
  (void)core::write_private_file(data_dir / "demo.pid", std::to_string(pid));
  return true;
}

DemoState demo_state() {
  DemoState s{core::demo_available(), core::is_demo_instance(), false};
  if (!s.active) return s;
  // The tour is on unless demo.json holds a boolean that says otherwise; a missing file, broken
  // JSON or a "tour" of another type leaves it on.
  s.tour = true;
  auto data = core::app_config_dir();
  if (!data) return s;
  auto text = core::read_file_head(*data / "demo.json", 1 << 16);
  if (!text) return s;
  const auto v = core::json::Json::parse(*text, nullptr, false);
  if (v.is_object()) {
    if (auto tour = v.find("tour"); tour != v.end() && tour->is_boolean()) s.tour = tour->get<bool>();
  }
  return s;
}

Result<void> demo_leave_files() {
  if (!core::is_demo_instance()) return core::fail("not the demo");
  auto folders = core::app_settings();
  if (!folders) return {};
  std::error_code ec;
  if (is_demo_hq(folders->hq_root)) fs::remove_all(folders->hq_root, ec);
  // demo.json stays behind, so the next launch may clear this folder instead of setting it aside.
  if (is_demo_data_folder(folders->data_dir)) fs::remove(folders->data_dir / "demo.pid", ec);
  return {};
}

}  // namespace tamlix::demo
