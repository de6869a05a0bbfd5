#pragma once
// The record of one brain run: runs/<run id>/meta.json in the data folder,
// beside the run's prompt.txt, stream.jsonl and stderr.log. Written whole on
// every save; a cancellation already on disk survives a later save.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_ledger.hpp"
#include "core/records_links.hpp"
#include "core/result.hpp"

namespace tamlix::runs {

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
  std::uint32_t pid = 0;  // 0 when unknown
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
  std::vector<core::LedgerRef> ledger;
  std::optional<std::string> report;
  std::optional<std::uint32_t> chain_depth;
  std::optional<Crossing> crossed;
  std::optional<std::vector<core::TurnLink>> links;
  std::optional<std::string> quick;
  bool signin = false;
  bool page_maker = false;
  std::uint8_t links_read = 0;  // not 0 once the reply's links were read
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
  (links_read, def | omit_empty));

// The run's folder: runs/<run id> in the data folder. The id must name one
// folder of its own (no separator, not "." or "..").
Result<std::filesystem::path> runs_dir(const std::filesystem::path& data_folder, const std::string& run_id);

// A fresh run id: the Unix time in milliseconds and a random tail, so ids
// sort by start and two runs of one millisecond never share a folder.
Result<std::string> new_run_id();

// The stored record, or none when meta.json is missing or does not read.
std::optional<RunMeta> read_run_meta(const std::filesystem::path& data_folder, const std::string& run_id);

// Writes the whole record through the atomic writer. A cancellation already
// on disk survives: the written record keeps `cancelled` and `cancelled_by`.
Result<void> write_run_meta(const std::filesystem::path& data_folder, RunMeta meta);

// Makes the run's folder, writes prompt.txt (0600), then meta.json.
Result<void> write_run_prompt(const std::filesystem::path& data_folder, const RunMeta& meta, std::string_view prompt);

// Every record that reads, by started_at then run_id; empty without runs/.
std::vector<RunMeta> list_run_records(const std::filesystem::path& data_folder);
// Those whose status is "running".
std::vector<RunMeta> running_run_records(const std::filesystem::path& data_folder);

// Turn id -> crossing note, for the records that carry a crossing.
std::map<std::uint64_t, std::string> crossed_notes_by_turn(const std::filesystem::path& data_folder);

// The crossing's detail, when it tells a real move from one brain to this
// one ("... this turn is on {brain}").
std::optional<std::string> turn_brain_note(const Crossing& crossed, std::string_view brain);

// Stops a run's process: only a live session leader (a brain started in a
// session of its own), its whole group, TERM then KILL after 2 s. False when
// there was nothing of ours to stop.
bool stop_run_process(std::uint32_t pid);

}  // namespace tamlix::runs
