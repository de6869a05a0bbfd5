#pragma once
// The owner's say over Dovrin's memory: the `memory` block of settings.json
// and the one test every reader and writer of the ledger asks first.
#include <filesystem>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::context {

// The block as stored; the defaults when the file or the key is missing.
// A file that cannot be read or parsed is an error naming it.
Result<core::MemorySettings> read_memory_settings(const std::filesystem::path& config_dir);

// Enabled, and acknowledged or with a ledger already in HQ; any failure reads as off.
bool memory_is_on(const std::filesystem::path& config_dir, const std::filesystem::path& hq_root);
// The same test on a block already read.
bool ledger_open(const core::MemorySettings& block, const std::filesystem::path& hq_root);

}  // namespace tamlix::context
