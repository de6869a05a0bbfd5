#pragma once
// The pages a brain run asks to open. Before the run starts a small `open`
// script goes first on its PATH (and in BROWSER); while the run is live it
// writes page addresses to a file instead of opening them, and passes every
// other call to the desktop's opener. After the turn the pages are read back
// so the drawer can show them.
#include <filesystem>
#include <string>
#include <vector>

#include "core/spawn.hpp"

namespace tamlix::page_tools {

inline constexpr std::size_t kPageOpensMax = 5;

// Lays out bin/open, opens.txt.live and adds PATH, BROWSER and
// TAMLIX_PAGE_OPENS to the child's edits. Never fails towards the caller:
// when the shim cannot be written the child keeps the environment it had.
void write_open_shim(std::vector<core::EnvEdit>& environment, const std::filesystem::path& run_folder);

// At most five pages the run recorded, trimmed, without repeats, in the order
// first seen; ends the shim's recording for this run.
std::vector<std::string> read_page_opens(const std::filesystem::path& run_folder);

}  // namespace tamlix::page_tools
