#pragma once
// The record of one brain run, runs/<run id>/meta.json in the data folder,
// shared by the turn engine and run views (writers) and the guard (reader):
// one format, one reader and one listing for all of them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_ledger.hpp"
#include "core/records_links.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// A turn that moved to another brain: the brain it left and why.
struct Crossing {
  std::string from;
  std::string detail;
};
TAMLIX_RECORD(Crossing,
  (from, req),
  (detail, def));

struct RunMeta {
  std::string run_id;
  std::uint64_t turn_id = 0;  // 0: the run belongs to no turn
  std::string prompt;
  std::string brain;  // "viviro", "codex", "gemini", "local", "remote"
  std::string predicted_speed;
  std::string predicted_basis;
  std::uint32_t pid = 0;  // 0 until the process is started
  std::int64_t started_at = 0;
  std::string status = "running";  // "running", then "finished"
  std::optional<std::string> session_id;
  std::optional<std::string> resumed_from;
  bool retried_fresh = false;
  bool confirmed = false;
  bool queued = false;
  bool cancelled = false;
  std::optional<std::string> cancelled_by;
  std::uint32_t app_errors = 0;
  std::optional<std::string> outcome;
  std::optional<std::string> text;
  std::optional<std::int64_t> finished_at;
  std::optional<double> cost_usd;
  std::optional<std::uint64_t> num_turns;
  std::optional<std::string> detail;
  std::optional<std::string> ask_id;
  std::vector<LedgerRef> ledger;
  std::optional<std::string> report;
  std::optional<std::uint32_t> chain_depth;
  std::optional<Crossing> crossed;
  std::optional<std::vector<TurnLink>> links;
  std::optional<std::string> quick;
  bool signin = false;
  bool page_maker = false;
  std::uint8_t links_read = 0;  // not 0 once the reply's links were read
  // When the brain's process started, as /proc tells it (Unix seconds): a pid
  // is only signalled while it still names that process, never a later one
  // that was given the same number.
  std::optional<std::int64_t> pid_started_at;
};
// The key order and leaving-out rules are those meta.json and the pages
// share; the eight `req` keys are what a record cannot do without.
TAMLIX_RECORD(RunMeta,
  (run_id, req),
  (turn_id, req),
  (prompt, req),
  (brain, req),
  (predicted_speed, req),
  (predicted_basis, def),
  (pid, req),
  (started_at, req),
  (status, req),
  (session_id, opt),
  (resumed_from, opt),
  (retried_fresh, def),
  (confirmed, def),
  (queued, def),
  (cancelled, def),
  (cancelled_by, opt | omit_empty),
  (app_errors, def),
  (outcome, opt),
  (text, opt),
  (finished_at, opt),
  (cost_usd, opt),
  (num_turns, opt),
  (detail, opt),
  (ask_id, opt),
  (ledger, def | omit_empty),
  (report, opt | omit_empty),
  (chain_depth, opt | omit_empty),
  (crossed, opt | omit_empty),
  (links, opt | omit_empty),
  (quick, opt | omit_empty),
  (signin, def | omit_empty),
  (page_maker, def | omit_empty),
  (links_read, def | omit_empty),
  (pid_started_at, opt | omit_empty));

// The run's folder: runs/<run id> in the data folder. Refused for an id that
// does not name one folder of its own (empty, a separator, "." or ".."), so a
// record's id can never point a write elsewhere.
Result<std::filesystem::path> run_folder(const std::filesystem::path& data_folder, const std::string& run_id);

// One JSON object and nothing after it but white space; the eight keys the
// record cannot do without must be there, a repeated key refuses the record
// and unknown keys are passed over.
Result<RunMeta> parse_run_meta(std::string_view text);

// The stored record, or none when meta.json is missing or does not read.
std::optional<RunMeta> read_run_meta(const std::filesystem::path& data_folder, const std::string& run_id);

// Every record that reads, by started_at then run_id (bytes); empty without
// a runs folder. Nothing is cached and no stream is read.
std::vector<RunMeta> list_runs(const std::filesystem::path& data_folder);

// The turn's newest run: greatest started_at, the later in list order on a
// tie; none for turn 0.
std::optional<RunMeta> latest_turn_run(const std::filesystem::path& data_folder, std::uint64_t turn_id);

}  // namespace tamlix::core
