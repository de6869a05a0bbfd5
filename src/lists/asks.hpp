#pragma once
// ASKS.md, the Decisions only the owner can make: its rows read into Decisions,
// the ids they carry or are given, whether the file is kept by hand
// ("curated"), and the repair that gives id-less rows a proper trailer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

// No read gives more Decisions than this.
inline constexpr std::size_t MAX_ASKS = 60;

// The four states; any other word passes through but marks the row for repair.
inline constexpr std::string_view ASK_STATES[] = {"open", "answered", "held", "handled"};

// One Decision as the pages and the other readers get it.
struct Ask {
  std::string id;
  std::optional<std::string> team;
  std::string text;
  std::optional<std::string> report;  // the report's full path
  std::string state;
  std::optional<std::string> project;
  std::optional<std::string> priority;
};
TAMLIX_RECORD(Ask, (id, req), (team, opt), (text, req), (report, opt), (state, req), (project, opt), (priority, opt));

// A row of ASKS.md or ASKS-DONE.md as the parser sees it.
struct AskRow {
  Ask ask;
  std::optional<std::string> answered;  // stamp of the answer or dismissal
  std::optional<std::string> cleared;   // stamp of the "## Cleared" heading above it
  std::size_t line = 0;                 // index into raw_lines
  bool ticked = false;
};

struct AsksPayload {
  bool curated = false;  // from ASKS.md; false when the items come from the reports
  std::vector<Ask> items;
};
TAMLIX_RECORD(AsksPayload, (curated, req), (items, req));

// The trimmed id when it is 1 to 160 ASCII letters, digits, ".", "_" or "-".
std::optional<std::string> clean_id(std::string_view text);
// "d-" + the report's file name without ".md" + "-" + n.
std::string derived_ask_id(std::string_view report_path, std::size_t n);
// The stamp of a "## Cleared <stamp>" heading.
std::optional<std::string> cleared_heading_stamp(std::string_view line);
// A value that cannot close the comment it is written into.
std::string trailer_safe(std::string_view text);
// Every row's id, open or ticked, fenced blocks skipped.
std::set<std::string> ask_ids_in(std::string_view text);
// The first "q-" id from `now` on, a second at a time, not in `taken`.
std::string mint_ask_id(const std::set<std::string>& taken, std::int64_t now);
// No id, no state, or a state outside the four.
bool ask_row_incomplete(std::string_view trailer_body);

// Rows with words in file order; id-less rows get derived ids.
std::vector<AskRow> parse_ask_rows(std::string_view text, const std::filesystem::path& hq);
// The open Decisions (states outside the four included), at most the cap;
// none when the file is not curated. A limit of 0 means the cap.
std::optional<std::vector<Ask>> parse_asks_file(std::string_view text, const std::filesystem::path& hq, std::size_t limit);

// What the reading needs from outside the list files: whether the HQ was set
// up by the application (only then does a read repair the file), and the
// Decisions the teams' reports raised.
struct AsksSources {
  std::function<bool(const std::filesystem::path&)> app_made_hq;
  std::function<Result<std::vector<Ask>>(const std::filesystem::path&, std::size_t)> harvest;
  std::function<std::int64_t()> now;
};
// Builds the Decisions the teams' reports raise. It needs to know which
// project a report belongs to, which this area cannot tell, so the program
// installs it at start-up; until then the reports raise nothing.
using ReportHarvest = std::function<Result<std::vector<Ask>>(const std::filesystem::path& hq, std::size_t limit)>;
void set_report_harvest(ReportHarvest harvest);

// The sources the program uses: its own HQ marker and the installed harvest.
AsksSources default_asks_sources();

struct AdoptedAsks {
  std::vector<std::string> filed;  // Decisions of the reports filed into the file
  std::vector<std::string> given;  // rows given an id
};
// Under ASKS.md's lock: gives open rows without an id or a known state a
// proper trailer and, when the file has no rows, files the reports'
// Decisions. Writes only when it changed something.
Result<AdoptedAsks> adopt_stuck_decisions(const std::filesystem::path& hq, const AsksSources& sources);

// The open Decisions of ASKS.md, repairing the file first when it needs it;
// the reports' Decisions while the file is not curated.
Result<AsksPayload> read_asks_rows(const std::filesystem::path& hq, std::size_t limit, const AsksSources& sources);

// The id of the follow-up Decision already filed for a report (empty when
// that row has no id). Fenced rows count here.
std::optional<std::string> find_chain_decision(const std::filesystem::path& hq, std::string_view report_rel);
// The id of the last open row with exactly these words, state open and an id.
std::optional<std::string> find_open_ask_by_text(std::string_view text, std::string_view question);

}  // namespace tamlix::lists
