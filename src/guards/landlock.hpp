#pragma once
// The backstop where bwrap cannot run: a Landlock ruleset this process puts
// on itself (and so on everything it then starts), through the kernel's three
// calls. Landlock only ever grants, so the ruleset grants every right it
// handles on everything except the protected places: along the path down to
// each of them only the neighbours are granted, never the folders on the
// way, so a protected place can be neither written, nor moved, nor replaced,
// and those folders can be entered but not listed (a listing would show the
// names and sizes of the data folders' secret files).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamlix::guards {

struct LandlockPlaces {
  // Neither read nor written, except the files and folders below.
  std::vector<std::filesystem::path> hidden;
  // Read, never written: start-up files, the program's runtime folder.
  std::vector<std::filesystem::path> read_only;
  // Inside hidden places: read again, or read and written again.
  std::vector<std::filesystem::path> readable;
  std::vector<std::filesystem::path> writable;
  // Where an agent may write at all (but the places above): everything else
  // is only read. None given, everything but the places above is written.
  std::vector<std::filesystem::path> agent_writes;
};

// The Landlock version the kernel offers; none where it has none (or it is
// turned off).
std::optional<int> landlock_abi();

// Restricts this process for good, with signals to processes outside (and
// their abstract sockets, and from Landlock 9 on every unix socket made
// outside) cut off where the kernel can. The version it used, or why it
// could not.
Result<int> landlock_restrict(const LandlockPlaces& places);

// Cuts this process, and all it then starts, off from the abstract sockets
// of processes outside (an X server's, a session bus's) and from signalling
// them, without any file rule: what bwrap needs to lay out its sandbox stays
// allowed. The version it used, or why it could not (before Landlock 6).
Result<int> landlock_scope_outside();

}  // namespace tamlix::guards
