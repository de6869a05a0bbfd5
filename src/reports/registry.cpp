/*
 * Parses REGISTRY.md's markdown tables into rows, answers lookups on them and rewrites Status
 * cells in place. registry_table_rows does the parsing for the lookups; the file readers add a
 * resolved build log to each row. Status changes do not go through those rows: set_status_in_text
 * walks the raw lines, so that everything outside the edited cells keeps its wording.
 * rewrite_registry_file wraps such a text change in a lock, a second read and an atomic write.
 * Both walks use the same rule for where a table starts and ends, so a change to one belongs in
 * the other.
 */
#include "reports/registry.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/page_paths.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view locked_heading = "Owned by another team";

std::string_view trim(std::string_view s) { return core::trim_text(s); }

using core::ascii_lower;

using core::line_pieces;
using core::strip_backticks;

// The pointer leads into the row's own map and holds only as long as the row does. Header names
// must match exactly, including case.
const std::string* cell_of(const RegistryRow& row, std::string_view header) {
  auto it = row.columns.find(std::string(header));
  return it == row.columns.end() ? nullptr : &it->second;
}

bool path_there(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// No value for an empty path, a folder or a failed lookup, so callers also use it as the test for
// a real file.
std::optional<std::uint64_t> regular_file_size(const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// Cells that people fill in to say "nothing here" count as empty; a blank, a lone hyphen or dash,
// "n/a" and "none" in any case.
bool is_placeholder(std::string_view cell) {
  const std::string lower = ascii_lower(cell);
  return cell.empty() || cell == "-" || cell == "\u2014" || cell == "\u2013" || lower == "n/a" || lower == "none";
}

// The folder itself comes before its docs folder, so progress.html at the top wins over
// docs/build-log.html.
std::optional<fs::path> conventional_page(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  for (const fs::path& dir : {fs::path(folder), fs::path(folder) / "docs"}) {
    for (const char* name : {"build-log.html", "progress.html", "report.html"}) {
      if (regular_file_size(dir / name)) return dir / name;
    }
  }
  return std::nullopt;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The value of a Path cell for comparing: cleaned, then backticks and blanks
// off both ends once more.
std::string path_value(std::string_view cell) { return std::string(trim(strip_backticks(trim(core::clean_cell(cell))))); }

std::optional<std::size_t> first_column(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t c = 0; c < header.size(); ++c)
    if (header[c] == name) return c;
  return std::nullopt;
}

// The lines of a text with their "\r" dropped; a final line break leaves no
// empty last line.
std::vector<std::string_view> registry_lines(std::string_view text) {
  auto lines = line_pieces(text);
  if (text.ends_with('\n')) lines.pop_back();
  return lines;
}

// A missing registry is an error here, not an empty text. The check looks at the entry itself
// without following a link, so a dangling link passes it and is left to the reader.
Result<std::string> read_registry_bytes(const core::FileBelow& file) {
  const fs::path path = file.path();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)))
    return fail(fmt::format("{}: {}", path.string(), core::os_error_text(ENOENT)));
  auto bytes = core::read_bytes_or_empty(file);
  if (!bytes) return fail(fmt::format("{}: {}", path.string(), bytes.error()));
  return std::move(*bytes);
}

// Bounds the retries, so a registry that is written to all the time ends in an error and not in an
// endless loop.
constexpr int REGISTRY_REWRITE_ATTEMPTS = 5;

}  // namespace

