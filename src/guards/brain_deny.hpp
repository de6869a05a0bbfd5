#pragma once
// Every brain's own permission system told about the program's secrets: the
// deny rules and hook that the kit hands to Viviro and Codex (files in the
// data folder's protect/ folder), Antigravity's hook, owner-only modes for
// the secret files, and the start-up task that keeps all of it current.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "guards/secret_guard.hpp"

namespace tamlix::guards {

// A path in Viviro's rule form: "/" before an absolute path ("//home/x").
std::string rule_path(const std::filesystem::path& path);

// Read and Edit rules for every protected item, then a Bash rule per fixed fragment.
std::vector<std::string> protected_deny_rules(const std::filesystem::path& data, const std::filesystem::path& home);

// A text as a JSON string, which is also a TOML basic string ("\"\"" when it cannot be written).
std::string toml_quote(std::string_view text);

// One `"<pattern>" = "none"` line per protected item.
std::vector<std::string> codex_deny_entries(const std::vector<ProtectedItem>& items);

// The hook command line for a shell: the path as it is when it holds only
// plain characters, else in single quotes; then "--secret-hook".
std::string secret_hook_shell_command(const std::filesystem::path& executable);

// The value of Codex's -c option that registers the secret hook.
std::string codex_hook_args(const std::filesystem::path& executable);

// Whether a Codex version text ("codex-cli 0.154.0") is 0.154 or later.
bool version_takes_profiles(std::string_view version_output);

// Whether that Codex reads permission profiles: runs `<command> --version` with PATH set.
bool cli_takes_profiles(const std::filesystem::path& command, std::string_view path_value);

// Writes the file through a temporary sibling with a random name (made
// O_EXCL and O_NOFOLLOW, so nothing placed beside it is followed) and a
// rename, with exactly these mode bits. False on any failure; the old file stays.
bool write_file_via_temp(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The folders the owner allowed for good, as he answered them. They are kept
// in the data folder because HQ's own settings can be written by agents, and
// kit runs must not take a folder an agent granted itself.
std::vector<std::string> owner_folder_grants(const std::filesystem::path& data);
// Adds folders to that record under its lock; the record is unchanged on failure.
Result<void> record_owner_folder_grants(const std::filesystem::path& data, const std::vector<std::string>& folders);
// Takes a folder, and every folder inside it, out of that record.
Result<void> forget_owner_folder_grant(const std::filesystem::path& data, const std::filesystem::path& folder);

// The three texts of the protect folder, as they would be written now.
struct BrainDenyFiles {
  std::string viviro_settings;
  std::string codex_deny;
  std::string codex_hook;
};
BrainDenyFiles brain_deny_files(const std::filesystem::path& data, const std::filesystem::path& home,
                                const std::optional<std::filesystem::path>& executable);

// Writes viviro-settings.json, codex-deny.txt and codex-hook.txt in
// <data>/protect, each only when its text changes.
Result<void> write_brain_deny_config(const std::filesystem::path& data, const std::filesystem::path& home,
                                     const std::optional<std::filesystem::path>& executable);

// Antigravity's hooks file and the guard script beside it.
std::filesystem::path agy_hooks_json_path(const std::filesystem::path& home);
std::filesystem::path agy_guard_script_path(const std::filesystem::path& home);
std::string agy_guard_script_text(const std::filesystem::path& executable);

// The hooks text with the guard entry set, or none when nothing is to change
// or the text is not a JSON object.
std::optional<std::string> write_agy_hooks_entry(std::string_view text);
bool agy_hooks_have_guard(std::string_view text);

// Puts the guard in place for Antigravity; whether it is there afterwards.
bool ensure_agy_guard(const std::filesystem::path& home, const std::filesystem::path& executable);

// Whether Antigravity's guard is in place right now for this program: the
// executable is known, the script reads back exactly its text, and the hooks
// file carries the entry. The permissions view reports this.
bool agy_guard_in_place(const std::filesystem::path& home, const std::optional<std::filesystem::path>& executable);

// Makes the protected files 0600 and folders 0700; how many it changed.
int lock_down_protected_files(const std::filesystem::path& data, const std::filesystem::path& home);

// A program found by name in a PATH value (absolute entries only).
std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view path_value);

// The running program's own file, or none.
std::optional<std::filesystem::path> own_executable();

// What the start-up task recorded for the queue drain's later rewrites.
struct SecretGuardPlaces {
  std::filesystem::path data;
  std::filesystem::path home;
  std::optional<std::filesystem::path> executable;
};
std::optional<SecretGuardPlaces> recorded_secret_guard_places();
// Tests only: forget what was recorded.
void forget_secret_guard_places();

// The start-up task, run once on its own thread at launch: records the
// places, writes the deny configuration, removes leftover request-header
// files and puts Antigravity's guard in place. Gives the count of removed files.
int secret_guard_startup(const std::filesystem::path& data, const std::filesystem::path& home);

// Before the kit's queue drain: the deny configuration written again with
// the recorded places; nothing while none are recorded. Errors are logged.
void refresh_brain_deny_config();

// The folder ending in ".app" that holds the running program, if any.
std::optional<std::filesystem::path> running_app_bundle();

}  // namespace tamlix::guards
