/*
 * Builds a per-project picture of which AI models worked on what, from the session logs that two
 * command-line tools leave under the home folder. A background thread lists recent logs, reads
 * each from its stored offset and folds its lines into one Index, which is kept in memory behind a
 * mutex and saved as JSON in the data folder. Each Session in it carries running state, the
 * current model and folder, that later lines of the same log rely on, so lines must be interpreted
 * in file order. crew_for then turns that Index into a ranked list for one project: it matches
 * paths to the project, sorts them into work areas, and merges model ids under display names.
 */
#include "projects/project_crew.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "brains/codex_catalog.hpp"
#include "brains/viviro_models.hpp"
#include "core/agent_tools.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::projects {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBuffer = 1 << 20;
// In bytes, 32 MiB. A longer line is stepped over without being interpreted, but its length still
// counts towards the offset.
constexpr std::size_t kLongestLine = 33'554'432;
// The clock is looked at once per this many finished lines of a log, so a pass may overrun its
// deadline by the time those lines take.
constexpr std::size_t kLinesBetweenClockLooks = 512;
// Limits the distinct paths kept per model within one session, which bounds the size of the saved
// index.
constexpr std::size_t kEditedPathsCap = 4000;

const char* const kIndexFile = "project-crew.json";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The JSON string value that follows the first `pattern` (which ends with
// the value's opening quote), decoded; none when it is missing or broken.
std::optional<std::string> string_after(std::string_view line, std::string_view pattern) {
  const std::size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  // Points at the pattern's closing quote, which is the value's opening one, so that the slice
  // parsed below is a complete JSON string with both quotes.
  const std::size_t open = at + pattern.size() - 1;
  // A backslash skips two bytes, so an escaped quote does not end the value: in "a\"b" the scan
  // stops at the third quote. If the line ends first, i reaches or passes its size and nothing is
  // returned.
  std::size_t i = open + 1;
  while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
  if (i >= line.size()) return std::nullopt;
  auto value = core::json::parse_text(line.substr(open, i - open + 1));
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Edits and tool calls seen before the log names an accepted model are filed under "unknown",
// which crew_for leaves out.
std::string model_key(const Session& session) { return session.model.empty() ? "unknown" : session.model; }

// Takes an id that is already trimmed and in lower case. An empty id fails because it has none of
// the prefixes; the length and character limits keep arbitrary log text from becoming a map key.
bool accepted_model(std::string_view id) {
  static constexpr std::array<std::string_view, 7> kPrefixes = {"viviro-", "gpt-", "gemini-", "codex-", "o1", "o3", "o4"};
  if (id.size() > 64) return false;
  if (std::none_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return id.starts_with(p); }))
    return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
  });
}

// Counts a turn and makes this model the current one, so the edits and tool calls that follow are
// credited to it. A missing or refused id leaves the former model in place.
void note_model(Session& session, std::string_view line) {
  auto raw = string_after(line, "\"model\":\"");
  if (!raw) return;
  const std::string id = core::ascii_lower(core::trim_text(*raw));
  if (!accepted_model(id)) return;
  ++session.turns[id];
  session.model = id;
}

// Counts one edit of a path under the session's current model. The path is stored in absolute form
// where possible, since crew_for compares it with the project folder later, when the log line is
// gone.
void note_edit(Session& session, std::string_view raw_path) {
  std::string path(core::trim_text(raw_path));
  if (path.empty()) return;
  // A second character of ":" marks a drive path such as C:\game, which must not be joined to the
  // session's folder.
  const bool absolute = path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
  if (!absolute && !session.cwd.empty()) {
    std::string_view rest = path;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    // With cwd "/w/game/", the path "./src/a.cs" becomes "/w/game/src/a.cs". When no cwd is known
    // yet, a relative path is kept as it is.
    path = fmt::format("{}/{}", core::drop_trailing(session.cwd, "/\\"), rest);
  }
  auto& paths = session.edits[model_key(session)];
  auto it = paths.find(path);
  if (it != paths.end()) {
    // Paths already known go on being counted after the cap is reached; just new ones are dropped.
    ++it->second;
  } else if (paths.size() < kEditedPathsCap) {
    paths.emplace(std::move(path), 1);
  }
}

