#pragma once
// Runs left "running" by an earlier launch: one whose brain is still alive,
// or that left an answer, or was written to only a short while ago, is
// followed again to its end as a turn of its own; one that died long ago
// with nothing to show is closed quietly.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

// A stream file quieter than this with no answer in it belongs to a run that died.
inline constexpr std::int64_t kStaleStreamSecs = 600;

// Settles the left-over run records of the data folder, at most one
// reattached per call; the turn ids reattached. With none, the held
// messages go instead.
Result<std::vector<std::uint64_t>> resume_runs();
std::vector<std::uint64_t> resume_runs_in(const std::filesystem::path& data_folder);

// Whether a run whose process is gone is still worth replaying at `now`.
bool worth_replaying(const std::filesystem::path& data_folder, const core::RunMeta& record, std::int64_t now);

// "about your message at 3:04 PM, \"…\": " + words, for a replayed run that
// failed; `now` decides "yesterday" and the date.
std::string about_your_message(const core::RunMeta& record, const std::string& words, std::int64_t now);

}  // namespace tamlix::turn
