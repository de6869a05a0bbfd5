#pragma once
// The live guard: nothing an agent runs may write into the owner's data
// folder (with a file tool, a shell command or a patch), drive his running
// program or start it from inside an agent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamlix::guards {

// The judgement's window on the running system (guards/live_judge.hpp).
struct LiveProbe;

// The refusal for a write into the owner's data folder.
extern const std::string_view folder_refusal;

// The hook modes' entry: the raw hook input; a refusal or none.
std::optional<std::string> live_guard_entry(std::string_view input_text);

// One parsed tool call against the owner's data folder under `home`, looking
// at the running system through `probe` (fresh for the call).
std::optional<std::string> live_guard_hook(const nlohmann::ordered_json& call, const std::filesystem::path& home,
                                           LiveProbe probe);
// The same with a fresh live probe.
std::optional<std::string> live_guard_hook(const nlohmann::ordered_json& call, const std::filesystem::path& home);

// "~", "~/", "${HOME}" and "$HOME" written with the home folder.
std::string expand_home_path(std::string_view path, const std::string& home);

// No trailing slash, Unicode lower case.
std::string path_compare_form(std::string_view path);

// Whether the path is the data folder or lies inside it, also through links
// and for targets that do not exist yet.
bool inside_app_folder(const std::filesystem::path& path, const std::filesystem::path& data_folder);

// The owner's own copy does not start its window (or switch the phone link on)
// from inside an agent's session; `action` is what the caller was asked to do.
std::optional<std::string> refuse_inside_agent(std::string_view action);

}  // namespace tamlix::guards
