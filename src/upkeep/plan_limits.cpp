/*
 * Gathers how much of each brain's plan is used, from files already on disk. For Viviro it reads
 * run streams, for Codex session logs; both go through read_file_tail, then
 * lines_with_marker_from_end, then a parser that builds windows with make_window. Files and lines
 * are visited from the latest back, and the first reading of a window or limit id wins, so that
 * order must hold. The other brains get fixed texts without windows. all_plan_limits puts the five
 * answers together.
 */
#include "upkeep/plan_limits.hpp"

#include <sys/stat.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/run_records.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Bounds on the work of one reading: bytes taken from the end of a file, runs looked at, and
// session logs kept.
constexpr std::size_t kTailBytes = 4 * 1024 * 1024;
constexpr std::size_t kViviroRuns = 200;
constexpr std::size_t kCodexFiles = 30;

constexpr std::string_view kViviroSource = "her last turns' stream (Viviro Code's rate-limit event)";
constexpr std::string_view kViviroNoReading = "No reading yet: the figures arrive with her next Viviro turn.";
constexpr std::string_view kCodexSource = "Codex CLI's session logs (~/.codex/sessions)";
constexpr std::string_view kCodexAbsent = "Codex isn't set up on this computer.";
constexpr std::string_view kCodexNoReading = "No reading yet: Codex writes its limits when a session runs.";

struct KnownWindow {
  std::string_view key;
  std::string_view label;
};
// The order is also the rank window_rank gives, and so the order the windows are listed in.
constexpr KnownWindow kViviroWindows[] = {
    {"five_hour", "Current session"},
    {"seven_day", "Weekly · all models"},
    {"seven_day_overage_included", "Weekly · Fable"},
    {"seven_day_opus", "Weekly · Opus"},
    {"seven_day_sonnet", "Weekly · Sonnet"},
};

// A JSON whole number that fits a signed 64-bit value.
std::optional<std::int64_t> whole_i64(const Json& v) {
  // Unsigned comes first because is_number_integer is true for unsigned values too, and a value
  // above the signed maximum would wrap there. A fraction, or a number written as 300.0, gives
  // none.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Gives null for a non-object as well as for a missing key, so lookups can be chained without type
// checks. The pointer points into `obj` and is good only as long as that lives.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

double clamp_percent(double v) {
  // NaN must be caught before std::clamp, which would pass it through.
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0, 100.0);
}

// `used` is in percent, not a fraction. `limited` is judged after clamping: 104 becomes 100 and is
// limited, 99.6 is not. A reset time that is missing or no whole number is left unset.
PlanWindow make_window(std::string key, std::string label, double used, const Json& value, std::string_view resets_key,
                       std::optional<std::int64_t> as_of) {
  PlanWindow w;
  w.key = std::move(key);
  w.label = std::move(label);
  w.used_percent = clamp_percent(used);
  if (const Json* r = member(value, resets_key)) w.resets_at = whole_i64(*r);
  w.as_of = as_of;
  w.limited = w.used_percent >= 100;
  return w;
}

// Each line of the text holding `marker`, from the last to the first, until
// `take` says it has what it wanted. Only those lines are parsed.
template <typename Take>
void lines_with_marker_from_end(std::string_view text, std::string_view marker, Take take) {
  // The marker's places found forwards (memmem skips fast; a backwards search
  // compares at every byte), then walked from the last.
  std::vector<std::size_t> places;
  // Moves on one byte past each hit, so the places come out in ascending order.
  for (std::size_t from = 0; from < text.size();) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, marker.data(), marker.size());
    if (hit == nullptr) break;
    places.push_back(static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()));
    from = places.back() + 1;
  }
  std::size_t end = text.size();
  auto place = places.rbegin();
  // `end` bounds the text not yet walked. In "a M\nb M M" with marker M, the place at 8 picks the
  // second line; `end` then becomes 3, so the place at 6 is skipped and the one at 2 is next. A
  // line with several markers is thus parsed once.
  while (end > 0) {
    while (place != places.rend() && *place > end - 1) ++place;
    if (place == places.rend()) return;
    const std::size_t at = *place;
    const std::size_t nl = text.rfind('\n', at);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t stop = text.find('\n', at);
    if (stop == std::string_view::npos) stop = text.size();
    auto parsed = core::json::parse_text(text.substr(start, stop - start));
    // A line that doesn't parse is passed over, and the walk goes on to the one before it.
    if (parsed && take(*parsed)) return;
    // Must come before the subtraction, which would wrap at 0.
    if (start == 0) return;
    end = start - 1;
  }
}

