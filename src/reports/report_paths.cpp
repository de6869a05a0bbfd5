/*
 * Finds reports on disk and keeps the lists of tasks marked seen or closed. report_path turns a
 * caller's argument into the path of a plain file in the reports folder, or into a refusal
 * sentence. The marks are JSON arrays of keys in the data folder, and changes to them go through
 * write_task_marks under a file lock. recent_report_asks picks reports by the time in their names,
 * newest first, and collects the owner asks from their replies with the readers of report_file.
 */
#include "reports/report_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "reports/report_file.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotOurs = "that is not one of HQ's reports";
constexpr std::string_view kNotThere = "that report isn't there";
constexpr std::string_view kNotPlain = "that report isn't a plain file";
constexpr std::string_view kPrefix = "Log/Reports/";
// Together these bound one recent_report_asks call: 40 reports at 262,144 bytes each come to at
// most 10 MiB of text, and a caller's limit above 60 is lowered to 60.
constexpr std::size_t kAsksReports = 40;
constexpr std::size_t kAsksMax = 60;
constexpr std::size_t kAsksHeadBytes = 262'144;

fs::path reports_folder(const fs::path& hq_root) { return hq_root / "Log" / "Reports"; }

// Without slashes the name stays a single step below the folder, and refusing a leading dot rules
// out ".." and a bare ".md". The character list is given its length, 3, because a plain literal
// would end at the NUL.
bool good_report_name(std::string_view name) {
  // A NUL would end the name early at the system call, naming another file.
  return name.size() >= 3 && name.ends_with(".md") && !name.starts_with('.') &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The name an absolute argument gives when its folder is exactly the reports
// folder, compared part by part; ".." on either side never compares equal.
std::optional<std::string> name_in_reports(const fs::path& argument, const fs::path& folder) {
  if (core::has_parent_step(argument) || core::has_parent_step(folder)) return std::nullopt;
  std::vector<std::string> parts = core::path_components(argument);
  if (parts.size() < 2) return std::nullopt;
  const std::string last = std::move(parts.back());
  parts.pop_back();
  if (parts != core::path_components(folder)) return std::nullopt;
  return core::lossy_utf8(last);
}

// All or nothing: text that does not parse, a value that is not an array or a single item that is
// not a string gives an empty list.
std::vector<std::string> marks_of_text(std::string_view text) {
  const auto parsed = core::json::parse_text(text).value_or(core::json::Json());
  if (!parsed.is_array()) return {};
  std::vector<std::string> keys;
  keys.reserve(parsed.size());
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    keys.push_back(item.get<std::string>());
  }
  return keys;
}

}  // namespace

// Accepts "Log/Reports/<name>" or an absolute path into the same folder. The name is checked
// before the disk is touched, and the path handed back is the joined one, not its canonical form.
Result<fs::path> report_path(const fs::path& hq_root, std::string_view argument) {
  const std::string_view trimmed = core::trim_text(argument);
  const fs::path folder = reports_folder(hq_root);
  std::string name;
  if (trimmed.size() >= kPrefix.size() && trimmed.starts_with(kPrefix)) {
    name = std::string(trimmed.substr(kPrefix.size()));
  } else if (trimmed.starts_with('/')) {
    auto taken = name_in_reports(fs::path(std::string(trimmed)), folder);
    if (!taken) return core::fail(std::string(kNotOurs));
    name = std::move(*taken);
  } else {
    return core::fail(std::string(kNotOurs));
  }
  if (!good_report_name(name)) return core::fail(std::string(kNotOurs));
  const fs::path joined = folder / name;
  auto status = core::sys::stat(joined, false);
  if (!status) return core::fail(std::string(kNotThere));
  if (!S_ISREG(status->st_mode)) return core::fail(std::string(kNotPlain));
  // The file must really sit in the reports folder, wherever the folders
  // above it lead.
  std::error_code ec;
  const fs::path real = fs::canonical(joined, ec);
  if (ec) return core::fail(std::string(kNotThere));
  const fs::path real_folder = fs::canonical(folder, ec);
  // Both sides are canonical, so an HQ root that is itself reached through a link still matches,
  // while a file that resolves into another folder is refused.
  if (ec || real.parent_path() != real_folder) return core::fail(std::string(kNotOurs));
  return joined;
}

// Gives the relative form that report_path accepts. Only the file name of `path` is used; its
// folder is not checked.
std::string report_rel_path(const fs::path& path) { return std::string(kPrefix) + core::path_file_name(path); }

// A file that cannot be read, such as one not written yet, counts as having no marks. No lock is
// taken here, since write_task_marks calls this while it holds one.
std::vector<std::string> task_marks_file(const fs::path& data_folder, std::string_view file_name) {
  auto text = core::read_text_or_error(data_folder / std::string(file_name));
  if (!text) return {};
  return marks_of_text(*text);
}

