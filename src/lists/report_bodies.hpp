#pragma once
// The per-team switch "Include report bodies": Team/Memory/report-bodies.json
// in HQ says which teams' reports the memory ledger keeps whole. memory.sh
// reads only `teams`; the program writes the whole record under the file's lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_links.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

inline constexpr std::uint32_t REPORT_BODIES_VERSION = 1;

struct ReportBodiesSeed {
  bool done = false;
  std::optional<std::string> at;
  std::vector<std::string> turned_on;
};
TAMLIX_RECORD_NAMED(ReportBodiesSeed, "Seed", (done, def), (at, opt | omit_empty), (turned_on, def));

struct ReportBodies {
  std::uint32_t version = REPORT_BODIES_VERSION;
  ReportBodiesSeed seed;
  std::map<std::string, bool> teams;
};
TAMLIX_RECORD_NAMED(ReportBodies, "Stored", (version, def), (seed, def), (teams, def));

// 1 to 64 ASCII letters, digits, "-", "." or "_", not starting with ".".
bool is_team_key(std::string_view text);

std::filesystem::path report_bodies_path(const std::filesystem::path& hq);
// The ledger's database beside it, for the checks of whether a ledger exists.
std::filesystem::path ledger_sqlite_path(const std::filesystem::path& hq);
// The path after Team/Memory has been made.
Result<std::filesystem::path> report_bodies_write_path(const std::filesystem::path& hq);

Result<ReportBodies> parse_report_bodies(std::string_view text);
// Absent when the file is not there; the sentence of a file that cannot be
// read or parsed (an empty file does not parse).
Result<std::optional<ReportBodies>> load_report_bodies(const std::filesystem::path& hq);
// Indented two spaces, teams in key order, a final newline.
std::string write_report_bodies_file(const ReportBodies& record);

// The team keys of Teams/REGISTRY.md's "Key" column, in order, each once.
std::vector<std::string> registry_teams(const std::filesystem::path& hq);

// Never fails: an unreadable file is reported inside the view.
core::ReportBodiesView report_bodies_state(const std::filesystem::path& hq);

// Changes the record under the file's lock: a blank or missing file is a
// fresh record; a file that does not parse or is newer than this program's
// version is left as is with a sentence. `change` returns false to write
// nothing; the result says whether the file was written.
Result<bool> update_report_bodies(const std::filesystem::path& hq, const std::function<bool(ReportBodies&)>& change);

// Switches one team; any refusal leaves the file as it was.
Result<core::ReportBodiesView> set_report_bodies(const std::filesystem::path& hq, std::string_view team, bool on);

}  // namespace tamlix::lists
