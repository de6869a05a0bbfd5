/*
 * Turns past agent sessions into a list of folders to offer, then hands the chosen ones to the
 * archivist's script. scan_history_folders collects records from both session readers under one
 * deadline, skips or merges each into a candidate folder, then sorts and trims the list.
 * history_hooks gives that scan to core's job, which scan_agent_history runs with the app
 * settings. seed_archivist takes only folders core still knows as offered, so a scan has to come
 * first, and seed_outcome turns each script run into a result.
 */
#include "demo/history_import.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "demo/session_readers.hpp"
#include "reports/registry.hpp"

namespace tamlix::demo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_CANDIDATES = 60;
// One budget shared by both readers: time spent on the Viviro store is no longer there for Codex.
constexpr auto SCAN_BUDGET = std::chrono::milliseconds(2500);

fs::path env_folder_or(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? fs::path(v) : fallback;
}

// The registry's Path cells as folders: trailing "/" dropped, "~/" from home.
std::vector<fs::path> registered_folders(const std::string& registry_text, const fs::path& home) {
  std::vector<fs::path> out;
  for (const auto& [path, slug] : reports::registry_paths(registry_text)) {
    std::string_view p = core::drop_trailing(path, "/");
    if (p.starts_with("~/")) out.push_back(home / std::string(p.substr(2)));
    else out.push_back(fs::path(std::string(p)));
  }
  return out;
}

// The folder a session's working folder counts for: the nearest git root
// strictly inside home, else the folder itself.
std::pair<fs::path, bool> resolve_candidate(const fs::path& cwd, const fs::path& home) {
  fs::path at = cwd;
  // With home /home/u and a session in /home/u/app/src, the climb tests src, then app, and stops
  // before home. A .git in home itself therefore never gathers every project into one candidate.
  while (core::is_strictly_within(at, home)) {
    std::error_code ec;
    // Plain existence is enough, because in worktrees and submodules .git is a file.
    if (fs::exists(at / ".git", ec)) return {at, true};
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  return {cwd, false};
}

// The caller passes just the part below home, so a dotted folder above home hides nothing. One
// matching component at any depth is enough.
bool hidden_or_library(const fs::path& rest) {
  for (const auto& part : core::path_components(rest))
    if (part.starts_with('.') || part == "Library") return true;
  return false;
}

}  // namespace

core::HistoryRoots history_roots(const fs::path& home, const std::string& hq_root, const fs::path& data_dir) {
  return {home, fs::path(hq_root), data_dir, env_folder_or("VIVIRO_CONFIG_DIR", home / ".viviro") / "projects",
          env_folder_or("CODEX_HOME", home / ".codex") / "sessions"};
}

core::HistoryScan scan_history_folders(const core::HistoryRoots& roots, const std::string& registry_text) {
  const Deadline deadline = std::chrono::steady_clock::now() + SCAN_BUDGET;
  core::HistoryScan scan;
  std::error_code ec;
  scan.viviroFound = fs::is_directory(roots.viviro_projects, ec);
  scan.codexFound = fs::is_directory(roots.codex_sessions, ec);
  // The readers raise truncated but never clear it, so a cut in either store reaches the result.
  std::vector<SessionRecord> records = read_viviro_history(roots.viviro_projects, roots.home, deadline, scan.truncated);
  for (auto& r : read_codex_history(roots.codex_sessions, deadline, scan.truncated)) records.push_back(std::move(r));

  const std::vector<fs::path> registered = registered_folders(registry_text, roots.home);
  // Keyed by components, so "/a/b" and "/a//b/" are one folder.
  std::map<std::vector<std::string>, core::HistoryCandidate> found;
  for (const auto& r : records) {
    // The skip counters and candidates add up sessions, not records. A record decoded from a
    // folder name carries 0, so it can create a candidate without raising any count.
    const std::uint32_t n = r.sessions;
    const fs::path cwd(r.cwd);
    if (r.cwd.empty() || !r.cwd.starts_with('/') || core::has_parent_step(cwd)) {
      scan.skippedOther += n;
      continue;
    }
    // Comes before the home tests, so the program's own sessions are counted apart from the other
    // skipped ones.
    if ((!roots.hq.empty() && core::is_within(cwd, roots.hq)) || core::is_within(cwd, roots.config)) {
      scan.skippedOwn += n;
      continue;
    }
    auto rest = core::path_below(cwd, roots.home);
    // Home itself leaves an empty rest and is refused like a folder outside it. The disk test
    // comes last, so it is made just for paths that passed the name tests.
    if (!rest || rest->empty() || hidden_or_library(*rest) || !fs::is_directory(cwd, ec)) {
      scan.skippedOther += n;
      continue;
    }
    auto [folder, is_git] = resolve_candidate(cwd, roots.home);
    // The climb to a git root can end above HQ. With HQ at /home/u/work/hq and a git root at
    // /home/u/work, a session in /home/u/work/app passes the earlier test but would offer a folder
    // that contains HQ.
    if (!roots.hq.empty() && core::is_within(roots.hq, folder)) {
      scan.skippedOwn += n;
      continue;
    }
    auto [it, fresh] = found.try_emplace(core::path_components(folder));
    core::HistoryCandidate& c = it->second;
    // Set once, by the first record to reach the folder; later records add only tools, sessions
    // and time.
    if (fresh) {
      c.path = folder.string();
      c.name = core::path_file_name(folder);
      c.isGit = is_git;
      c.registered = std::ranges::any_of(registered, [&](const fs::path& p) { return core::same_path(p, folder); });
    }
    if (std::ranges::find(c.tools, r.tool) == c.tools.end()) {
      c.tools.push_back(r.tool);
      // Sorted so the order doesn't depend on which store was read first.
      std::ranges::sort(c.tools);
    }
    c.sessions += n;
    // A record without a time leaves lastUsed alone: times 100, none and 70 give 100.
    if (r.modified) {
      const auto secs = static_cast<std::int64_t>(*r.modified);
      c.lastUsed = c.lastUsed ? std::max(*c.lastUsed, secs) : secs;
    }
  }
  for (auto& [key, c] : found) scan.candidates.push_back(std::move(c));
  std::ranges::sort(scan.candidates, [](const core::HistoryCandidate& a, const core::HistoryCandidate& b) {
    // Folders without a time go last. The path breaks ties, so the trim below cuts the same
    // folders for the same records.
    if (a.lastUsed.has_value() != b.lastUsed.has_value()) return a.lastUsed.has_value();
    if (a.lastUsed && *a.lastUsed != *b.lastUsed) return *a.lastUsed > *b.lastUsed;
    return a.path < b.path;
  });
  if (scan.candidates.size() > MAX_CANDIDATES) {
    scan.candidates.resize(MAX_CANDIDATES);
    scan.truncated = true;
  }
  return scan;
}

