/*
 * Finds the working folders named in two agents' session stores, reading only the start of
 * selected files. read_viviro_history walks project folders newest first and takes the folder from
 * a recent session file, or decodes the project folder's name when it holds no session files.
 * read_codex_history first collects rollout files day by day, then reads the first line of each.
 * Both rely on first_cwd, test the deadline between items and set truncated when a cap or the
 * deadline cuts the list. They never reset that flag, so the caller has to start it as false.
 */
#include "demo/session_readers.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::demo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t VIVIRO_FOLDERS = 400;
constexpr std::size_t VIVIRO_TRIES = 3;
constexpr std::size_t VIVIRO_HEAD = 256 * 1024;
constexpr std::size_t CODEX_FILES = 600;
constexpr std::size_t CODEX_LINE = 512 * 1024;
constexpr std::size_t DECODE_ENTRIES = 2000;

struct Dated {
  fs::path path;
  std::optional<std::uint64_t> secs;
};

// Entries of `folder` that are folders (or regular files), links followed;
// an unreadable folder has none, an entry that fails to read is skipped.
std::vector<fs::path> entries_of(const fs::path& folder, bool folders, std::size_t limit = SIZE_MAX) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A listing error ends the loop but keeps what was gathered. The separate kind code stops one
  // unreadable entry from ending the walk.
  for (; !ec && it != end && out.size() < limit; it.increment(ec)) {
    std::error_code kind;
    const fs::path& p = it->path();
    if (folders ? fs::is_directory(p, kind) : fs::is_regular_file(p, kind)) out.push_back(p);
  }
  return out;
}

// Newest first; those without a time last, the listing order kept among equals.
std::vector<Dated> newest_first(const std::vector<fs::path>& paths) {
  std::vector<Dated> dated;
  dated.reserve(paths.size());
  // Times are read once, before sorting, so a file changing meanwhile can't make the comparisons
  // contradict each other.
  for (const auto& p : paths) dated.push_back({p, modified_secs(p)});
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.secs.has_value() != b.secs.has_value()) return a.secs.has_value();
    return a.secs && *a.secs > *b.secs;
  });
  return dated;
}

bool past(Deadline deadline) { return std::chrono::steady_clock::now() > deadline; }

// Up to and including the first line feed, through small reads; none when the
// line runs past the limit or a read fails.
std::optional<std::string> first_line(const fs::path& file) {
  auto fd = core::sys::open(file, {});
  if (!fd) return std::nullopt;
  std::string line;
  char buffer[8192];
  while (line.size() < CODEX_LINE) {
    // The last read shrinks to the room left, so line never grows past CODEX_LINE.
    const std::size_t want = std::min(sizeof buffer, CODEX_LINE - line.size());
    auto got = core::sys::read_some(*fd, buffer, want, file);
    if (!got) return std::nullopt;
    // End of file without a line feed: the text so far counts as the line, and an empty file gives
    // an empty string.
    if (*got == 0) return line;
    std::string_view piece(buffer, *got);
    if (auto nl = piece.find('\n'); nl != std::string_view::npos) {
      line.append(piece.substr(0, nl + 1));
      return line;
    }
    line.append(piece);
  }
  // An overlong line is dropped, not returned cut, since half a JSON object wouldn't parse.
  return std::nullopt;
}

bool ends_with_jsonl(const std::string& name) { return name.size() >= 6 && name.ends_with(".jsonl"); }

}  // namespace