void sort_by_rank(std::vector<PlanWindow>& windows) {
  // Stable, so unknown keys, which share rank 99, keep the order they came in.
  std::stable_sort(windows.begin(), windows.end(),
                   [](const PlanWindow& a, const PlanWindow& b) { return window_rank(a.key) < window_rank(b.key); });
}

struct SessionFile {
  fs::path path;
  std::int64_t mtime = 0;
};

// Walks sessions/year/month/day from the newest folder back until kCodexFiles logs are found, then
// orders them by modification time. The caller keeps the first reading of each limit id, so the
// newest log must come first.
std::vector<SessionFile> codex_session_files(const fs::path& codex) {
  std::vector<SessionFile> files;
  for (const auto& year : subfolders_newest_first(codex / "sessions")) {
    for (const auto& month : subfolders_newest_first(year)) {
      for (const auto& day : subfolders_newest_first(month)) {
        std::error_code ec;
        for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
          auto self = core::sys::stat(it->path(), false);
          if (!self || S_ISLNK(self->st_mode)) continue;
          files.push_back({it->path(), file_mtime_secs(it->path()).value_or(0)});
        }
        // Checked only after a whole day is read, so the sort sees all of that day's logs. Days of
        // 12 and 25 logs give 37, of which the 30 newest stay.
        if (files.size() >= kCodexFiles) goto gathered;
      }
    }
  }
gathered:
  std::stable_sort(files.begin(), files.end(), [](const SessionFile& a, const SessionFile& b) { return a.mtime > b.mtime; });
  if (files.size() > kCodexFiles) files.resize(kCodexFiles);
  return files;
}

// The limits of one session log, its latest line per limit id.
std::vector<CodexLimit> codex_file_limits(const SessionFile& file) {
  std::vector<CodexLimit> limits;
  const auto text = read_file_tail(file.path);
  if (!text) return limits;
  const auto as_of = file_mtime_secs(file.path);
  std::set<std::string> taken;
  // The callback always returns false, so the whole tail is walked: one line carries one limit id,
  // and others may stand further up.
  lines_with_marker_from_end(*text, "\"rate_limits\":{", [&](const Json& line) {
    const Json* payload = member(line, "payload");
    const Json* rl = payload ? member(*payload, "rate_limits") : nullptr;
    if (rl == nullptr || !rl->is_object()) return false;
    const Json* id = member(*rl, "limit_id");
    std::string limit_id = id && id->is_string() ? id->get<std::string>() : "codex";
    // The id is claimed before its windows are read, so older lines in this log are not used for
    // it even when the latest has no windows.
    if (!taken.insert(limit_id).second) return false;
    auto windows = codex_windows(*rl, limit_id, as_of);
    if (windows.empty()) return false;
    CodexLimit limit{limit_id, std::move(windows), std::nullopt};
    if (const Json* plan = member(*rl, "plan_type"); plan && plan->is_string()) limit.plan = plan->get<std::string>();
    limits.push_back(std::move(limit));
    return false;
  });
  return limits;
}

}  // namespace

fs::path codex_home(const fs::path& home) {
  // An empty CODEX_HOME counts as unset.
  if (const char* set = std::getenv("CODEX_HOME"); set != nullptr && *set != '\0') return set;
  return home / ".codex";
}

std::optional<std::int64_t> file_mtime_secs(const fs::path& file) {
  auto st = core::sys::stat(file, true);
  if (!st || st->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st->st_mtim.tv_sec);
}

std::optional<std::string> read_file_tail(const fs::path& file) {
  auto tail = core::read_regular_tail(file, kTailBytes);
  if (!tail || !*tail) return std::nullopt;
  // A cut tail without a line break is only a piece of one long line, with nothing whole to parse.
  if (!(*tail)->whole && (*tail)->bytes.find('\n') == std::string::npos) return std::nullopt;
  return core::lossy_utf8(core::whole_lines(**tail));
}