// The server name is the key, and the count is filed under the model that is current at the time
// of the call.
void note_mcp_call(Session& session, std::string server) { ++session.mcp[model_key(session)][std::move(server)]; }

// Walks message.content of one log line and records its tool_use items: file-writing tools as
// edits, and "mcp__" tools as calls to their server. Each level's JSON type is checked before use,
// so a line of another shape adds nothing.
void viviro_tool_uses(Session& session, std::string_view line) {
  const auto read = core::json::parse_text(line);
  if (!read) return;
  const core::json::Json& parsed = *read;
  const auto* content = parsed.is_object() && parsed.contains("message") && parsed["message"].is_object()
                            ? &parsed["message"]
                            : nullptr;
  if (content == nullptr || !content->contains("content")) return;
  const auto& uses = (*content)["content"];
  if (!uses.is_array()) return;
  for (const auto& use : uses) {
    if (!use.is_object()) continue;
    auto type = use.find("type");
    if (type == use.end() || !type->is_string() || type->get_ref<const std::string&>() != "tool_use") continue;
    auto name_it = use.find("name");
    const std::string name = name_it != use.end() && name_it->is_string() ? name_it->get<std::string>() : "";
    if (core::writes_file(name)) {
      auto input = use.find("input");
      if (input == use.end() || !input->is_object()) continue;
      // The path may stand under either of two keys; file_path wins when both are there.
      auto path = input->contains("file_path") ? input->find("file_path") : input->find("notebook_path");
      if (path != input->end() && path->is_string() && !path->get_ref<const std::string&>().empty())
        note_edit(session, path->get_ref<const std::string&>());
    } else if (name.starts_with("mcp__")) {
      // The server is the text between the prefix and the next "__": "mcp__unity__run_tests" gives
      // "unity". A name without that second separator is not counted.
      const std::string_view rest = std::string_view(name).substr(5);
      const std::size_t end = rest.find("__");
      if (end != std::string_view::npos) note_mcp_call(session, std::string(rest.substr(0, end)));
    }
  }
}

// The path after a patch header, cut out of the raw line (the patch is itself
// a JSON string there, so its line breaks appear as escape pairs).
std::string patch_path(std::string_view line, std::size_t from) {
  std::string path;
  for (std::size_t i = from; i < line.size();) {
    const char c = line[i];
    if (c == '"' || c == '\n') break;
    if (c == '\\') {
      // Undoes the escapes that can be part of a path: an escaped quote, slash or backslash.
      // Another escape, such as the pair that stands for a line break, ends the path.
      if (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '/' || line[i + 1] == '\\')) {
        path.push_back(line[i + 1]);
        i += 2;
        continue;
      }
      break;
    }
    path.push_back(c);
    ++i;
  }
  // Where the patch was escaped twice, the line break arrives as two backslashes and an n, and the
  // loop above leaves a backslash and an n in the path. "src/a.cs\n@@" is therefore cut to
  // "src/a.cs". Drive paths are exempt, because in C:\new the same two characters belong to a
  // folder name.
  if (!(path.size() > 1 && path[1] == ':')) {
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      if (path[i] == '\\' && (path[i + 1] == 'n' || path[i + 1] == 'r' || path[i + 1] == 't')) {
        path.resize(i);
        break;
      }
    }
  }
  return path;
}

