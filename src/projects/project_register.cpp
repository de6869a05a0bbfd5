/*
 * Finds project folders that lately appeared in HQ and enters them in its registry, on a slow
 * background loop. Each pass of register_project collects the folders the registry and the app's
 * own JSON record already hold, lets new_project_folders pick the rest, and registers each one
 * through HQ's add-project.sh or, when that cannot be used, through register_in_app. Folders are
 * compared by path_key throughout, so a key built any other way would not match. Successes go into
 * the record, which keeps a folder from being registered again even if its row is later removed.
 */
#include "reports/registry.hpp"
#include "projects/project_register.hpp"

#include <algorithm>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/busy.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "hq/kit.hpp"
#include "projects/folders.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSettled = 600;        // ten minutes
constexpr std::int64_t kStillNew = 604800;    // seven days
constexpr std::uint64_t kScriptLimitSecs = 120;

// The table's header has to satisfy the header search in register_in_app. The prose line also
// holds "Slug" and "Path", but it does not start with '|' and so is not mistaken for one.
constexpr std::string_view kDefaultRegistry =
    "# Project registry\n\nOne row per project. `project.sh <Slug> \"<request>\"` runs its agent in Path.\n\n"
    "| Name | Slug | Path | Status |\n|---|---|---|---|\n";

std::string file_text_of(const fs::path& p) { return core::lossy_utf8(p.native()); }

// All or nothing: a single value that is not an unsigned number voids the whole record. An empty
// record is harmless to callers, since the registry's own rows are checked as well.
std::map<std::string, std::uint64_t> read_record(const fs::path& file) {
  std::map<std::string, std::uint64_t> record;
  auto json = core::read_json_file(file);
  if (!json || !json->is_object()) return {};
  for (const auto& [key, value] : json->items()) {
    if (!value.is_number_unsigned()) return {};
    record[key] = value.get<std::uint64_t>();
  }
  return record;
}

Result<void> write_record(const fs::path& file, const std::map<std::string, std::uint64_t>& record) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [key, value] : record) json[key] = value;
  return core::write_file_atomic(file, json.dump(2) + "\n");
}

// Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is signed,
// and would count as control characters.
bool control_char(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A name shown in a table cell: on one line, and with nothing that could
// end the cell or open a code span.
std::string cell_text(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (control_char(c)) out += ' ';
    else if (c == '|') out += '/';
    else if (c == '`') out += '\'';
    else out += c;
  }
  return std::string(core::trim_text(out));
}

// Backticks go, so a slug cell written as a code span compares equal to the bare slug.
std::vector<std::string> row_cells(std::string_view line) {
  std::vector<std::string> cells = core::table_cells(line);
  for (auto& c : cells) std::erase(c, '`');
  return cells;
}

std::string cell_path_key(std::string_view cell) { return path_key(path_cell(cell).value_or(std::string(cell))); }

// Text ending in a newline gives an empty last line, and empty text gives one empty line, so the
// result holds at least one entry.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string_view lstrip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// What the registry already says of this folder: none when nothing, an
// empty text when it holds the folder, a reason when its slug is another's.
std::optional<std::string> existing_entry(const std::vector<std::string>& lines, std::string_view slug,
                                          const std::set<std::string>& keys) {
  // A slug clash is only remembered while the scan goes on, because a later row may hold this very
  // folder, and that answer wins. Column positions are fixed here: cell 1 is the slug, cell 2 the
  // path.
  std::optional<std::string> taken;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lstrip(lines[i]);
    if (!line.starts_with('|') || core::is_separator_line(line)) continue;
    if (i + 1 < lines.size() && core::is_separator_line(lines[i + 1])) continue;  // a header
    const auto cells = row_cells(line);
    if (cells.size() >= 3 && keys.contains(cell_path_key(cells[2]))) return std::string();
    if (cells.size() >= 2 && cells[1] == slug && !taken)
      taken = fmt::format("the slug {} is already another project's", slug);
  }
  return taken;
}

// Creates the knowledge file only when there is none: an agent's notes are never overwritten.
void write_knowledge_file(const fs::path& file, std::string_view slug, std::string_view repo) {
  // O_EXCL makes the open fail if the name exists in whatever form, a link included. That failure
  // is passed over quietly, since the registry row is already written by then.
  auto fd = core::sys::open(file, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666});
  if (!fd) return;
  const std::string text = fmt::format(
      "# {}\n\nRepo: `{}`\n\n## Agent notes\n\n(empty: the project agent writes this on its first run.)\n", slug, repo);
  (void)core::sys::write_all(*fd, text, file);
}

