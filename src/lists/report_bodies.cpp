/*
 * Keeps the per-team switches in a JSON file under HQ and joins them with the teams of the
 * registry table for display. Reading goes from file to text to record to view, where a failed
 * read becomes a field of the view. Changes pass through update_report_bodies, which reads, calls
 * back and writes under one lock; set_report_bodies supplies a callback and then builds a new
 * view. Nothing is held in memory between calls.
 */
#include "lists/report_bodies.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/state_words.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/registry_text.hpp"
#include "reports/registry.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

// A Key cell as written by hand: backticks, then bold or italic markers, around the key.
std::string clean_key_cell(std::string_view cell) {
  // The outer trim puts the backticks at the very ends, and they must go before the stars can be
  // reached: " `*core*` " becomes "*core*", then "core".
  cell = core::strip_backticks(core::trim_text(cell));
  cell = core::drop_trailing(core::drop_leading(cell, "*"), "*");
  return std::string(core::trim_text(cell));
}

}  // namespace

bool is_team_key(std::string_view text) {
  // The size is in bytes, which equal characters here because the test below admits ASCII only.
  // Refusing a leading dot also rules out "." and "..".
  if (text.empty() || text.size() > 64 || text.front() == '.') return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

fs::path report_bodies_path(const fs::path& hq) { return hq / "Team" / "Memory" / "report-bodies.json"; }

fs::path ledger_sqlite_path(const fs::path& hq) { return hq / "Team" / "Memory" / "ledger.sqlite"; }

Result<std::optional<ReportBodies>> load_report_bodies(const fs::path& hq) {
  fs::path file = report_bodies_path(hq);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present. Errors other than not_found also go on to the read and don't pass for an absent file.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::optional<ReportBodies>{};
  auto text = core::read_text_or_error(file);
  if (!text) return fail(text.error());
  return std::optional<ReportBodies>{TAMLIX_TRY(parse_report_bodies(*text))};
}


Result<fs::path> report_bodies_write_path(const fs::path& hq) {
  std::error_code ec;
  // create_directories would make a missing HQ root too, so a mistyped root is refused before a
  // folder tree grows under it.
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("HQ root {} does not exist", core::path_text(hq)));
  fs::path folder = hq / "Team" / "Memory";
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(folder), core::os_error_text(ec.value())));
  return report_bodies_path(hq);
}

Result<ReportBodies> parse_report_bodies(std::string_view text) {
  auto record = core::json::read_text<ReportBodies>(text);
  if (!record) return fail(fmt::format("not valid report-bodies JSON: {}", record.error()));
  return *record;
}

std::string write_report_bodies_file(const ReportBodies& record) { return core::json::write_pretty(record) + "\n"; }

std::vector<std::string> registry_teams(const fs::path& hq) {
  std::vector<std::string> teams;
  auto text = core::read_file_or_empty(core::below(hq) / "Teams" / "REGISTRY.md");
  if (!text) return teams;
  for (const reports::RegistrySection& group : reports::registry_table_rows(*text)) {
    for (const reports::RegistryRow& row : group.rows) {
      auto cell = row.columns.find("Key");
      if (cell == row.columns.end()) continue;
      std::string key = clean_key_cell(cell->second);
      // A blank cell fails is_team_key and is skipped; a key met again in a later group keeps its
      // first place.
      if (is_team_key(key) && std::ranges::find(teams, key) == teams.end()) teams.push_back(std::move(key));
    }
  }
  return teams;
}

core::ReportBodiesView report_bodies_state(const fs::path& hq) {
  core::ReportBodiesView view;
  view.path = core::path_text(report_bodies_path(hq));
  std::map<std::string, bool> switches;
  auto loaded = load_report_bodies(hq);
  if (!loaded) {
    // The switches stay empty on this branch, so registry teams show as off while the error says
    // why.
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
  // Registry teams come first, in registry order, and are off without an entry; switches for other
  // keys follow, flagged false. Registry b, a with switches a and c on gives b off, a on, c on.
  for (const auto& key : registry) {
    auto it = switches.find(key);
    view.teams.push_back({key, it != switches.end() && it->second, true});
  }
  for (const auto& [key, on] : switches)
    if (std::ranges::find(registry, key) == registry.end()) view.teams.push_back({key, on, false});
  return view;
}

Result<bool> update_report_bodies(const fs::path& hq, const std::function<bool(ReportBodies&)>& change) {
  fs::path file = TAMLIX_TRY(report_bodies_write_path(hq));
  // Taken before the read and held until return, so two callers switching different teams can't
  // lose each other's change.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  std::string text = TAMLIX_TRY(core::read_text_or_error(file));
  ReportBodies record;
  // Blank text leaves the default record in place, whereas load_report_bodies passes it to the
  // parser and reports an error.
  if (!core::trim_text(text).empty()) {
    auto parsed = parse_report_bodies(text);
    if (!parsed) return fail(fmt::format("{} left as is: {}", core::path_text(file), parsed.error()));
    // The write below stamps REPORT_BODIES_VERSION, which would mark a newer file down. With 1 as
    // the constant, version 2 is refused and version 0 is written back as 1.
    if (parsed->version > REPORT_BODIES_VERSION)
      return fail(fmt::format("{} is version {}, newer than this app's {}; left as is", core::path_text(file), parsed->version,
                              REPORT_BODIES_VERSION));
    record = std::move(*parsed);
  }
  if (!change(record)) return false;
  record.version = REPORT_BODIES_VERSION;
  TAMLIX_TRY(core::write_file_atomic(file, write_report_bodies_file(record)));
  return true;
}

Result<core::ReportBodiesView> set_report_bodies(const fs::path& hq, std::string_view team, bool on) {
  if (!is_team_key(team)) return fail(fmt::format("{} is not a team key", core::quoted_state_text(team)));
  // The callback returns true even when the switch already had this value, so the file is written
  // then as well. The key need not be in the registry.
  TAMLIX_TRY(update_report_bodies(hq, [&](ReportBodies& record) {
    record.teams[std::string(team)] = on;
    return true;
  }));
  // Read after the lock is released, so the view may already show a later change by another
  // writer.
  return report_bodies_state(hq);
}

}  // namespace tamlix::lists