// Finds the model, the patched files and the tool servers by searching the raw text, without
// parsing the whole line. The model is noted first, so that it is credited with whatever the same
// line holds.
void codex_line(Session& session, std::string_view line) {
  if (contains(line, "\"type\":\"turn_context\"")) note_model(session, line);
  // Event and call-output records are passed over even if they quote a patch, so text repeated
  // there adds no edits.
  if (contains(line, "apply_patch") && !contains(line, "\"type\":\"event_msg\"") && !contains(line, "_call_output\"")) {
    // Files that a patch updates or adds are counted; other patch headers are not looked for. One
    // line can hold several headers, hence the inner loop.
    for (std::string_view header : {std::string_view("*** Update File: "), std::string_view("*** Add File: ")}) {
      for (std::size_t at = line.find(header); at != std::string_view::npos; at = line.find(header, at + 1)) {
        const std::string path = patch_path(line, at + header.size());
        if (!core::trim_text(path).empty()) note_edit(session, path);
      }
    }
  }
  constexpr std::string_view kCall = "\"type\":\"McpToolCall\"";
  for (std::size_t at = line.find(kCall); at != std::string_view::npos; at = line.find(kCall, at + 1)) {
    // The server must appear, closing quote included, within 400 bytes of the marker. This keeps
    // the search from running on to a "server" field much further along the line.
    if (auto server = string_after(line.substr(at, 400), "\"server\":\"")) note_mcp_call(session, std::move(*server));
  }
}

// A time before 1970 gives none, and list_logs_in then leaves the file out.
std::optional<std::int64_t> whole_secs(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(t.tv_sec);
}

// Lists the .jsonl regular files directly in `dir` (links not followed).
void list_logs_in(const fs::path& dir, std::string_view tool, std::int64_t cutoff, std::vector<CandidateLog>& out) {
  // Errors are not reported: a folder that is missing or cannot be read gives no logs, and an
  // error midway keeps those found so far.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".jsonl") continue;
    auto st = core::sys::stat(path, false);
    if (!st || !S_ISREG(st->st_mode)) continue;
    auto mtime = whole_secs(st->st_mtim);
    if (!mtime || *mtime < cutoff) continue;
    out.push_back({path, std::string(tool), *mtime, static_cast<std::uint64_t>(st->st_size)});
  }
}

// The sub-folders of `dir` that are folders themselves, not links to one.
std::vector<fs::path> real_subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) out.push_back(it->path());
  }
  return out;
}