// Rows before the first "## " heading go into a group with an empty heading. Parsing also touches
// the disk, since each row with a Path column has its folder looked up.
std::vector<RegistrySection> registry_table_rows(std::string_view text) {
  std::vector<RegistrySection> groups;
  RegistrySection current;
  std::optional<std::vector<std::string>> header;
  auto close_group = [&] {
    // A heading with no rows below it leaves no group. The move empties current, so it is built
    // anew for the next heading.
    if (!current.rows.empty()) groups.push_back(std::move(current));
    current = RegistrySection{};
  };
  const auto lines = line_pieces(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("## ")) {
      close_group();
      current.heading = std::string(trim(line.substr(3)));
      current.locked = current.heading == locked_heading;
      // A table does not reach past a heading, so the columns must be announced again.
      header.reset();
    } else if (core::is_table_line(line) && header) {
      const auto cells = core::table_cells(line);
      RegistryRow row;
      bool has_path = false;
      for (std::size_t c = 0; c < header->size(); ++c) {
        if ((*header)[c] == "Path") has_path = true;
        // A short row simply lacks its last columns, and cells beyond the header are dropped.
        if (c < cells.size()) row.columns[(*header)[c]] = cells[c];
      }
      if (has_path) {
        // A row too short to hold its Path cell counts as a path that does not exist.
        const std::string* path = cell_of(row, "Path");
        row.path_exists = path_there(path ? core::clean_cell(*path) : std::string());
      }
      current.rows.push_back(std::move(row));
    } else if (core::is_table_line(line)) {
      // A table line becomes a header only when a separator line follows; the separator is then
      // skipped so that it is not read as a row.
      if (i + 1 < lines.size() && core::is_separator_line(lines[i + 1])) {
        header = core::table_cells(line);
        ++i;
      }
    } else {
      header.reset();
    }
  }
  close_group();
  return groups;
}

// A path written in the Build-log cell always decides, even when its file is missing; the usual
// page names are tried only when the cell names nothing. If neither finds a file, the log keeps
// its defaults.
BuildLog resolve_build_log(const RegistryRow& row) {
  const std::string* path_cell = cell_of(row, "Path");
  const std::string folder = path_cell ? core::clean_cell(*path_cell) : std::string();
  const std::string* log_cell = cell_of(row, "Build-log");
  if (!log_cell) log_cell = cell_of(row, "Build log");
  const std::string cell = log_cell ? core::clean_cell(*log_cell) : std::string();

  BuildLog log;
  if (!is_placeholder(cell)) {
    std::string_view part = cell;
    // The cell may carry a remark after its path: "log.html (stub for now)" splits into the path
    // "log.html" and the note "stub for now". A bracket is looked for before a dash.
    if (std::size_t at = cell.find(" ("); at != std::string::npos) {
      std::string_view note = trim(std::string_view(cell).substr(at + 1));
      while (!note.empty() && note.front() == '(') note.remove_prefix(1);
      while (!note.empty() && note.back() == ')') note.remove_suffix(1);
      log.note = std::string(note);
      part = std::string_view(cell).substr(0, at);
    } else if (std::size_t dash = cell.find(" \u2014 "); dash != std::string::npos) {
      // The separator is five bytes in UTF-8: a blank, three for the dash and a blank.
      log.note = std::string(trim(std::string_view(cell).substr(dash + 5)));
      part = std::string_view(cell).substr(0, dash);
    }
    const std::string declared = core::clean_cell(part);
    if (!declared.empty()) {
      // A relative path is taken from the row's Path folder; with no folder it is used as written.
      const fs::path file = declared.front() == '/' || folder.empty() ? fs::path(declared) : fs::path(folder) / declared;
      log.declared = declared;
      log.source = "registry";
      if (auto size = regular_file_size(file)) {
        log.path = file.string();
        log.bytes = size;
        // The status rests on the note's wording alone: "Stub for now" gives "stub", whatever the
        // file's size.
        log.status = ascii_lower(log.note).find("stub") != std::string::npos ? "stub" : "verified";
      } else {
        // The path stays unset, and a page found under a usual name is only mentioned in the
        // discrepancy, not used in its place.
        log.status = "missing";
        std::string why = fmt::format("REGISTRY.md records {}, but there is no file there.", file.string());
        if (auto page = conventional_page(folder))
          why += fmt::format(" {} does exist \u2014 the registry's path is out of date.", page->string());
        log.discrepancy = std::move(why);
      }
      return log;
    }
  }
  // The page found here is usable, yet a discrepancy is still set so that the gap in the registry
  // shows.
  if (auto page = conventional_page(folder)) {
    log.path = page->string();
    log.bytes = regular_file_size(*page);
    log.source = "convention";
    log.status = "verified";
    log.discrepancy = fmt::format(
        "{} exists but this row's Build-log cell is empty \u2014 the registry should record it.", page->string());
  }
  return log;
}

