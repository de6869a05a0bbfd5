#pragma once
// Filling the ledger: `memory.sh ingest` kicked in the background whenever
// something worth remembering happened (kicks close together fold into one
// run, at most one run at a time), and the once-per-launch seed of
// Team/Memory/report-bodies.json.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamlix::context {

// Asks for a background ingest about 5 s from now; returns at once.
void kick_ledger_ingest(const std::filesystem::path& hq, const std::filesystem::path& data_dir);

// The quick ingest before a brain turn ("--if-stale 45", no meaning
// vectors): waits up to 3 s for it, then lets it finish on its own thread.
void ingest_before_turn(const std::filesystem::path& data_dir, const std::filesystem::path& hq);

// Where every background ingest's output goes (owner-only, kept small).
std::filesystem::path ledger_ingest_log_path(const std::filesystem::path& data_dir);
// Past this size the log moves to "ledger-ingest.log.1" before the next run.
inline constexpr std::uintmax_t kIngestLogMaxBytes = 256 * 1024;

struct SeedOutcome {
  enum class Kind { NoHq, AlreadyDone, Seeded };
  Kind kind = Kind::NoHq;
  std::vector<std::string> turned_on;
};
// The debug form: "NoHq", "AlreadyDone", "Seeded { turned_on: [\"a\"] }".
std::string seed_outcome_text(const SeedOutcome& outcome);

// The seed itself: switches on the teams whose report bodies the ledger
// already holds (with the registry's teams), once in the file's life.
Result<SeedOutcome> seed_report_bodies(const std::filesystem::path& data_dir, const std::filesystem::path& hq);
// The seed as set-up runs it, ending with its one debug line.
void report_bodies_seed_thread(const std::filesystem::path& data_dir, const std::filesystem::path& hq);

}  // namespace tamlix::context