// Reads the log from the session's offset; false when the deadline passed.
// The offset only ever moves to the end of a complete line, so an unfinished
// last line is read again, whole, by a later pass.
bool read_one_log(Session& session, const CandidateLog& log, std::chrono::steady_clock::time_point deadline) {
  auto fd = core::sys::open(log.path, {.flags = O_RDONLY | O_NOFOLLOW});
  // A log that cannot be opened or positioned counts as done, so one bad file does not hold up the
  // others. Its offset stays, and a later pass tries again.
  if (!fd) return true;
  if (!core::sys::seek(*fd, session.offset, log.path)) return true;
  std::string buffer(kReadBuffer, '\0');
  std::string line;
  std::uint64_t line_length = 0;  // a line too long to keep is only measured
  std::size_t lines = 0;
  for (;;) {
    // A read error is treated like the end of the file.
    const std::size_t got = core::sys::read_some(*fd, buffer.data(), buffer.size(), log.path).value_or(0);
    if (got == 0) return true;
    std::string_view chunk(buffer.data(), got);
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      // The length grows even for text that is dropped, because the offset must move by the line's
      // true size. A line may also be spread over several buffers, each adding its piece.
      line_length += piece.size();
      if (line_length <= kLongestLine) {
        line.append(piece);
      } else if (!line.empty()) {
        // Frees the memory already gathered once the line proves too long.
        line.clear();
        line.shrink_to_fit();
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      // The extra 1 is the line break. From offset 100, the bytes "abc\nde" move it to 104, and
      // "de" waits for its own line break.
      session.offset += line_length + 1;
      if (line_length <= kLongestLine) interpret_log_line(session, line);
      line.clear();
      line_length = 0;
      // Looked at after the offset has moved and the line is interpreted, so stopping here neither
      // loses a line nor counts one twice.
      if (++lines % kLinesBetweenClockLooks == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
}

std::mutex& crew_lock() {
  static std::mutex lock;
  return lock;
}

// The process's one shared Index, empty until first loaded. It may be touched only while crew_lock
// is held.
std::optional<Index>& crew_slot() {
  static std::optional<Index> slot;
  return slot;
}

}  // namespace

// A missing, unreadable or broken file, or one of another version, gives an empty index. Nothing
// more is needed to recover, since without stored offsets the logs are read from their start.
Index read_project_crew(const fs::path& data_dir) {
  Index empty;
  empty.version = 1;
  auto text = core::read_file_or_empty(data_dir / kIndexFile);
  if (!text || text->empty()) return empty;
  auto index = core::json::read_text<Index>(*text);
  if (!index || index->version != 1) return empty;
  return std::move(*index);
}

// A failed write is just logged; the caller's index in memory is untouched.
void write_project_crew(const fs::path& data_dir, const Index& index) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const std::string text = core::json::write_compact(index);
  if (auto written = core::write_file_atomic(data_dir / kIndexFile, text); !written)
    core::debug_linef("project-crew: could not keep the index: {}", written.error());
}

LogRoots session_log_roots(const fs::path& home) {
  return {brains::viviro_config_dir_in(home), brains::codex_home(home)};
}

std::vector<CandidateLog> list_session_logs(const LogRoots& roots, std::int64_t cutoff) {
  std::vector<CandidateLog> out;
  // The two tools nest their logs differently: one folder per project here, year/month/day folders
  // below.
  for (const fs::path& project : real_subfolders(roots.viviro / "projects")) list_logs_in(project, "viviro", cutoff, out);
  for (const fs::path& year : real_subfolders(roots.codex / "sessions"))
    for (const fs::path& month : real_subfolders(year))
      for (const fs::path& day : real_subfolders(month)) list_logs_in(day, "codex", cutoff, out);
  // Newest first, so when a pass runs out of time it is the older logs that wait.
  std::stable_sort(out.begin(), out.end(), [](const CandidateLog& a, const CandidateLog& b) { return a.mtime > b.mtime; });
  return out;
}

std::vector<CandidateLog> list_session_logs(const fs::path& home, std::int64_t cutoff) {
  return list_session_logs(session_log_roots(home), cutoff);
}

void interpret_log_line(Session& session, std::string_view line) {
  // The first folder named in the log is kept for the whole session. It is read before the edits,
  // because note_edit needs it to complete relative paths.
  if (session.cwd.empty()) {
    if (auto cwd = string_after(line, "\"cwd\":\"")) session.cwd = std::move(*cwd);
  }
  if (session.tool == "codex") {
    codex_line(session, line);
    return;
  }
  if (contains(line, "\"type\":\"assistant\"")) note_model(session, line);
  // A cheap text search that spares most lines the full JSON parse; viviro_tool_uses makes the
  // exact checks.
  if (contains(line, "\"tool_use\"") && (contains(line, "_path\"") || contains(line, "\"mcp__")))
    viviro_tool_uses(session, line);
}

// Brings the index up to date with the listed logs. True means every candidate was gone through;
// false means the deadline passed, and calling again goes on from the stored offsets.
bool read_session_logs(Index& index, const std::vector<CandidateLog>& candidates,
                       std::chrono::steady_clock::time_point deadline) {
  if (index.version != 1) index = Index{1, {}};
  std::map<std::string, const CandidateLog*> listed;
  for (const CandidateLog& log : candidates) listed.emplace(core::lossy_utf8(log.path.native()), &log);
  // Sessions whose log is no longer listed are forgotten, which includes logs that have fallen
  // behind the cutoff, so the index does not grow without end.
  std::erase_if(index.sessions, [&](const auto& entry) { return !listed.contains(entry.first); });
  for (const CandidateLog& log : candidates) {
    const std::string key = core::lossy_utf8(log.path.native());
    auto [it, fresh] = index.sessions.try_emplace(key);
    Session& session = it->second;
    if (fresh) session.tool = log.tool;
    // A shorter log was rewritten: read it again from its start.
    if (log.size < session.offset || session.tool != log.tool) {
      // The counts are cleared together with the offset; keeping them would count the same lines
      // twice on the new reading.
      session = Session();
      session.tool = log.tool;
    }
    session.mtime = log.mtime;
    // Nothing new to read. This makes a pass over unchanged logs cheap, as they are not even
    // opened.
    if (log.size == session.offset) continue;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!read_one_log(session, log, deadline)) return false;
  }
  return true;
}

