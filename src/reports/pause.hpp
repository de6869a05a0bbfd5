#pragma once
// Pausing HQ: the marker .viviro/PAUSED belongs to the tool kit's pause.sh,
// so the program never touches it and only asks the script. A pause set by
// the assistant or from a terminal shows in the window, and one set in the
// window holds for every script.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/blocking_work.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::reports {


// Runs the script with one verb under bash (5 s at most); its standard output
// trimmed, or why it could not: "pause.sh not found at {}", "pause.sh at {} is
// not executable (mode {})", the runner's sentence, the script's standard
// error, or "pause.sh {} failed".
Result<std::string> run_pause_sh(const std::filesystem::path& script, std::string_view verb);

// What pause.sh status says of HQ; never fails (a script that cannot answer
// gives a state that is not available, with the reason).
core::PauseState pause_status(const std::filesystem::path& hq_root);

// The script's answer when it gives one, else whether the marker exists.
bool hq_paused(const std::filesystem::path& hq_root);

struct ReadPausedArgs {
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(ReadPausedArgs, (hq_root, opt));

struct SetPausedArgs {
  bool paused = false;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(SetPausedArgs, (paused, req), (hq_root, opt));

// The commands: HQ's state; pause or resume, then the state read afresh.
Result<core::PauseState> read_paused(const ReadPausedArgs& args);
Result<core::PauseState> set_paused(const SetPausedArgs& args);

}  // namespace tamlix::reports
