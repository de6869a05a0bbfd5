#pragma once
// When the owner switches the master brain, the queued requests that stopped
// because the old brain's plan ran out of usage go again on the new one,
// each at most once per data folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/records_queue.hpp"
#include "core/settings.hpp"

namespace tamlix::turn {

// A row's name across rewrites of QUEUE.md: its added stamp, "|", its text.
std::string requeue_key(const core::QueueItem& row);

// The brain that worked a row: the engine of its last run, else the words of
// its reason.
using RowBrain = std::function<core::Brain(const core::QueueItem& row)>;
RowBrain row_brain_from_runs(const std::filesystem::path& data_dir);

// What decides whether a stopped row goes again.
struct SwitchFilter {
  std::int64_t now = 0;
  core::Brain to = core::Brain::viviro;
  RowBrain worked_by;
  std::set<std::string> known;
};
// Whether the row stopped on a usage limit of another brain within 48 hours,
// is the owner's own request, and was not sent again before.
bool usage_limit_switch(const SwitchFilter& filter, const core::QueueItem& row);

// The thread body run after every settings save.
void switch_brain_requeue(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                          core::Brain previous);

// Lets every settings save start the switch.
void follow_brain_switch();

}  // namespace tamlix::turn