// A number to compare before and after a pass: it grows with each session added and each line
// read, which tells the thread whether the index is worth saving.
std::uint64_t index_progress(const Index& index) {
  std::uint64_t sum = index.sessions.size();
  for (const auto& [key, session] : index.sessions) sum += session.offset;
  return sum;
}

// Runs `use` with the lock held, loading the index from disk on the first call. `use` must not
// call this function again, as the mutex is not recursive, and must not keep the reference after
// it returns.
void with_crew_index(const fs::path& data_dir, const std::function<void(Index&)>& use) {
  std::lock_guard held(crew_lock());
  auto& slot = crew_slot();
  if (!slot) slot = read_project_crew(data_dir);
  use(*slot);
}

// Waits a minute after the start, then makes a round every ten minutes until the program quits.
void project_crew_thread(const fs::path& home, const fs::path& data_dir) {
  using namespace std::chrono_literals;
  if (!core::sleep_unless_quitting(60s)) return;
  do {
    const auto logs = list_session_logs(home, core::unix_now_secs() - kCrewWindowSecs);
    const auto started = std::chrono::steady_clock::now();
    // A round takes up to 120 seconds, in passes of about 2 seconds each. The lock is released
    // between passes, and the 50 ms pause gives other users of the index a chance to take it.
    while (std::chrono::steady_clock::now() - started < 120s) {
      bool done = false;
      with_crew_index(data_dir, [&](Index& index) {
        const std::uint64_t before = index_progress(index);
        done = read_session_logs(index, logs, std::chrono::steady_clock::now() + 2s);
        if (index_progress(index) != before) write_project_crew(data_dir, index);
      });
      if (done || !core::sleep_unless_quitting(50ms)) break;
    }
  } while (core::sleep_unless_quitting(600s));
}

// ---- The crew of one project ----

std::string crew_path_key(std::string_view path) {
  // Makes paths comparable as plain text: "C:\Games\Foo\" becomes "c:/games/foo".
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.ends_with('/')) text.pop_back();
  return core::lower_text(text);
}

// The path relative to the project, an empty string for the project folder itself, or none when it
// lies elsewhere. The first three arguments must already be in crew_path_key form; `path` is
// converted here. The result is in lower case.
std::optional<std::string> path_in_project(std::string_view project_key, std::string_view worktree_key,
                                           std::string_view project_name, std::string_view path) {
  const std::string k = crew_path_key(path);
  const std::string_view key(k);
  if (key == project_key) return std::string();
  // The slash test keeps a sibling out: "/w/game2/a" starts with "/w/game" but is not inside it.
  if (key.size() > project_key.size() && key.starts_with(project_key) && key[project_key.size()] == '/')
    return std::string(key.substr(project_key.size() + 1));
  if (key.size() > worktree_key.size() && key.starts_with(worktree_key) && key[worktree_key.size()] == '/') {
    const std::string_view rest = key.substr(worktree_key.size() + 1);
    const std::size_t slash = rest.find('/');
    const std::string_view first = rest.substr(0, slash);
    // A worktree folder is named after the project plus a hyphen and digits. The last hyphen is
    // used because the name may hold hyphens itself: "my-game-3/src/a.cs" belongs to "my-game" and
    // gives "src/a.cs".
    const std::size_t hyphen = first.rfind('-');
    if (hyphen == std::string_view::npos || hyphen + 1 == first.size()) return std::nullopt;
    const std::string_view digits = first.substr(hyphen + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (first.substr(0, hyphen) != project_name) return std::nullopt;
    return slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));
  }
  return std::nullopt;
}