std::optional<std::uint64_t> modified_secs(const fs::path& path) {
  struct stat st {};
  // A negative time cast to unsigned would become huge and sort as the newest.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// The encoding loses information: /home/u/my.app and /home/u/my-app both give -home-u-my-app.
// decode_viviro_folder therefore has to compare names with the folders on disk.
std::string viviro_folder_name(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    if (core::is_ascii_alnum(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    (void)core::next_utf8_char(path, i);
    out.push_back('-');
  }
  return out;
}

std::optional<std::string> first_cwd(std::string_view text) {
  for (std::string_view line : core::split_lines(text)) {
    // A cheap text search spares parsing most lines. The match may lie inside a message, so the
    // parsed JSON still decides.
    if (line.find("\"cwd\"") == std::string_view::npos) continue;
    const auto v = nlohmann::json::parse(line, nullptr, false);
    if (v.is_discarded() || !v.is_object()) continue;
    if (auto cwd = v.find("cwd"); cwd != v.end()) {
      if (cwd->is_string() && !cwd->get_ref<const std::string&>().empty()) return cwd->get<std::string>();
      // A top-level cwd that is empty or not a string rules the line out; its payload is not
      // consulted.
      continue;
    }
    auto payload = v.find("payload");
    if (payload == v.end() || !payload->is_object()) continue;
    auto cwd = payload->find("cwd");
    if (cwd != payload->end() && cwd->is_string() && !cwd->get_ref<const std::string&>().empty())
      return cwd->get<std::string>();
  }
  return std::nullopt;
}

// Matches one level of real folders against the start of rest and recurses with what remains. For
// "work-my-app" with both work and work-my on disk, work-my is tried first with "app" left; if
// that fails, work is tried with "my-app".
std::optional<fs::path> decode_viviro_folder(const fs::path& folder, std::string_view rest, int depth) {
  // Bounds the recursion, also where a link leads back to a folder above it.
  if (depth <= 0) return std::nullopt;
  struct Match {
    fs::path path;
    std::size_t length;
  };
  std::vector<Match> matches;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // Counts every entry, including those passed over, so a huge folder can't hold up the scan.
  for (std::size_t seen = 0; !ec && it != end && seen < DECODE_ENTRIES; it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    const std::string enc = viviro_folder_name(name);
    // A name has to end where rest ends or at a "-": "work" fits "work-my-app", "wor" doesn't.
    const bool fits = enc == rest || (rest.starts_with(enc) && rest.size() > enc.size() && rest[enc.size()] == '-');
    std::error_code kind;
    if (fits && fs::is_directory(it->path(), kind)) matches.push_back({it->path(), enc.size()});
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.length > b.length; });
  for (const auto& m : matches) {
    if (m.length == rest.size()) return m.path;
    // The added 1 skips the "-" that stands for the path separator.
    if (auto found = decode_viviro_folder(m.path, rest.substr(m.length + 1), depth - 1)) return found;
  }
  return std::nullopt;
}

std::vector<SessionRecord> read_viviro_history(const fs::path& projects, const fs::path& home, Deadline deadline,
                                               bool& truncated) {
  std::vector<Dated> folders = newest_first(entries_of(projects, true));
  // Cut after sorting, so the folders dropped are the oldest.
  if (folders.size() > VIVIRO_FOLDERS) {
    folders.resize(VIVIRO_FOLDERS);
    truncated = true;
  }
  // The closing "-" stands for the separator after home: with home /home/u, "-home-u-app" matches
  // but "-home-user2-app" doesn't.
  const std::string home_prefix = viviro_folder_name(home.string()) + "-";
  std::vector<SessionRecord> records;
  for (const auto& folder : folders) {
    if (past(deadline)) {
      truncated = true;
      break;
    }
    std::vector<fs::path> files;
    for (auto& f : entries_of(folder.path, false))
      if (ends_with_jsonl(f.filename().string())) files.push_back(std::move(f));
    if (files.empty()) {
      const std::string name = folder.path.filename().string();
      if (!name.starts_with(home_prefix)) continue;
      // Without session files the folder's name is the only lead, so the record takes the folder's
      // own time and 0 sessions.
      if (auto real = decode_viviro_folder(home, std::string_view(name).substr(home_prefix.size()), 10))
        records.push_back({folder.secs, real->string(), "viviro", 0});
      continue;
    }
    const std::vector<Dated> sessions = newest_first(files);
    for (std::size_t i = 0; i < sessions.size() && i < VIVIRO_TRIES; ++i) {
      auto head = core::read_file_head(sessions[i].path, VIVIRO_HEAD);
      if (!head) continue;
      // The head may end inside a character or a line. Lossy conversion copes with the first, and
      // first_cwd passes over the half line because it doesn't parse.
      if (auto cwd = first_cwd(core::lossy_utf8(*head))) {
        // The time is the newest file's and the count covers all files, even when the folder came
        // from an older one. With 12 files and the second one naming it, the record still says 12.
        records.push_back(
            {sessions.front().secs, std::move(*cwd), "viviro", static_cast<std::uint32_t>(sessions.size())});
        break;
      }
    }
  }
  return records;
}

std::vector<SessionRecord> read_codex_history(const fs::path& sessions, Deadline deadline, bool& truncated) {
  auto descending = [](std::vector<fs::path> paths) {
    // Reverse text order puts the newest first as long as year, month and day names are
    // zero-padded: 10 comes before 09.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    return paths;
  };
  std::vector<Dated> work;
  bool full = false;
  for (const auto& year : descending(entries_of(sessions, true))) {
    for (const auto& month : descending(entries_of(year, true))) {
      for (const auto& day : descending(entries_of(month, true))) {
        std::vector<fs::path> rollouts;
        for (auto& f : entries_of(day, false)) {
          const std::string name = f.filename().string();
          if (name.size() > 7 && name.starts_with("rollout-") && name.ends_with(".jsonl"))
            rollouts.push_back(std::move(f));
        }
        for (auto& r : newest_first(rollouts)) {
          // Tested before adding, so exactly 600 files don't count as truncated; the 601st does.
          if (work.size() == CODEX_FILES) {
            truncated = true;
            // break leaves only the innermost loop, so this flag ends the day, month and year
            // loops in turn.
            full = true;
            break;
          }
          work.push_back(std::move(r));
        }
        if (full) break;
      }
      if (full) break;
    }
    if (full) break;
  }
  std::vector<SessionRecord> records;
  for (const auto& file : work) {
    if (past(deadline)) {
      truncated = true;
      break;
    }
    auto line = first_line(file.path);
    if (!line || !core::is_valid_utf8(*line)) continue;
    // Several files may name the same folder; scan_history_folders merges them.
    if (auto cwd = first_cwd(*line)) records.push_back({file.secs, std::move(*cwd), "codex", 1});
  }
  return records;
}

}  // namespace tamlix::demo