// Two failures are told apart: a run that gave no result, with its own error, and a script that
// ended unsuccessfully, with what it wrote to stderr.
Result<void> run_add_project(const fs::path& script, const fs::path& hq, const fs::path& folder) {
  core::Command command;
  command.program = core::bash_path();
  command.args = {script.string(), folder.string()};
  command.folder = hq;
  auto run = core::run_script_with_timeout(command, "add-project.sh", kScriptLimitSecs);
  if (!run) return core::fail(run.error());
  if (!run->success) return core::fail(fmt::format("add-project.sh: {}", core::trim_text(run->stderr)));
  return {};
}

}  // namespace

// Each run of other characters becomes one hyphen and the ends are trimmed: "My Game (v2)" gives
// "my-game-v2". A name without ASCII letters or digits gives an empty slug, which callers must
// handle.
std::string folder_slug(std::string_view name) {
  const std::string lower = core::lower_text(name);
  std::string slug;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += c;
    else if (!slug.ends_with('-')) slug += '-';
  }
  // A multi-byte character adds one hyphen at most, like any other run.
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

// The mask tells which fields were really filled in; not every file system keeps a birth time. The
// fallback, the modification time, moves whenever an entry is added or removed, so there an old
// folder can look new.
std::optional<std::int64_t> created_secs(const struct statx& st) {
  if (st.stx_mask & STATX_BTIME) return st.stx_btime.tv_sec;
  if (st.stx_mask & STATX_MTIME) return st.stx_mtime.tv_sec;
  return std::nullopt;
}

std::optional<std::int64_t> folder_created(const fs::path& path) {
  auto st = core::sys::statx(path, false, STATX_BTIME | STATX_MTIME);
  if (!st) return std::nullopt;
  return created_secs(*st);
}

std::vector<ProjectCandidate> new_project_folders(const std::vector<fs::path>& folders,
                                                  const std::set<std::string>& known,
                                                  const std::map<std::string, std::uint64_t>& recorded,
                                                  std::int64_t now) {
  std::vector<ProjectCandidate> out;
  for (const fs::path& folder : folders) {
    const std::string key = path_key(file_text_of(folder));
    if (known.contains(key)) continue;
    std::error_code ec;
    // The folder is also tried under its resolved path, so a link to a registered project is not
    // new. If resolving fails, only the check above counts.
    if (const fs::path real = fs::canonical(folder, ec); !ec && known.contains(path_key(file_text_of(real)))) continue;
    if (recorded.contains(key)) continue;
    const auto created = folder_created(folder);
    // With now = 1000000, a creation time from 395200 to 999400 passes. A younger folder can
    // qualify on a later pass; an older one is left alone.
    if (!created || *created <= 0 || *created < now - kStillNew || *created > now - kSettled) continue;
    bool holds = false;
    fs::directory_iterator it(folder, ec);
    // One entry that is not hidden is enough. A folder that is empty, holds only dot-files or
    // cannot be listed is not taken up on this pass.
    for (fs::directory_iterator end; !ec && it != end && !holds; it.increment(ec))
      holds = !file_text_of(it->path().filename()).starts_with('.');
    if (holds) out.push_back(ProjectCandidate{*created, folder});
  }
  // Oldest first: when two folders give the same slug, register_in_app grants it to the older one
  // and refuses the other.
  std::sort(out.begin(), out.end(), [](const ProjectCandidate& a, const ProjectCandidate& b) {
    if (a.created != b.created) return a.created < b.created;
    return a.path < b.path;
  });
  return out;
}

// A script with no execute bit counts as absent, which sends the caller to register_in_app,
// although run_add_project starts it through bash.
std::optional<fs::path> add_project_script(const fs::path& hq) {
  const fs::path script = hq::restore_standard_script(hq, "add-project.sh");
  std::error_code ec;
  const fs::file_status status = fs::status(script, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  using fs::perms;
  if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) == perms::none)
    return std::nullopt;
  return script;
}