namespace {

// The entries of these tables are in lower case and the extensions have no dot, matching what
// file_area looks up.
constexpr std::array<std::string_view, 10> kSoundExt = {"wav", "mp3", "ogg", "flac", "aif", "aiff", "m4a", "mid", "midi", "bank"};
constexpr std::array<std::string_view, 5> kSoundDirs = {"audio", "sound", "sounds", "sfx", "music"};
constexpr std::array<std::string_view, 30> kArtExt = {
    "png", "jpg", "jpeg", "webp", "gif", "bmp", "tga", "tif", "tiff", "psd", "aseprite", "ase", "kra", "exr", "hdr",
    "blend", "fbx", "obj", "glb", "gltf", "usdz", "dae", "svg", "mat", "shader", "shadergraph", "hlsl", "anim",
    "controller", "spriteatlas"};
constexpr std::array<std::string_view, 29> kArtDirs = {
    "art", "artwork", "concept", "concepts", "concept-art", "concept_art", "conceptart", "sprite", "sprites",
    "spritesheet", "spritesheets", "texture", "textures", "tileset", "tilesets", "tiles", "character", "characters",
    "background", "backgrounds", "moodboard", "mood-board", "renders", "illustrations", "portraits", "props",
    "environments", "keyart", "key-art"};
constexpr std::array<std::string_view, 6> kArtWords = {"art", "artwork", "concept", "sprites", "models", "textures"};
constexpr std::array<std::string_view, 6> kSceneExt = {"unity", "prefab", "tscn", "scn", "umap", "uasset"};
constexpr std::array<std::string_view, 5> kTestDirs = {"test", "tests", "__tests__", "spec", "e2e"};
constexpr std::array<std::string_view, 6> kDocExt = {"md", "txt", "rst", "pdf", "docx", "rtf"};
constexpr std::array<std::string_view, 6> kPageExt = {"html", "htm", "css", "scss", "sass", "less"};
constexpr std::array<std::string_view, 34> kCodeExt = {
    "rs", "js", "mjs", "cjs", "ts", "tsx", "jsx", "cs", "py", "swift", "kt", "kts", "java", "go", "c", "cc", "cpp",
    "h", "hpp", "m", "mm", "gd", "lua", "rb", "php", "sh", "bash", "zsh", "ps1", "sql", "dart", "zig", "svelte", "vue"};
constexpr std::array<std::string_view, 11> kSetupExt = {"json", "toml", "yaml", "yml", "lock", "plist", "ini", "xml", "conf", "cfg", "env"};

// Beyond the exact folder names, one whole word of the name is enough: "ui-sprites" matches by
// "sprites", while "party" does not match "art". The loop runs to i == size so that the last word
// is tested too.
bool art_folder(std::string_view name) {
  if (core::among(kArtDirs, name)) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '-' || name[i] == '_' || name[i] == ' ' || name[i] == '.') {
      if (core::among(kArtWords, name.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

// Sorts a path into one work area; the first rule that fits wins, so the order of the tests
// matters. "tests/plan.md" is Tests, not Docs & notes. `game` changes only the label given to
// code.
std::string file_area(std::string_view relative_path, bool game) {
  std::string text(relative_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  text = core::lower_text(text);
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    // Empty pieces from doubled or leading slashes are skipped. The views point into `text`, which
    // must stay unchanged from here on.
    if (slash > start) parts.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) return "Other files";
  const std::string_view file = parts.back();
  const std::vector<std::string_view> folders(parts.begin(), parts.end() - 1);
  const std::size_t dot = file.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot + 1);
  const bool has_ext = dot != std::string_view::npos;
  auto any_folder = [&](auto test) { return std::any_of(folders.begin(), folders.end(), test); };
  const std::string code_area = game ? "Code & gameplay" : "Code";
  if (has_ext && core::among(kSoundExt, ext)) return "Sound";
  // Code in a sound folder is not Sound: "audio/mixer.cs" goes on to the code rule. Art folders
  // have no such exception, so "art/tool.cs" is Art.
  if (any_folder([](std::string_view f) { return core::among(kSoundDirs, f); }) && !(has_ext && core::among(kCodeExt, ext)))
    return "Sound";
  if (has_ext && core::among(kArtExt, ext)) return "Art";
  if (any_folder(art_folder)) return "Art";
  if (has_ext && core::among(kSceneExt, ext)) return "Scenes & levels";
  if (any_folder([](std::string_view f) { return core::among(kTestDirs, f); })) return "Tests";
  if (contains(file, ".test.") || contains(file, "_test.") || file.starts_with("test_")) return "Tests";
  if (has_ext && core::among(kDocExt, ext)) return "Docs & notes";
  if (has_ext && core::among(kPageExt, ext)) return "Pages & look";
  if (has_ext && core::among(kCodeExt, ext)) return code_area;
  if (has_ext && core::among(kSetupExt, ext)) return "Setup";
  return "Other files";
}

namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_toupper(c);
  return out;
}

// Takes the id without "gpt-". A purely alphabetic part after the first that is not in kPlain is
// taken as the model's own name and returned alone: "5-nova" gives "Nova". Otherwise the parts are
// joined: "5.1-codex-max" gives "GPT-5.1 Codex Max".
std::string gpt_display_name(std::string_view rest) {
  static constexpr std::array<std::string_view, 12> kPlain = {"codex", "mini", "nano", "pro", "max", "turbo",
                                                              "preview", "latest", "chat", "high", "low", "medium"};
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t hyphen = rest.find('-', start);
    parts.push_back(rest.substr(start, hyphen == std::string_view::npos ? hyphen : hyphen - start));
    if (hyphen == std::string_view::npos) break;
    start = hyphen + 1;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    // The test for empty is needed because all_of holds for an empty part, as left by a doubled
    // hyphen.
    if (!p.empty() && std::all_of(p.begin(), p.end(), [](char c) { return g_ascii_isalpha(c); }) && !core::among(kPlain, p))
      return core::capitalize_first(p);
  }
  std::string tail;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    tail += ' ';
    tail += parts[i].size() < 3 ? ascii_upper(parts[i]) : core::capitalize_first(parts[i]);
  }
  return fmt::format("GPT-{}{}", parts[0], tail);
}

}  // namespace

