#pragma once
// The recording rig's switch and command loop: a named test copy, asked for
// it through the environment, lets an outside script drive its windows by
// dropping JSON op files into rig/in and reading the answers from rig/out.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::rig {

using Json = nlohmann::ordered_json;

// Whether the rig is on: a usable TAMLIX_INSTANCE, and TAMLIX_RECORDING_RIG
// "1" (trimmed) or TAMLIX_BACKSTAGE exactly "1". Reads the environment on
// every call.
bool rig_on();

// Whether the windows stay invisible while the rig runs.
bool rig_hides_windows();

// Whether the global hot keys may register while the rig runs
// (TAMLIX_RECORDING_RIG_KEYS exactly "1").
bool rig_keys_allowed();

struct RigFolders {
  std::filesystem::path root;  // <data folder>/rig
  std::filesystem::path in;
  std::filesystem::path out;
};

RigFolders rig_folders_in(const std::filesystem::path& data_dir);

// The rig folders of this copy's data folder, created (0700, with missing
// parents). Fails when the data folder is unknown, or when a rig folder is
// not a folder this user owns.
Result<RigFolders> open_rig_folders();
Result<RigFolders> open_rig_folders_in(const std::filesystem::path& data_dir);

// Runs one op and answers it; the error sentence becomes the failure answer.
using RunOp = std::function<Result<Json>(const Json& op)>;

// The answer file's text: the value, or {"ok":false,"error":...}.
std::string answer_text(const Result<Json>& answer);

// One scan of rig/in: every op file, in name order, read, removed, run and
// answered. Answers how many op files ran.
int run_rig_scan(const RigFolders& folders, const RunOp& run_op);

// The rig thread's body: before each scan `before_scan` runs (it hides the
// windows), then the scan, then 40 ms of sleep, until the run ends.
void rig_loop(const RigFolders& folders, const RunOp& run_op, const std::function<void()>& before_scan);

// The media picker's answer while the rig is on: the trimmed text of
// rig/pick-<kind>.txt, which is removed once read; none when it can't be read.
std::optional<std::string> take_rig_pick(const std::filesystem::path& rig_root, std::string_view kind);

}  // namespace tamlix::rig
