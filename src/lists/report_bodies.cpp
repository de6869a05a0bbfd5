#include "lists/report_bodies.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/state_words.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

std::string show(const fs::path& p) { return core::lossy_utf8(p.native()); }

// A table line's cells: outer bars dropped, a bar inside backticks kept, each trimmed.
std::vector<std::string> table_cells(std::string_view line) {
  line = core::trim_text(line);
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|')) line.remove_suffix(1);
  std::vector<std::string> cells(1);
  bool in_code = false;
  for (char c : line) {
    if (c == '`') in_code = !in_code;
    if (c == '|' && !in_code) cells.emplace_back();
    else cells.back() += c;
  }
  for (auto& cell : cells) cell = std::string(core::trim_text(cell));
  return cells;
}

bool is_separator(std::string_view line) {
  line = core::trim_text(line);
  if (!line.starts_with('|') || line.find('-') == std::string_view::npos) return false;
  return std::ranges::all_of(line, [](char c) { return c == '|' || c == '-' || c == ':' || c == ' ' || c == '\t'; });
}

std::string clean_key_cell(std::string_view cell) {
  cell = core::trim_text(cell);
  while (cell.starts_with('`')) cell.remove_prefix(1);
  while (cell.ends_with('`')) cell.remove_suffix(1);
  while (cell.starts_with('*')) cell.remove_prefix(1);
  while (cell.ends_with('*')) cell.remove_suffix(1);
  return std::string(core::trim_text(cell));
}

// Absent, the record, or the sentence of a file that cannot be read or parsed.
Result<std::optional<ReportBodies>> load_report_bodies(const fs::path& hq) {
  fs::path file = report_bodies_path(hq);
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::optional<ReportBodies>{};
  auto text = core::read_text_or_error(file);
  if (!text) return fail(text.error());
  return std::optional<ReportBodies>{TAMLIX_TRY(read_report_bodies_file(*text))};
}

}  // namespace

bool is_team_key(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '.') return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

fs::path report_bodies_path(const fs::path& hq) { return hq / "Team" / "Memory" / "report-bodies.json"; }

Result<fs::path> report_bodies_file_path(const fs::path& hq) {
  std::error_code ec;
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("HQ root {} does not exist", show(hq)));
  fs::path folder = hq / "Team" / "Memory";
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", show(folder), core::os_error_text(ec.value())));
  return report_bodies_path(hq);
}

Result<ReportBodies> read_report_bodies_file(std::string_view text) {
  auto record = core::json::read_text<ReportBodies>(text);
  if (!record) return fail(fmt::format("not valid report-bodies JSON: {}", record.error()));
  return *record;
}

std::string write_report_bodies_file(const ReportBodies& record) { return core::json::write_pretty(record) + "\n"; }

std::vector<std::string> registry_teams(const fs::path& hq) {
  std::vector<std::string> teams;
  auto text = core::read_file_or_empty(hq / "Teams" / "REGISTRY.md");
  if (!text) return teams;
  std::vector<std::string> lines;
  for (const auto& raw : raw_lines(*text)) lines.emplace_back(line_text(raw));
  std::optional<std::size_t> key_column;
  bool open = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    bool table_line = core::trim_text(line).starts_with('|');
    if (!table_line) {
      open = false;
      continue;
    }
    if (!open) {
      if (i + 1 < lines.size() && is_separator(lines[i + 1])) {
        auto header = table_cells(line);
        auto it = std::ranges::find(header, "Key");
        key_column = it == header.end() ? std::nullopt : std::optional<std::size_t>(it - header.begin());
        open = true;
        ++i;
      }
      continue;
    }
    if (!key_column) continue;
    auto cells = table_cells(line);
    if (*key_column >= cells.size()) continue;
    std::string key = clean_key_cell(cells[*key_column]);
    if (is_team_key(key) && std::ranges::find(teams, key) == teams.end()) teams.push_back(std::move(key));
  }
  return teams;
}

core::ReportBodiesView report_bodies_state(const fs::path& hq) {
  core::ReportBodiesView view;
  view.path = show(report_bodies_path(hq));
  std::map<std::string, bool> switches;
  auto loaded = load_report_bodies(hq);
  if (!loaded) {
    view.exists = true;
    view.valid = false;
    view.error = loaded.error();
  } else if (!*loaded) {
    view.valid = true;
  } else {
    view.exists = true;
    view.valid = true;
    view.seeded = (*loaded)->seed.done;
    view.seeded_at = (*loaded)->seed.at;
    switches = (*loaded)->teams;
  }
  std::vector<std::string> registry = registry_teams(hq);
  for (const auto& key : registry) {
    auto it = switches.find(key);
    view.teams.push_back({key, it != switches.end() && it->second, true});
  }
  for (const auto& [key, on] : switches)
    if (std::ranges::find(registry, key) == registry.end()) view.teams.push_back({key, on, false});
  return view;
}

Result<bool> update_report_bodies(const fs::path& hq, const std::function<bool(ReportBodies&)>& change) {
  fs::path file = TAMLIX_TRY(report_bodies_file_path(hq));
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  std::string text = TAMLIX_TRY(core::read_text_or_error(file));
  ReportBodies record;
  if (!core::trim_text(text).empty()) {
    auto parsed = read_report_bodies_file(text);
    if (!parsed) return fail(fmt::format("{} left as is: {}", show(file), parsed.error()));
    if (parsed->version > kReportBodiesVersion)
      return fail(fmt::format("{} is version {}, newer than this app's {}; left as is", show(file), parsed->version,
                              kReportBodiesVersion));
    record = std::move(*parsed);
  }
  if (!change(record)) return false;
  record.version = kReportBodiesVersion;
  TAMLIX_TRY(core::write_file_atomic(file, write_report_bodies_file(record)));
  return true;
}

Result<core::ReportBodiesView> set_report_bodies(const fs::path& hq, std::string_view team, bool on) {
  if (!is_team_key(team)) return fail(fmt::format("{} is not a team key", core::quoted_state_text(team)));
  TAMLIX_TRY(update_report_bodies(hq, [&](ReportBodies& record) {
    record.teams[std::string(team)] = on;
    return true;
  }));
  return report_bodies_state(hq);
}

}  // namespace tamlix::lists