// Gives the name to show for a model id and also enters it in `members`, with the raw id added to
// its list once. Several ids can share a name: any id that starts with "viviro" and contains
// "opus" becomes "Opus".
std::string brain_display_name(std::string_view tool, std::string_view model_id,
                               std::map<std::string, CrewMember>& members) {
  const std::string id = core::ascii_lower(model_id);
  std::string name;
  if (id.starts_with("viviro")) {
    name = "Viviro";
    for (std::string_view word : {"opus", "sonnet", "haiku", "fable"}) {
      if (contains(id, word)) {
        name = core::capitalize_first(word);
        break;
      }
    }
  } else if (id.starts_with("gpt-")) {
    name = gpt_display_name(std::string_view(id).substr(4));
  } else if (id.starts_with("gemini")) {
    std::string_view rest(id);
    for (std::size_t start = 0;;) {
      const std::size_t hyphen = rest.find('-', start);
      if (start > 0) name += ' ';
      // "gemini-2.5-pro" becomes "Gemini 2.5 Pro".
      name += core::capitalize_first(rest.substr(start, hyphen == std::string_view::npos ? hyphen : hyphen - start));
      if (hyphen == std::string_view::npos) break;
      start = hyphen + 1;
    }
  } else {
    name = std::string(model_id);
  }
  auto [it, fresh] = members.try_emplace(name);
  // The maker is set by the first session that brings up the name and stays, even if the other
  // tool uses the same model later.
  if (fresh) it->second.maker = tool == "codex" ? "Codex" : "Viviro Code";
  if (std::find(it->second.ids.begin(), it->second.ids.end(), model_id) == it->second.ids.end())
    it->second.ids.emplace_back(model_id);
  return name;
}

