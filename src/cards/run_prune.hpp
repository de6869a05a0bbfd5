#pragma once
// Shrinking an old run folder to its record for storage housekeeping. It
// lives beside the turn links because the links read off the stream must be
// kept in the record before the stream goes.
#include <cstdint>
#include <filesystem>

#include "runs/run_meta.hpp"

namespace tamlix::cards {

// Stores the turn's links in the record (when it has none yet) and rewrites
// it, then removes everything in the run folder but meta.json; answers the
// bytes of the regular files removed. Nothing is removed when the record
// cannot be rewritten.
std::uint64_t prune_run_folder(const std::filesystem::path& data_folder, core::RunMeta record);

}  // namespace tamlix::cards
