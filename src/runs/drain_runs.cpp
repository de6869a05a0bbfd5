/*
 * Reads the drainer's run records from disk, tells whether one of their processes still runs, and
 * decides whether a Codex session file belongs to a given run. Nothing is kept between calls:
 * any_session_alive lists the folder again through read_drain_runs and puts each record to
 * run_is_live. Input that is missing or does not parse counts as no answer, so one bad record or
 * session file does not spoil the rest.
 */
#include "runs/drain_runs.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "core/spawn.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::runs {

namespace {

// A variable that is set, valid UTF-8 and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset, which lets agent_home_dirs fall through to its next choice.
  if (v == nullptr || *v == '\0' || !core::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Bytes read at most in search of the first line's end. A longer line is cut here, and a cut JSON
// object does not parse, so such a file gives no match.
constexpr std::size_t SESSION_LINE_LIMIT = 512 * 1024;

}  // namespace

std::vector<DrainRun> read_drain_runs(const std::filesystem::path& data_dir) {
  std::vector<DrainRun> runs;
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / "drain", ec);
  if (ec) return runs;
  for (const auto& entry : it) {
    auto text = core::read_text_or_error(entry.path() / "meta.json");
    if (!text || text->empty()) continue;
    auto record = core::json::read_text<Record>(*text);
    if (!record) continue;
    runs.emplace_back(entry.path(), std::move(*record));
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const DrainRun& a, const DrainRun& b) { return a.second.started < b.second.started; });
  return runs;
}

std::string session_engine(const std::filesystem::path& run_dir) {
  auto text = core::read_text_or_error(run_dir / "engine");
  if (!text) return "viviro";
  // Trimmed first, so an engine file holding "codex" and a line end still gives "codex".
  const std::string_view word = core::trim_text(*text);
  if (word == "codex" || word == "agy") return std::string(word);
  return "viviro";
}

std::string engine_display_name(std::string_view engine) {
  if (engine == "agy") return "Gemini";
  if (engine == "codex") return "Codex";
  return "Viviro";
}

// The pid alone is not enough: after a run has settled, the system may give its number to another
// process.
bool run_is_live(const Record& run) { return !run.settled && run.pid != 0 && core::process_exists(run.pid); }

bool any_session_alive(const std::filesystem::path& data_dir) {
  for (const auto& [dir, run] : read_drain_runs(data_dir))
    if (run_is_live(run)) return true;
  return false;
}

AgentHomeDirs agent_home_dirs(const std::filesystem::path& home, const std::filesystem::path& data_dir) {
  AgentHomeDirs dirs;
  dirs.viviro = home / ".viviro";
  // This override counts only when it names an existing folder; otherwise the default under `home`
  // stays. The Codex folder below is taken without that check, and stays none when all three
  // variables are unset.
  if (auto v = env_text("VIVIRO_CONFIG_DIR")) {
    std::error_code ec;
    if (std::filesystem::is_directory(*v, ec)) dirs.viviro = *v;
  }
  if (auto c = env_text("CODEX_HOME")) dirs.codex = std::filesystem::path(*c);
  else if (auto h = env_text("HOME")) dirs.codex = std::filesystem::path(*h) / ".codex";
  else if (auto u = env_text("USERPROFILE")) dirs.codex = std::filesystem::path(*u) / ".codex";
  dirs.data_dir = data_dir;
  return dirs;
}

std::optional<CodexSessionMatch> match_codex_session(const std::filesystem::path& file,
                                                     const std::optional<std::filesystem::path>& cwd,
                                                     std::int64_t run_started) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Only the first line is wanted, and it is usually short: read it in small
  // pieces rather than a whole buffer of the limit per file.
  std::string head;
  char chunk[8192];
  // Ends at the first newline, at the limit or at the end of the file. The last piece is shortened
  // so that `head` never passes the limit.
  while (head.size() < SESSION_LINE_LIMIT && head.find('\n') == std::string::npos) {
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, SESSION_LINE_LIMIT - head.size())));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    head.append(chunk, got);
  }
  std::string_view line = head;
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (!core::is_valid_utf8(line)) return std::nullopt;
  auto doc = core::json::parse_text(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto type = doc->find("type");
  if (type == doc->end() || !type->is_string() || type->get<std::string>() != "session_meta") return std::nullopt;
  const core::json::Json* payload = nullptr;
  if (auto p = doc->find("payload"); p != doc->end() && p->is_object()) payload = &*p;
  const core::json::Json* stamp = nullptr;
  if (payload != nullptr)
    if (auto t = payload->find("timestamp"); t != payload->end()) stamp = &*t;
  // The outer stamp is used only when the payload has none. A payload stamp that is not a string
  // ends the match instead of falling back.
  if (stamp == nullptr)
    if (auto t = doc->find("timestamp"); t != doc->end()) stamp = &*t;
  if (stamp == nullptr || !stamp->is_string()) return std::nullopt;
  const std::string& st = stamp->get_ref<const std::string&>();
  if (st.size() < 19) return std::nullopt;
  // Whole seconds are enough: "2025-01-02T03:04:05.678Z" is read as "2025-01-02T03:04:05Z".
  auto start = core::parse_utc_stamp(st.substr(0, 19) + "Z");
  if (!start) return std::nullopt;
  if (cwd) {
    std::string session_cwd;
    if (payload != nullptr)
      if (auto c = payload->find("cwd"); c != payload->end() && c->is_string()) session_cwd = c->get<std::string>();
    // Paths spelled alike match even if the folder is gone. Otherwise both must exist and resolve
    // to the same place, which lets a path through a link match.
    if (std::filesystem::path(session_cwd) != *cwd) {
      std::error_code e1, e2;
      auto a = std::filesystem::canonical(session_cwd, e1);
      auto b = std::filesystem::canonical(*cwd, e2);
      if (e1 || e2 || session_cwd.empty() || a != b) return std::nullopt;
    }
  }
  const std::int64_t diff = *start - run_started;
  // Both ends count: for a run started at 1000, sessions from 998 to 1060 match, while 997 and
  // 1061 do not.
  if (diff < -2 || diff > 60) return std::nullopt;
  return CodexSessionMatch{diff, file};
}

}  // namespace tamlix::runs