// Gathers the members session by session, then trims and ranks them. Edits count by their own
// path, wherever the session was started; tool calls and turns carry no path, so they count only
// when the session's folder is in the project.
Crew crew_for(const fs::path& home, std::string_view project_folder, const Index& index, bool game, std::int64_t now) {
  const std::int64_t window_start = now - kCrewWindowSecs;
  const std::string project_key = crew_path_key(project_folder);
  const std::string worktree_key = crew_path_key((home / ".dovrin-worktrees").string());
  const std::size_t last_slash = project_key.rfind('/');
  const std::string project_name = last_slash == std::string::npos ? project_key : project_key.substr(last_slash + 1);
  auto where = [&](std::string_view path) { return path_in_project(project_key, worktree_key, project_name, path); };

  std::map<std::string, CrewMember> members;
  Crew crew;
  for (const auto& [key, session] : index.sessions) {
    // The index may still hold sessions that have aged out since the last pass, so the window is
    // applied again here.
    if (session.mtime < window_start) continue;
    const bool inside = !session.cwd.empty() && where(session.cwd).has_value();
    std::vector<std::string> models;
    auto join = [&](const std::string& id) {
      if (std::find(models.begin(), models.end(), id) == models.end()) models.push_back(id);
    };
    for (const auto& [model, paths] : session.edits) {
      if (model == "unknown") continue;
      for (const auto& [path, count] : paths) {
        auto relative = where(path);
        if (!relative) continue;
        const std::string name = brain_display_name(session.tool, model, members);
        members[name].parts[file_area(*relative, game)] += count;
        join(model);
      }
    }
    if (inside) {
      for (const auto& [model, servers] : session.mcp) {
        if (model == "unknown") continue;
        for (const auto& [server, count] : servers) {
          const std::string lowered = core::lower_text(server);
          std::string tool, area;
          if (contains(lowered, "blender")) {
            tool = "Blender", area = "Art";
          } else if (contains(lowered, "unity")) {
            tool = "Unity", area = "Scenes & levels";
          } else if (contains(lowered, "godot")) {
            tool = "Godot", area = "Scenes & levels";
          } else if (contains(lowered, "unreal")) {
            tool = "Unreal Engine", area = "Scenes & levels";
          } else {
            continue;
          }
          const std::string name = brain_display_name(session.tool, model, members);
          // Five tool calls weigh as much as one edit, rounded up so that a single call still
          // shows: 1 to 5 calls give 1, and 12 give 3.
          members[name].parts[area] += (count + 4) / 5;
          if (std::find(crew.mcp_tools.begin(), crew.mcp_tools.end(), tool) == crew.mcp_tools.end())
            crew.mcp_tools.push_back(tool);
        }
      }
      // A model that took turns inside the project joins even if it edited nothing.
      for (const auto& [model, turns] : session.turns) join(model);
    }
    std::vector<std::string> counted;
    for (const std::string& model : models) {
      const std::string name = brain_display_name(session.tool, model, members);
      // Two ids with the same display name in one session must raise its session count once, not
      // twice.
      if (std::find(counted.begin(), counted.end(), name) != counted.end()) continue;
      counted.push_back(name);
      CrewMember& member = members[name];
      ++member.sessions;
      member.last = std::max(member.last, session.mtime);
    }
  }

  for (auto& [name, member] : members) {
    if (member.sessions == 0) continue;
    std::vector<CrewPart> parts;
    for (const auto& [area, edits] : member.parts) parts.push_back({area, edits});
    std::stable_sort(parts.begin(), parts.end(), [](const CrewPart& a, const CrewPart& b) {
      return a.edits != b.edits ? a.edits > b.edits : a.name < b.name;
    });
    const bool real_work = std::any_of(parts.begin(), parts.end(), [](const CrewPart& p) {
      return p.name != "Setup" && p.name != "Other files";
    });
    // Setup and other files are listed only when there is nothing else. They go before the cut to
    // four, so they take no place from real work.
    if (real_work)
      std::erase_if(parts, [](const CrewPart& p) { return p.name == "Setup" || p.name == "Other files"; });
    if (parts.size() > 4) parts.resize(4);
    crew.entries.push_back({name, member.maker, member.ids, std::move(parts), member.sessions, member.last});
  }
  // Adds up the parts that were kept, so the ranking follows the numbers shown and not the areas
  // dropped above.
  auto changes = [](const CrewEntry& e) {
    std::uint64_t sum = 0;
    for (const CrewPart& p : e.parts) sum += p.edits;
    return sum;
  };
  // Most changes first, then most sessions, then the latest. Full ties stay in name order, because
  // the entries come from a sorted map and the sort is stable.
  std::stable_sort(crew.entries.begin(), crew.entries.end(), [&](const CrewEntry& a, const CrewEntry& b) {
    if (changes(a) != changes(b)) return changes(a) > changes(b);
    if (a.sessions != b.sessions) return a.sessions > b.sessions;
    return a.last > b.last;
  });
  return crew;
}

}  // namespace tamlix::projects
