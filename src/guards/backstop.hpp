#pragma once
// The backstop under the guards: a brain's whole process tree started
// inside bubblewrap (bwrap), where the data folders are read-only and their
// secret files absent (a secret file reads as nothing, a secret folder is
// empty), the Antigravity hook files are read-only, and processes outside
// cannot be reached through /proc. No spelling of a command passes it.
// Where bwrap cannot run (no user namespaces), the brain runs as before,
// with the guards alone, and a sentence says so in the log.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

inline constexpr std::string_view bwrap_program = "/usr/bin/bwrap";

struct BackstopPlaces {
  std::filesystem::path home;
  // Data folders to keep read-only, their secrets hidden.
  std::vector<std::filesystem::path> data_folders;
  // Files of theirs the brain itself must still read (its own run's tool
  // server address and token).
  std::vector<std::filesystem::path> keep_readable;
  // Files of theirs the brain's tools may append to (the pages its `open`
  // records); only ones that exist when the run starts.
  std::vector<std::filesystem::path> keep_writable;
};

// A program and its arguments as they are to be started.
struct Started {
  std::string program;
  std::vector<std::string> args;
};

// The places of one brain run: the owner's data folder and the run's own
// (when given, and a run folder lies in a data folder's "runs"), the run's
// tool-server file left readable.
BackstopPlaces run_places(const std::filesystem::path& home, const std::optional<std::filesystem::path>& data,
                          const std::optional<std::filesystem::path>& run_folder);

// bwrap's arguments for these places, up to and including "--".
std::vector<std::string> backstop_arguments(const BackstopPlaces& places);

// Whether the bwrap at `bwrap` runs here; the reason when it does not.
// Asked once per process and program path.
std::optional<std::string> backstop_unavailable(std::string_view bwrap = bwrap_program);

// The program started inside the backstop, or as it is (logged once) where
// the backstop cannot run. A bare name is looked up in `search_path` (the
// child's PATH); a program that cannot be found is left as it is, so that
// its start fails as it would have.
Started in_backstop(const std::string& program, std::vector<std::string> args, const BackstopPlaces& places,
                    std::string_view search_path = {}, std::string_view bwrap = bwrap_program);

}  // namespace tamlix::guards