Result<void> register_in_app(const fs::path& hq, const fs::path& folder) {
  const std::string name = file_text_of(folder.filename());
  if (name.empty()) return core::fail("no folder name");
  const std::string slug = folder_slug(name);
  if (slug.empty()) return core::fail(fmt::format("no slug for {}", name));
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  const std::string resolved = file_text_of(ec ? folder : real);
  // The path goes into a table cell and a code span as it is: one that would
  // end either, or start a new row, is not written at all.
  if (std::any_of(resolved.begin(), resolved.end(), [](char c) { return c == '|' || c == '`' || control_char(c); }))
    return core::fail(fmt::format("{} holds '|', a backtick or a control character, which would break its registry row",
                                  resolved));

  const fs::path dir = core::teams_dir(hq);
  fs::create_directories(dir, ec);
  if (ec) return core::fail(ec.message());
  const fs::path registry = dir / "REGISTRY.md";
  bool added = false;
  {
    // The lock covers reading, the duplicate check and writing, so a row added by another holder
    // of this lock cannot be lost in between.
    auto lock = TAMLIX_TRY(core::with_file_lock(registry));
    std::string text;
    std::error_code se;
    // Only a registry that is truly absent starts from the default. A dangling link or an
    // unreadable file goes to the read below, whose error ends the attempt instead of replacing
    // what is there.
    if (fs::symlink_status(registry, se).type() == fs::file_type::not_found) text = kDefaultRegistry;
    else text = TAMLIX_TRY(core::read_text_or_error(registry));

    while (text.ends_with('\n')) text.pop_back();
    std::vector<std::string> lines = split_lines(text);
    // A row may give the folder as listed or with its links resolved; either form counts as this
    // project.
    const std::set<std::string> keys = {path_key(resolved), path_key(file_text_of(folder))};
    if (auto existing = existing_entry(lines, slug, keys)) {
      if (!existing->empty()) return core::fail(*existing);
      return {};
    }
    std::optional<std::size_t> header;
    for (std::size_t i = 0; i < lines.size() && !header; ++i) {
      const std::string_view l = lstrip(lines[i]);
      if (l.starts_with('|') && (l.find("Key") != std::string_view::npos || l.find("Slug") != std::string_view::npos) &&
          l.find("Path") != std::string_view::npos)
        header = i;
    }
    if (!header) {
      lines.insert(lines.end(), {"", "| Name | Slug | Path | Status |", "|---|---|---|---|"});
      // The three inserted lines are a blank, the header and the separator, so with 10 lines
      // before, the header stands at index 11 of 13.
      header = lines.size() - 2;
    }
    // Extra columns get empty cells: a table of six columns gets two after "Active". The first
    // four are filled by position, whatever their headings say.
    const std::size_t columns = core::table_cells(lines[*header]).size();
    std::string shown = cell_text(name);
    if (shown.empty()) shown = slug;
    std::vector<std::string> cells = {shown, "`" + slug + "`", resolved, "Active"};
    for (std::size_t k = 4; k < columns; ++k) cells.emplace_back();
    const std::string row = fmt::format("| {} |", fmt::join(cells, " | "));
    // Walks past the separator and the existing rows to the end of this table. With the header at
    // 4, the separator at 5, rows at 6 and 7 and a blank at 8, the new row goes in at 8, ahead of
    // the text that follows.
    std::size_t at = *header + 1;
    while (at < lines.size() && !lines[at].empty() && lstrip(lines[at]).starts_with('|')) ++at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), row);
    TAMLIX_TRY(core::write_file_atomic(registry, fmt::format("{}\n", fmt::join(lines, "\n"))));
    added = true;
  }
  if (added) write_knowledge_file(dir / (slug + ".md"), slug, resolved);
  return {};
}

fs::path registered_projects_file(const fs::path& data_dir) { return data_dir / "registered-projects.json"; }

std::vector<std::string> register_project(const fs::path& hq, const fs::path& data_dir, std::int64_t now) {
  std::vector<std::string> slugs;
  const fs::path record_file = registered_projects_file(data_dir);
  auto record = read_record(record_file);
  std::set<std::string> known;
  for (const RegistryRow& row : read_registry_rows(hq))
    if (row.path) known.insert(path_key(*row.path));
  for (const ProjectCandidate& candidate : new_project_folders(project_folders(hq), known, record, now)) {
    const std::string name = file_text_of(candidate.path.filename());
    const auto script = add_project_script(hq);
    Result<void> done = script ? run_add_project(*script, hq, candidate.path) : register_in_app(hq, candidate.path);
    // A failed folder is not recorded, so later passes try it again for as long as it still counts
    // as new. The other candidates go on.
    if (!done) {
      core::debug_linef("project not registered: {}: {}", name, done.error());
      continue;
    }
    core::debug_linef("project registered: {} ({})", name, add_project_script(hq) ? "add-project.sh" : "the app");
    // A negative clock value would wrap to a huge unsigned number, so it is held at 0.
    record[path_key(file_text_of(candidate.path))] = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    slugs.push_back(folder_slug(name));
  }
  // A failed write only means the registry itself tells next time.
  if (!slugs.empty()) (void)write_record(record_file, record);
  return slugs;
}

void project_register_loop() {
  if (!core::sleep_unless_quitting(std::chrono::seconds(120))) return;
  do {
    // `continue` in a do-while jumps to the condition, so a skipped pass still waits its ten
    // minutes and still notices quitting.
    if (core::BUSY().load() || core::is_demo_instance()) continue;
    auto folders = core::app_settings();
    if (!folders || folders->hq_root.empty()) continue;
    std::error_code ec;
    if (!fs::is_directory(folders->hq_root, ec)) continue;
    (void)register_project(folders->hq_root, folders->data_dir, core::unix_now_secs());
  } while (core::sleep_unless_quitting(std::chrono::seconds(600)));
}

}  // namespace tamlix::projects