// Sorts by name, descending, which is newest first only while the names are zero-padded: "10"
// comes before "09", but "9" would come before "10". Links to folders are left out.
std::vector<fs::path> subfolders_newest_first(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

int window_rank(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kViviroWindows); ++i)
    if (kViviroWindows[i].key == key) return static_cast<int>(i);
  return 99;
}

std::string viviro_window_label(std::string_view key) {
  for (const auto& known : kViviroWindows)
    if (known.key == key) return std::string(known.label);
  // The 10 is the length of "seven_day_": "seven_day_new_model" becomes "Weekly · new model", and
  // "one_hour" becomes "one hour".
  std::string label = key.starts_with("seven_day_") ? fmt::format("Weekly · {}", key.substr(10)) : std::string(key);
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

std::string codex_window_label(std::int64_t minutes, const std::optional<std::string>& limit_name) {
  std::string label;
  // The order of the cases matters. 10080 would otherwise read "7-day", and 0 would pass the day
  // test. Days are tried before hours: 2880 gives "2-day", 120 "2-hour", 90 "90-minute".
  if (minutes == 300) label = "5-hour";
  else if (minutes == 10080) label = "Weekly";
  else if (minutes <= 0) label = fmt::format("{}-minute", minutes);
  else if (minutes % 1440 == 0) label = fmt::format("{}-day", minutes / 1440);
  else if (minutes % 60 != 0) label = fmt::format("{}-minute", minutes);
  else label = fmt::format("{}-hour", minutes / 60);
  if (limit_name) return fmt::format("{} · {}", label, *limit_name);
  return label;
}

std::vector<PlanWindow> viviro_windows(const Json& reading, std::optional<std::int64_t> as_of) {
  std::vector<PlanWindow> windows;
  if (!reading.is_object()) return windows;
  for (const auto& [key, value] : reading.items()) {
    const Json* util = member(value, "utilization");
    if (util == nullptr || !util->is_number()) continue;
    // Utilization is a fraction here, so 0.42 becomes 42 percent, while Codex's used_percent is
    // passed on as it is.
    windows.push_back(make_window(key, viviro_window_label(key), util->get<double>() * 100, value, "resetsAt", as_of));
  }
  sort_by_rank(windows);
  return windows;
}

// Gives at most two windows, primary first, with keys such as "codex.primary". A missing or
// unreadable length counts as 0 minutes, and an empty limit name as none.
std::vector<PlanWindow> codex_windows(const Json& limits, std::string_view limit_id, std::optional<std::int64_t> as_of) {
  std::vector<PlanWindow> windows;
  std::optional<std::string> name;
  if (const Json* n = member(limits, "limit_name"); n && n->is_string() && !n->get_ref<const std::string&>().empty())
    name = n->get<std::string>();
  for (std::string_view which : {"primary", "secondary"}) {
    const Json* w = member(limits, which);
    const Json* used = w ? member(*w, "used_percent") : nullptr;
    if (used == nullptr || !used->is_number()) continue;
    std::int64_t minutes = 0;
    if (const Json* m = member(*w, "window_minutes")) minutes = whole_i64(*m).value_or(0);
    windows.push_back(make_window(fmt::format("{}.{}", limit_id, which), codex_window_label(minutes, name),
                                  used->get<double>(), *w, "resets_at", as_of));
  }
  return windows;
}

std::vector<PlanWindow> flatten_limit_windows(const std::vector<CodexLimit>& limits) {
  std::vector<PlanWindow> out;
  for (const auto& limit : limits) out.insert(out.end(), limit.windows.begin(), limit.windows.end());
  return out;
}

// Any name but "gemini" and "local" gets the remote server's text.
BrainLimits brain_without_windows(std::string_view brain) {
  BrainLimits r;
  r.brain = std::string(brain);
  if (brain == "gemini") {
    r.source = "Gemini (Antigravity)";
    r.note = "Google's Antigravity keeps no plan-limit record this app can read; your Google account's limits only show "
             "when one is hit.";
  } else if (brain == "local") {
    r.source = "a model on this computer";
    r.note = "Runs on this computer: no plan, no limit.";
  } else {
    r.source = "OpenAI-compatible server";
    r.note = "Not wired yet. A remote server reports rate limits per request, not plan windows.";
  }
  return r;
}

// Goes through the run list from its back and takes each window from the first run that has it, so
// windows may come from different runs, each with its own as_of.
BrainLimits read_viviro_limits(const fs::path& data_dir) {
  BrainLimits r;
  r.brain = "viviro";
  r.source = std::string(kViviroSource);
  const std::vector<core::RunMeta> runs = core::list_runs(data_dir);
  std::set<std::string> seen;
  std::size_t looked = 0;
  // Runs of other brains count towards kViviroRuns too.
  for (auto run = runs.rbegin(); run != runs.rend() && looked < kViviroRuns; ++run, ++looked) {
    if (run->brain != "viviro") continue;
    auto folder = core::run_folder(data_dir, run->run_id);
    if (!folder) continue;
    const fs::path stream = *folder / "stream.jsonl";
    const auto text = read_file_tail(stream);
    if (!text) continue;
    const auto as_of = file_mtime_secs(stream);
    std::vector<PlanWindow> windows;
    lines_with_marker_from_end(*text, "\"rate_limit_event\"", [&](const Json& line) {
      const Json* info = member(line, "rate_limit_info");
      const Json* unified = info ? member(*info, "unifiedWindows") : nullptr;
      if (unified == nullptr || !unified->is_object()) return false;
      windows = viviro_windows(*unified, as_of);
      // Stops at the last event that has unifiedWindows; earlier ones in this stream are not read.
      return true;
    });
    for (auto& w : windows)
      if (seen.insert(w.key).second) r.windows.push_back(std::move(w));
  }
  // Sorted again, as windows from several runs were appended one after another.
  sort_by_rank(r.windows);
  if (r.windows.empty()) r.note = std::string(kViviroNoReading);
  return r;
}

BrainLimits read_codex_limits(const fs::path& home) {
  BrainLimits r;
  r.brain = "codex";
  r.source = std::string(kCodexSource);
  const fs::path codex = codex_home(home);
  std::error_code ec;
  if (!fs::is_directory(codex, ec)) {
    r.note = std::string(kCodexAbsent);
    return r;
  }
  std::vector<CodexLimit> limits;
  for (const auto& file : codex_session_files(codex)) {
    for (auto& limit : codex_file_limits(file)) {
      // Logs come newest first, so a limit id already present has the later reading and this one
      // is dropped.
      const bool known = std::any_of(limits.begin(), limits.end(),
                                     [&](const CodexLimit& l) { return l.limit_id == limit.limit_id; });
      if (!known) limits.push_back(std::move(limit));
    }
  }
  // Brings the "codex" limit to the front, so its windows are listed first and its plan is
  // preferred below; the others keep their order.
  std::stable_partition(limits.begin(), limits.end(), [](const CodexLimit& l) { return l.limit_id == "codex"; });
  for (const auto& limit : limits)
    if (limit.plan) {
      r.plan = limit.plan;
      break;
    }
  r.windows = flatten_limit_windows(limits);
  if (r.windows.empty()) r.note = std::string(kCodexNoReading);
  return r;
}

BrainLimits local_limits(const core::Settings& settings) {
  BrainLimits r = brain_without_windows("local");
  // Only the model he chose for her local brain is named: none may be there at all.
  const std::string& model = settings.brain_endpoint ? settings.brain_endpoint->model : std::string();
  // With a model chosen only the source changes; the note from brain_without_windows stays.
  if (settings.brain == "local" && !model.empty()) {
    r.source = fmt::format("{} on this computer", model);
  } else {
    r.source = "no local model chosen";
    r.note = "A model on this computer has no plan and no limit. None is chosen yet: Settings \u2192 Dovrin sets one up.";
  }
  return r;
}

std::vector<BrainLimits> all_plan_limits(const fs::path& data_dir, const fs::path& home) {
  return {read_viviro_limits(data_dir), read_codex_limits(home), brain_without_windows("gemini"),
          local_limits(core::load_settings(data_dir, home)), brain_without_windows("remote")};
}

Result<PlanLimits> read_plan_limits() {
  auto data = TAMLIX_TRY(core::app_config_dir());
  auto home = TAMLIX_TRY(core::owner_home_dir());
  return PlanLimits{all_plan_limits(data, home)};
}

}  // namespace tamlix::upkeep