Result<void> write_task_marks(const fs::path& data_folder, std::string_view file_name, std::string_view key) {
  const fs::path file = data_folder / std::string(file_name);
  // Locked before the read and held until the write is done. Otherwise two writers could start
  // from the same list and the later one would drop the other's key.
  const core::FileLock held = TAMLIX_TRY(core::with_file_lock(file));
  std::vector<std::string> keys = task_marks_file(data_folder, file_name);
  // A key already present leaves the file as it is, and the key keeps its old place in the order.
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return {};
  keys.emplace_back(key);
  // New keys go to the end, so the oldest stand in front and are the ones dropped when the list
  // outgrows the cap.
  if (keys.size() > kTaskMarksCap) keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(kTaskMarksCap));
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw.
  const std::string text = nlohmann::json(keys).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return core::write_file_atomic(file, text);
}

Result<void> mark_task_seen(const fs::path& data_folder, std::string_view key) {
  return write_task_marks(data_folder, kTaskSeenFile, key);
}

Result<void> mark_task_closed(const fs::path& data_folder, std::string_view key) {
  // Seen first: a close that fails halfway leaves the task seen and open,
  // never closed and still unread.
  TAMLIX_TRY(write_task_marks(data_folder, kTaskSeenFile, key));
  return write_task_marks(data_folder, kTaskClosedFile, key);
}

// `utc_offset` is in seconds east of UTC. "20250102-0304" with 3600 is day 20090 since 1970 plus
// 11,040 seconds, less 3600: 1735783440.
std::optional<std::int64_t> parse_name_stamp(std::string_view stamp, std::int64_t utc_offset) {
  if (stamp.size() != 13 || stamp[8] != '-') return std::nullopt;
  unsigned digits[12];
  for (std::size_t i = 0, k = 0; i < 13; ++i) {
    // The dash was checked above. `k` counts apart from `i`, so the 12 digits fill the array
    // without a gap.
    if (i == 8) continue;
    if (stamp[i] < '0' || stamp[i] > '9') return std::nullopt;
    digits[k++] = static_cast<unsigned>(stamp[i] - '0');
  }
  const std::int64_t year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned month = digits[4] * 10 + digits[5], day = digits[6] * 10 + digits[7];
  const unsigned hour = digits[8] * 10 + digits[9], minute = digits[10] * 10 + digits[11];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
  return core::days_from_civil(year, month, day) * 86'400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 -
         utc_offset;
}

std::optional<std::int64_t> name_stamp_time(std::string_view stamp) {
  // Offset 0 yields the wall clock reading as if it were UTC. The shift to local time is left to
  // core::local_wall_to_unix, as the right offset can depend on the date itself.
  const auto wall = parse_name_stamp(stamp, 0);
  if (!wall) return std::nullopt;
  return core::local_wall_to_unix(*wall);
}

Result<std::vector<ReportAsk>> recent_report_asks(const fs::path& hq_root, std::int64_t since, std::uint64_t limit) {
  std::error_code ec;
  // A wrong root is an error, whereas a root without a reports folder just gives an empty list,
  // because the scan below stops on `ec`.
  if (!fs::is_directory(hq_root, ec))
    return core::fail(fmt::format("HQ root is not a directory: {}", hq_root.string()));

  struct Found {
    std::int64_t time;
    std::string team;
    fs::path path;
  };
  std::vector<Found> found;
  for (fs::directory_iterator it(reports_folder(hq_root), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = core::path_file_name(it->path());
    auto parts = report_name_parts(name);
    if (!parts) continue;
    auto time = name_stamp_time(parts->stamp);
    // Age is judged by the stamp in the name, not by the file's own times; a stamp equal to
    // `since` is kept.
    if (!time || *time < since) continue;
    found.push_back({*time, std::move(parts->team), it->path()});
  }
  // Stamps only go down to the minute, so ties are possible; they keep the order in which the scan
  // found them.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.time > b.time; });
  if (found.size() > kAsksReports) found.resize(kAsksReports);

  // The smaller value is chosen in 64 bits before narrowing. A limit of 0 makes the cap 0, and no
  // report is opened.
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kAsksMax));
  std::vector<ReportAsk> asks;
  std::set<std::string> taken;
  for (const Found& report : found) {
    // Tested once per report, so the last one may overshoot: with a cap of 3, two reports of two
    // asks each collect 4, and the resize at the end cuts them to 3.
    if (asks.size() >= cap) break;
    const auto text = core::read_file_head(report.path, kAsksHeadBytes);
    if (!text) continue;
    // Only the reply's asks: a brief may quote the NEEDS OWNER rule to the agent.
    for (std::string& ask : tidy_ask(reply_section(*text))) {
      // Asks that differ only in ASCII case count as one. As the reports run newest first, the
      // newest wording and its report are kept.
      if (!taken.insert(core::ascii_lower(ask)).second) continue;
      const std::string_view team = core::trim_text(report.team);
      asks.push_back({.time = core::utc_stamp(report.time),
                      .team = team.empty() || team == "-" ? std::nullopt : std::optional<std::string>(team),
                      .text = std::move(ask),
                      .report = core::lossy_utf8(report.path.native()),
                      .source = "report"});
    }
  }
  if (asks.size() > cap) asks.resize(cap);
  return asks;
}

}  // namespace tamlix::reports
