/*
 * Keeps a short list, in one JSON file, of tries to send an app that ended before sending. Each
 * change takes the lock, loads the rows through stopped, which leaves out malformed and expired
 * ones, edits them in memory and writes the whole list back. Expired rows therefore leave the file
 * with the next write, not at a set time. A preset can only be added to a row that note_stopped
 * has already made.
 */
#include "submission/stopped.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kKeptSecs = 2'592'000;  // 30 days
constexpr std::size_t kKeptRows = 20;

// Covers the whole load, edit and write, so two threads can't overwrite each other's change. The
// mutex isn't recursive; stopped doesn't take it, which lets the functions holding it call
// stopped.
std::mutex& stopped_lock() {
  static std::mutex lock;
  return lock;
}

std::string app_id_of(const core::json::Json& row) {
  auto app = row.find("app");
  if (app == row.end() || !app->is_object()) return "";
  auto id = app->find("id");
  return id != app->end() && id->is_string() ? id->get<std::string>() : "";
}

void write_stopped(const fs::path& data_dir, const std::vector<core::json::Json>& rows) {
  core::json::Json file = core::json::Json::object();
  file["stopped"] = core::json::Json(rows);
  (void)core::write_private_file_atomic(submit_stopped_path(data_dir), core::json::dump_compact(file));
}

}  // namespace

fs::path submit_stopped_path(const fs::path& data_dir) { return data_dir / "apps" / "submit-stopped.json"; }

std::vector<core::json::Json> stopped(const fs::path& data_dir, std::int64_t now) {
  std::vector<core::json::Json> out;
  auto file = core::read_json_file(submit_stopped_path(data_dir));
  if (!file || !file->is_object()) return out;
  auto list = file->find("stopped");
  if (list == file->end() || !list->is_array()) return out;
  for (const core::json::Json& row : *list) {
    if (!row.is_object()) continue;
    auto t = row.find("t");
    if (t == row.end() || !t->is_number_integer()) continue;
    const std::int64_t at = t->get<std::int64_t>();
    // With now at 10'000'000 the limit is 7'408'000: a row at that second stays, one a second
    // older goes. A time later than now is kept.
    if (at < 0 || at < now - kKeptSecs) continue;
    out.push_back(row);
  }
  return out;
}

std::vector<core::json::Json> stopped(const fs::path& data_dir) { return stopped(data_dir, core::unix_now_secs()); }

std::string store_words(std::string_view why) {
  std::string out(why);
  for (const char* opener : {" (GET ", " (POST "}) {
    // The opener begins with a space, so "too big (GET /x) now" becomes "too big now". The search
    // resumes at the same position because the rest of the text has moved up to it. A pointer
    // without a closing bracket is left in.
    for (auto at = out.find(opener); at != std::string::npos; at = out.find(opener, at)) {
      const auto close = out.find(')', at);
      if (close == std::string::npos) break;
      out.erase(at, close - at + 1);
    }
  }
  return std::string(core::trim_text(out));
}

void note_stopped(const fs::path& data_dir, const core::json::Json& app, std::string_view why, bool content) {
  std::lock_guard hold(stopped_lock());
  const std::int64_t now = core::unix_now_secs();
  std::vector<core::json::Json> rows = stopped(data_dir, now);
  const std::string id = app.is_object() && app.contains("id") && app["id"].is_string() ? app["id"].get<std::string>()
                                                                                         : std::string();
  // Rows without an app id all count as the empty id, so a new try without one replaces them. The
  // row is built afresh, so a preset kept with the app's earlier try goes too; set_stopped_preset
  // has to come after this call.
  std::erase_if(rows, [&](const core::json::Json& r) { return app_id_of(r) == id; });
  const std::string words = store_words(why);
  core::json::Json row = core::json::Json::object();
  row["app"] = app;
  row["why"] = words;
  row["content"] = content;
  std::string at = core::utc_stamp(now);
  if (at.ends_with('Z')) at = at.substr(0, at.size() - 1) + "+00:00";
  row["at"] = at;
  row["t"] = now;
  rows.insert(rows.begin(), row);
  // New rows go in at the front, so the cut takes the oldest: a 21st row pushes out the last.
  if (rows.size() > kKeptRows) rows.resize(kKeptRows);
  write_stopped(data_dir, rows);
  const core::json::Json version = app.is_object() && app.contains("version") ? app["version"] : core::json::Json();
  core::debug_line(fmt::format("submit: {} {} stopped before sending: {}", id,
                               version.is_string() ? version.get<std::string>() : "", words));
}

void set_stopped_preset(const fs::path& data_dir, std::string_view app_id, const core::json::Json& preset) {
  std::lock_guard hold(stopped_lock());
  std::vector<core::json::Json> rows = stopped(data_dir);
  const auto row = std::ranges::find_if(rows, [&](const core::json::Json& r) { return app_id_of(r) == app_id; });
  if (row == rows.end()) return;
  (*row)["preset"] = preset;
  write_stopped(data_dir, rows);
}

void forget_stopped(const fs::path& data_dir, std::string_view app_id) {
  std::lock_guard hold(stopped_lock());
  std::vector<core::json::Json> rows = stopped(data_dir);
  // Counted after expired rows were left out, so expiry alone doesn't cause a write.
  const auto before = rows.size();
  std::erase_if(rows, [&](const core::json::Json& r) { return app_id_of(r) == app_id; });
  if (rows.size() != before) write_stopped(data_dir, rows);
}

}  // namespace tamlix::submission
