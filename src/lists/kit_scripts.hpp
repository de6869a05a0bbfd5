#pragma once
// Running the HQ tool kit's scripts from the program: where a script is,
// the PATH the kit expects, and a run that gives the script's exit status
// with both outputs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tamlix::lists {

// The kit script `name` of this HQ, laid out in .viviro/scripts/.
std::filesystem::path kit_script_path(const std::filesystem::path& hq, std::string_view name);

// That script when HQ has it as a file once it is put back; none otherwise.
// The one check of whether a kit script is there to run.
std::optional<std::filesystem::path> kit_script_there(const std::filesystem::path& hq, std::string_view name);

// The program's PATH followed by the folders the kit's tools live in.
std::string kit_path_var();

// Whether the path (links followed) is a regular file with an execute bit.
bool is_runnable_file(const std::filesystem::path& path);

struct KitRun {
  std::optional<int> status;  // none when a signal ended it
  std::string out;
  std::string err;
};

struct KitCall {
  std::vector<std::string> args;  // after the script's path
  std::filesystem::path folder;   // empty: the program's own
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  std::string_view label;         // names the script in a failure to start
  std::uint64_t limit_secs = 3600;  // only keeps a hung script from holding a thread for ever
};

// Runs the script with the kit's bash. A failure to start is the error
// sentence of the process helper; any exit status is a result.
Result<KitRun> run_kit_script(const std::filesystem::path& script, const KitCall& call);

// Runs an HQ script after checking it is there and executable: its trimmed
// standard output, or the sentence for the owner (its standard error, or
// "{name} {verb} exited with status {n}").
Result<std::string> run_hq_script_checked(const std::filesystem::path& script, std::string_view name,
                                          const std::vector<std::string>& args);

}  // namespace tamlix::lists
