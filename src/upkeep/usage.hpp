#pragma once
// The Usage page's list of her recent turns and the totals over all her brain
// runs, read from the run records and the first lines of their streams only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::upkeep {

struct RecentRun {
  std::string run_id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::string brain;
  std::optional<std::string> model;
  std::optional<double> cost_usd;
  std::optional<std::uint64_t> num_turns;
  std::optional<std::string> outcome;
  bool running = false;
  bool report_turn = false;
  std::string prompt;
};
TAMLIX_RECORD(RecentRun,
  (run_id, req),
  (started_at, req),
  (finished_at, opt),
  (brain, req),
  (model, opt),
  (cost_usd, opt),
  (num_turns, opt),
  (outcome, opt),
  (running, req),
  (report_turn, req),
  (prompt, req));

struct UsageTotals {
  double total_usd = 0;
  double today_usd = 0;
  std::uint64_t priced = 0;
  std::uint64_t priced_today = 0;
  std::uint64_t unpriced = 0;
  std::uint64_t running = 0;
  std::optional<std::int64_t> since;
  std::int64_t day_start = 0;
  std::vector<RecentRun> recent;
};
TAMLIX_RECORD(UsageTotals,
  (total_usd, req),
  (today_usd, req),
  (priced, req),
  (priced_today, req),
  (unpriced, req),
  (running, req),
  (since, opt),
  (day_start, req),
  (recent, def));

struct ReadUsageArgs {
  std::int64_t day_start = 0;
  std::optional<std::uint64_t> limit;
};
TAMLIX_ARGS(ReadUsageArgs, (day_start, req), (limit, opt));

// The model a run's stream reported at its start: the "model" of the first
// system init event within its first 40 lines.
std::optional<std::string> stream_model(const std::filesystem::path& stream);

// Her words on one line, at most 90 characters and "…".
std::string short_prompt(std::string_view prompt);

UsageTotals usage_of_runs(const std::filesystem::path& data_dir, std::int64_t day_start, std::optional<std::uint64_t> limit);

// The command: the data folder must be known.
Result<UsageTotals> read_usage(const ReadUsageArgs& args);

}  // namespace tamlix::upkeep
