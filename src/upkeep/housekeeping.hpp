#pragma once
// The data folder keeps itself trimmed: once a day old run streams, stale
// store packages, old uploads and previews, card pictures over their share,
// old bug report copies and what updates left behind go. HQ and the owner's
// projects are never touched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/run_records.hpp"

namespace tamlix::upkeep {

// What the pass needs of the areas above it.
struct HousekeepingNeeds {
  // Shrinks a run folder to its record, its turn links saved first; the bytes freed.
  std::function<std::uint64_t(const std::filesystem::path& data, core::RunMeta record)> prune_run;
  std::string running_version;
  // The update held ready to install (its unpacked tree) and its version.
  std::optional<std::filesystem::path> held_update;
  std::optional<std::string> held_version;
  // The folder the installed versions live side by side in, and the version
  // folders that must stay (the running one, the one `current` names); the
  // others are versions an update replaced.
  std::optional<std::filesystem::path> install_root;
  std::vector<std::filesystem::path> install_keep;
  // The program's own support folder (its private Python's parent), when known.
  std::optional<std::filesystem::path> support_folder;
  std::function<bool(std::string_view version)> version_reads;
  std::function<bool(std::string_view candidate, std::string_view current)> version_newer;
};

struct HousekeepingFreed {
  std::uint64_t runs = 0, store_packages = 0, uploads = 0, previews = 0, card_pictures = 0, bug_report_copies = 0,
                cloudflared = 0, updates = 0;
};

// One pass; writes "TAMLIX_DEBUG housekeeping: freed …" when it freed anything.
HousekeepingFreed housekeeping(const std::filesystem::path& data, std::int64_t now, const HousekeepingNeeds& needs);

// The debug line's words, or "" when nothing was freed.
std::string housekeeping_line(const HousekeepingFreed& freed);

}  // namespace tamlix::upkeep