namespace {

// Takes the read's result so that both overloads share one error path. Build logs are resolved
// here and not in the parser, which spares text lookups those file checks.
Result<std::vector<RegistrySection>> registry_groups(Result<std::string> bytes, const fs::path& shown) {
  const std::string text = TAMLIX_TRY(std::move(bytes));
  if (!core::is_valid_utf8(text)) return fail(fmt::format("{}: stream did not contain valid UTF-8", shown.string()));
  auto groups = registry_table_rows(text);
  for (auto& group : groups)
    for (auto& row : group.rows) row.build_log = resolve_build_log(row);
  return groups;
}

}  // namespace

Result<std::vector<RegistrySection>> read_registry_file(const fs::path& file) {
  return registry_groups(core::read_existing(file), file);
}

Result<std::vector<RegistrySection>> read_registry_file(const core::FileBelow& file) {
  return registry_groups(core::read_existing(file), file.path());
}

// Finds where a project folder lies now if its recorded path points outside this HQ. It tries the
// last recorded move first, then a match below the Projects folder; no value means the cell is to
// be used as it stands.
std::optional<std::string> rebased(std::string_view cell_text, std::string_view hq_root_text,
                                   const std::optional<MovedRoots>& last_move) {
  const std::string cell(trim(strip_backticks(trim(cell_text))));
  if (hq_root_text.empty() || cell.empty() || cell.front() != '/') return std::nullopt;
  const fs::path path(cell);
  const fs::path hq(hq_root_text);
  // A path already below this HQ needs no change.
  if (core::path_below(path, hq)) return std::nullopt;
  for (const auto& part : path)
    if (part == "..") return std::nullopt;

  // Keeps the cell's style of separator: a cell without backslashes gets a result without them.
  auto finish = [&](const fs::path& found) -> std::optional<std::string> {
    std::string out = found.string();
    if (cell.find('/') != std::string::npos && cell.find('\\') == std::string::npos)
      for (char& c : out)
        if (c == '\\') c = '/';
    return out;
  };

  // Each folder lying below the other means they are the same, so the move counts only if it led
  // to this HQ. With a move from /old/HQ to /new/HQ, /old/HQ/Projects/site becomes
  // /new/HQ/Projects/site if that folder exists.
  if (last_move && core::path_below(fs::path(last_move->to), hq) == fs::path() && core::path_below(hq, fs::path(last_move->to))) {
    if (auto rest = core::path_below(path, fs::path(last_move->from)); rest && !rest->empty()) {
      if (is_dir(hq / *rest)) return finish(hq / *rest);
    }
  }
  // Comes after the recorded move, so a copy left at the old place does not hide the moved folder.
  // Without a matching move, a path that still exists is kept.
  if (path_there(path)) return std::nullopt;

  fs::path projects;
  std::error_code ec;
  // The folder's name is matched without regard to case, and the first match in directory order is
  // taken.
  for (fs::directory_iterator it(hq, ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_lower(it->path().filename().string()) == "projects") {
      projects = it->path();
      break;
    }
  }
  if (projects.empty()) return std::nullopt;
  std::vector<fs::path> parts;
  for (const auto& part : path)
    if (!part.empty() && part != "/") parts.push_back(part);
  // Tries each "projects" part from the left: /a/projects/b/projects/c is looked up as
  // b/projects/c, then as c. The last part is left out, since nothing would follow it.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (ascii_lower(parts[i].string()) != "projects") continue;
    fs::path candidate = projects;
    for (std::size_t j = i + 1; j < parts.size(); ++j) candidate /= parts[j];
    if (is_dir(candidate)) return finish(candidate);
  }
  return std::nullopt;
}

