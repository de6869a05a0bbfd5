#pragma once
// The live guard: nothing an agent runs may write into the owner's data
// folder (with a file tool, a shell command or a patch), read the program's
// secrets, drive his running program or start it from inside an agent. What
// it cannot judge and could reach them is put to the owner.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "guards/refusals.hpp"

namespace tamlix::guards {

// The judgement's window on the running system (guards/judge_context.hpp).
struct LiveProbe;

// What the live guard makes of one tool call: nothing against it, a
// question for the owner (the reason is shown to him), or a refusal (the
// reason is addressed to the agent).
struct LiveVerdict {
  enum class Kind { none, ask, deny };
  Kind kind = Kind::none;
  std::string reason;
  // Why it asks, in the words a refusal for a brain that cannot ask uses.
  std::string why;
  explicit operator bool() const { return kind != Kind::none; }
};

// Where the call must keep out, besides the owner's own data folder.
struct LiveGuardSetup {
  std::filesystem::path home;
  // Data folders kept like the owner's: one set by TAMLIX_CONFIG_DIR, the
  // run's own.
  std::vector<std::filesystem::path> more_data_folders;
  // When set, the secrets of this data folder are kept from reads too.
  std::optional<std::filesystem::path> secrets_of;
  // Where relative paths lead when the call names no folder of its own.
  std::filesystem::path cwd;
};

// The setup of a hook process: the owner's home, the folder TAMLIX_CONFIG_DIR
// names, and the given data folder (the run's, or TAMLIX_GUARD_CONFIG's).
std::optional<LiveGuardSetup> hook_setup(const std::optional<std::filesystem::path>& data);

// The hook modes' entry: the raw hook input.
LiveVerdict live_guard_entry(std::string_view input_text, const LiveGuardSetup& setup);

// One parsed tool call, looking at the running system through `probe`
// (fresh for the call).
LiveVerdict live_guard_hook(const nlohmann::ordered_json& call, const LiveGuardSetup& setup, LiveProbe probe);
// The same with a fresh live probe.
LiveVerdict live_guard_hook(const nlohmann::ordered_json& call, const LiveGuardSetup& setup);

// "~", "~/", "${HOME}" and "$HOME" written with the home folder.
std::string expand_home_path(std::string_view path, const std::string& home);

// No trailing slash, Unicode lower case.
std::string path_compare_form(std::string_view path);

// The path with every link followed, as the system would follow it to open
// or create it: a link as the last part too, a dangling one included; the
// missing rest appended as written.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// Whether the path is the data folder or lies inside it, also through links
// and for targets that do not exist yet.
bool inside_app_folder(const std::filesystem::path& path, const std::filesystem::path& data_folder);

// The owner's own copy does not start its window (or switch the phone link on)
// from inside an agent's session; `action` is what the caller was asked to do.
std::optional<std::string> refuse_inside_agent(std::string_view action);

}  // namespace tamlix::guards
