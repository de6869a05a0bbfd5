#pragma once
// A brain run's folder, runs/<run id>/ in the data folder: its record
// meta.json (core::RunMeta, shared with the guard), prompt.txt, stream.jsonl
// and stderr.log. Written whole on every save; a cancellation already on disk
// survives a later save.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/run_records.hpp"

namespace tamlix::runs {


// Writes the whole record through the atomic writer. A cancellation already
// on disk survives: the written record keeps `cancelled` and `cancelled_by`.
// Ledger passages forgotten since launch are left out.
Result<void> write_run_meta(const std::filesystem::path& data_folder, core::RunMeta meta);
// A change to the record as stored now, made while no other writer can come
// between the read and the write; the record as written.
Result<core::RunMeta> update_run_meta(const std::filesystem::path& data_folder, const std::string& run_id,
                                const std::function<void(core::RunMeta&)>& change);

// Makes the run's folder, writes prompt.txt (0600), then meta.json; answers
// the folder.
Result<std::filesystem::path> create_run_record(const std::filesystem::path& data_folder, const core::RunMeta& meta,
                                                std::string_view prompt);

// The records of list_runs whose status is exactly "running".
std::vector<core::RunMeta> running_runs(const std::filesystem::path& data_folder);

// Turn id -> the sentence saying which brain the turn moved to, for the
// records that carry a real crossing; a later record of a turn wins.
std::map<std::uint64_t, std::string> crossing_notes(const std::filesystem::path& data_folder);


// Stops a run's process: only a live session leader (a brain started in a
// session of its own) that is still the process recorded at the spawn (it did
// not start more than a second after `pid_started_at`), its whole group, TERM
// then KILL after 2 s. Without a recorded start nothing is signalled. False
// when there was nothing of ours to stop.
bool stop_run_process(std::uint32_t pid, std::optional<std::int64_t> pid_started_at);

// When the process with this pid started, for recording at its spawn.
std::optional<std::int64_t> process_started_at(std::uint32_t pid);

}  // namespace tamlix::runs