// Returns the whole new text or an error, never a half-changed one. Every row with the given Path
// is changed, and one such row without a Status cell fails the call.
Result<std::string> set_status_in_text(std::string_view text, std::string_view project_path, std::string_view status) {
  if (std::find(ALLOWED_STATUSES.begin(), ALLOWED_STATUSES.end(), status) == ALLOWED_STATUSES.end())
    return fail(fmt::format(
        "Tamlix may only set Status to one of [\"Active\", \"Backlog\"] (got \"{}\"). Archiving moves a directory and "
        "belongs to the librarian, not this app.",
        status));
  const std::string project(trim(project_path));
  const auto lines = registry_lines(text);
  std::string out;
  out.reserve(text.size() + 64);
  std::optional<std::vector<std::string>> header;
  std::optional<std::size_t> path_col, status_col;
  bool matched = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("## ")) {
      header.reset();
    } else if (core::is_table_line(line) && header) {
      const auto spans = core::table_cell_spans(line);
      // The cell is cleaned before comparing, but the match is exact: a slash at the end of only
      // one side makes them differ.
      if (path_col && *path_col < spans.size() &&
          path_value(line.substr(spans[*path_col].at, spans[*path_col].size)) == project) {
        matched = true;
        if (!status_col) return fail(fmt::format("the table holding {} has no Status column", project));
        if (*status_col >= spans.size()) return fail(fmt::format("row for {} is short a Status cell", project));
        const core::CellSpan cell = spans[*status_col];
        const std::string_view old = trim(line.substr(cell.at, cell.size));
        std::string_view rest;
        if (std::size_t blank = old.find_first_of(" \t"); blank != std::string_view::npos) rest = trim(old.substr(blank + 1));
        // Replaces the state and keeps a remark after it: "Active (waiting)" set to Backlog
        // becomes "Backlog (waiting)". Other text after the first word, as in "Active soon", is
        // dropped.
        const bool keep = rest.starts_with("\u2014") || rest.starts_with("-") || rest.starts_with("(");
        const std::string fresh = keep ? fmt::format(" {} {} ", status, rest) : fmt::format(" {} ", status);
        // The line is cut by the cell's byte span, so its other cells and the bars between them
        // are copied as they were.
        out.append(line.substr(0, cell.at)).append(fresh).append(line.substr(cell.at + cell.size)).push_back('\n');
        continue;
      }
    } else if (core::is_table_line(line)) {
      if (i + 1 < lines.size() && core::is_separator_line(lines[i + 1])) {
        header = core::table_cells(line);
        // Columns are found anew for each table, since their order may differ from one to the
        // next.
        path_col = first_column(*header, "Path");
        status_col = first_column(*header, "Status");
        out.append(line).push_back('\n');
        ++i;
        out.append(lines[i]).push_back('\n');
        continue;
      }
    } else {
      header.reset();
    }
    out.append(line).push_back('\n');
  }
  if (!matched) return fail(fmt::format("no registry row has Path {}", project));
  // Each line was given a line break, so the last one is taken off again when the text had none.
  if (!text.ends_with('\n') && !out.empty()) out.pop_back();
  return out;
}

// The change may run several times, each time on newly read text, so it must depend on its
// argument and not on an earlier run.
Result<void> rewrite_registry_file(const core::FileBelow& file,
                                   const std::function<Result<std::string>(const std::string& text)>& change) {
  // Refuse a missing file before taking a lock beside it.
  TAMLIX_TRY(read_registry_bytes(file));
  const fs::path path = file.path();
  auto lock = TAMLIX_TRY(core::with_file_lock(path));
  for (int attempt = 0; attempt < REGISTRY_REWRITE_ATTEMPTS; ++attempt) {
    const std::string first = TAMLIX_TRY(read_registry_bytes(file));
    const std::string changed = TAMLIX_TRY(change(first));
    // An unchanged text is not written, so the file keeps its modification time.
    if (changed == first) return {};
    // The kit and agents append rows without the lock: a text that moved
    // since it was read is changed again from the new text.
    const std::string second = TAMLIX_TRY(read_registry_bytes(file));
    if (second != first) continue;
    if (auto written = core::write_file_atomic(file, changed); !written)
      return fail(fmt::format("{}: {}", path.string(), written.error()));
    return {};
  }
  return fail(fmt::format("{} kept changing while it was being rewritten ({} attempts); nothing was changed, try again",
                          path.string(), REGISTRY_REWRITE_ATTEMPTS));
}

