#pragma once
// Removing what the program owns: a folder tree even when some files are
// write-protected, and the entries of a folder older than some days. No
// symbolic link is ever followed.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/files.hpp"
#include "upkeep/file_sweep.hpp"

namespace tamlix::hq {

using core::force_remove_folder;
using upkeep::list_folder_entries;
using upkeep::path_age_secs;
using upkeep::path_size;
using upkeep::remove_and_size;
using upkeep::sweep_older_than;
// Bytes available to the owner on the volume that holds the path.
std::optional<std::uint64_t> disk_free(const std::filesystem::path& path);

}  // namespace tamlix::hq