core::BlockingWorkHooks history_hooks() {
  core::BlockingWorkHooks h;
  h.viviro_sessions_dir = history_roots;
  h.import_history = scan_history_folders;
  return h;
}

Result<core::HistoryScan> scan_agent_history() {
  auto folders = TAMLIX_TRY(core::app_settings());
  return core::history_scan_job(folders.hq_root, folders.home, folders.data_dir, history_hooks());
}

// Works from the coarsest failure to the finest: no run, a failed exit, output that isn't JSON,
// then a refusal inside valid JSON. The first three leave both counts at 0.
SeedOutcome seed_outcome(const std::string& folder, const Result<core::ScriptOutput>& run,
                         const std::function<std::string(std::string_view, std::size_t)>& clip) {
  SeedOutcome o{folder, false, 0, 0, std::nullopt};
  if (!run) {
    o.error = run.error();
    return o;
  }
  if (!run->success) {
    const std::string_view err = core::trim_text(run->stderr);
    o.error = err.empty() ? std::string("memory.sh import-history exited non-zero") : clip(err, 300);
    return o;
  }
  const std::string_view out = core::trim_text(run->stdout);
  // With false as the last argument a parse error gives a discarded value instead of throwing;
  // empty output ends up there too.
  const auto v = nlohmann::json::parse(out, nullptr, false);
  if (v.is_discarded()) {
    o.error = out.empty() ? std::string("memory.sh import-history printed nothing") : clip(out, 300);
    return o;
  }
  o.ok = true;
  if (!v.is_object()) return o;
  auto count = [&](const char* key) -> std::uint64_t {
    auto it = v.find(key);
    // A missing key, a negative number, a fraction or a quoted number all read as 0.
    return it != v.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  o.added = count("added");
  o.sessions = count("sessions_read");
  if (auto refused = v.find("refused_folders"); refused != v.end() && refused->is_array() && !refused->empty()) {
    const auto& first = refused->front();
    std::string why = "refused";
    if (first.is_object()) {
      if (auto w = first.find("why"); w != first.end() && w->is_string()) why = w->get<std::string>();
    }
    // Valid JSON had already set ok, so a refusal has to take it back. The first entry is enough,
    // as each run is given one folder.
    o.ok = false;
    o.error = fmt::format("the archivist refused it: {}", why);
  }
  return o;
}

Result<std::vector<SeedOutcome>> seed_archivist(const std::vector<std::string>& folders, const SeedSteps& steps) {
  auto where = TAMLIX_TRY(core::app_settings());
  if (!steps.memory_is_on(where.data_dir, where.hq_root))
    return core::fail("memory is off, or its notice isn't acknowledged yet");
  if (folders.empty()) return core::fail("no folder ticked");
  std::vector<std::string> taken;
  for (const auto& f : folders) {
    // Every folder is checked before the first import, so one that wasn't offered fails the call
    // with nothing imported.
    if (!core::is_offered_folder(f))
      return core::fail(fmt::format("{} was not on the list this step offered; look again", f));
    if (std::ranges::none_of(taken, [&](const std::string& t) { return core::same_path(t, f); })) taken.push_back(f);
  }
  std::vector<SeedOutcome> outcomes;
  auto script = steps.locate_script(where.hq_root);
  for (const auto& f : taken) {
    // A script that can't be located becomes an error on each folder, so the caller still gets one
    // outcome per distinct folder.
    if (!script) {
      outcomes.push_back({f, false, 0, 0, script.error()});
      continue;
    }
    const std::vector<std::string> args = {"import-history", "--folder", f, "--json"};
    // Runs follow one another, each with its own three-minute limit, and a failed one doesn't stop
    // the next.
    outcomes.push_back(seed_outcome(f, steps.run_script(*script, args, kSeedLimit), steps.clip));
  }
  return outcomes;
}

}  // namespace tamlix::demo