// The path and status are only viewed, which is enough because the change runs before this call
// returns.
Result<void> set_project_status(const core::FileBelow& file, std::string_view project_path, std::string_view status) {
  return rewrite_registry_file(file, [&](const std::string& text) { return set_status_in_text(text, project_path, status); });
}

Result<void> set_project_status(const SetProjectStatusArgs& args) {
  const core::FileBelow file = TAMLIX_TRY(core::page_file(args.registry_path));
  return set_project_status(file, args.project_path, args.status);
}

std::string phone_team_display_name(std::string_view team) { return team == "HQ" ? "Dovrin" : std::string(team); }

// By key, an old slug is first led to its new one through the "- Merged:" lines; by path, trailing
// slashes are dropped on both sides.
std::optional<std::string> registry_team_lookup(std::string_view text, std::string_view wanted, LookupBy by) {
  std::string key(wanted);
  if (by == LookupBy::key) {
    for (std::string_view line : line_pieces(text)) {
      line = trim(line);
      if (!line.starts_with("- Merged:")) continue;
      std::vector<std::string_view> parts;
      // Skips the nine characters of "- Merged:". For "`old` into `new`" the parts are a blank,
      // old, into, new and an empty end, so the old slug is at 1 and the new one at 3.
      std::string_view rest = line.substr(9);
      for (std::size_t at; (at = rest.find('`')) != std::string_view::npos; rest.remove_prefix(at + 1))
        parts.push_back(rest.substr(0, at));
      parts.push_back(rest);
      // Quoted words sit at the odd places between backticks.
      if (parts.size() >= 4 && parts[1] == key) {
        // The first matching line decides, and its target is not looked up among the merged lines
        // again.
        key = std::string(parts[3]);
        break;
      }
    }
  } else {
    while (!key.empty() && key.back() == '/') key.pop_back();
  }
  for (const auto& group : registry_table_rows(text)) {
    for (const auto& row : group.rows) {
      const std::string* cell = cell_of(row, by == LookupBy::key ? "Slug" : "Path");
      if (!cell) continue;
      std::string value = core::clean_cell(*cell);
      if (by == LookupBy::path)
        while (!value.empty() && value.back() == '/') value.pop_back();
      if (value != key) continue;
      const std::string* name_cell = cell_of(row, "Name");
      // A matching row without a usable name does not end the search, so a later row may still
      // answer.
      if (!name_cell) continue;
      std::string name = core::clean_cell(*name_cell);
      // A remark in brackets is not part of the name: "Site (beta)" gives "Site".
      if (std::size_t at = name.find(" ("); at != std::string::npos) name.resize(at);
      name = std::string(trim(name));
      if (!name.empty()) return name;
    }
  }
  return std::nullopt;
}

// Pairs of path and slug in the registry's order, with repeats kept; a row that lacks either one
// is left out.
std::vector<std::pair<std::string, std::string>> registry_paths(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& group : registry_table_rows(text)) {
    for (const auto& row : group.rows) {
      const std::string* path = cell_of(row, "Path");
      const std::string* slug = cell_of(row, "Slug");
      if (!path || !slug) continue;
      std::string p = core::clean_cell(*path), s = core::clean_cell(*slug);
      if (!p.empty() && !s.empty()) pairs.emplace_back(std::move(p), std::move(s));
    }
  }
  return pairs;
}

}  // namespace tamlix::reports
