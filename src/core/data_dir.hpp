#pragma once
// The data folder of this copy of the program and the few other folders asked
// for by name. Nothing is cached: every call reads the environment (and the
// developer settings file) anew. This is the only place that builds the data
// folder's path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::core {

// This copy's bundle identifier: "com.tamlix.<TAMLIX_INSTANCE>" for a usable
// instance name, else "com.tamlix.app".
std::string instance_name();

// Whether this copy is the demo copy ("com.tamlix.demo").
bool is_demo_instance();

// Whether this copy may start the demo: it is not the demo itself and no
// developer override of the data folder is in force.
bool demo_available();

// bundle_id_for of the name when one is given.
std::optional<std::string> instance_bundle_id(std::optional<std::string_view> name);

// "com.tamlix.<name>" for a usable instance name (trimmed, 1 to 32 bytes of
// a-z, 0-9 and "-", a letter first, not "app", "signin" or "phone").
std::optional<std::string> bundle_id_for(std::string_view name);

// The data folder of the command-line modes: TAMLIX_CONFIG_DIR exactly as set,
// else this copy's folder under the user's data folder, else none (no HOME).
std::optional<std::filesystem::path> config_dir();

// The data folder of the copy with this bundle identifier for the given home
// folder (XDG_DATA_HOME, when absolute, takes the home folder's place).
std::filesystem::path data_folder_in(const std::filesystem::path& home, std::string_view bundle_id);

// The absolute `config_dir` of "glass-material.txt" beside the running program.
std::optional<std::filesystem::path> config_dir_override();
// The same for a given program file (the running one is found in /proc).
std::optional<std::filesystem::path> config_dir_override_beside(const std::filesystem::path& program);

// The window run's data folder: the developer override, else this copy's
// folder; "unknown path" when the home folder is unknown.
Result<std::filesystem::path> app_config_dir();

// The "helpers" folder of the data folder.
Result<std::filesystem::path> helpers_dir();

// The private Python, always in the owner's copy's data folder; none without HOME.
std::optional<std::filesystem::path> python_dir();

// The private Python's cache folder for the owner's copy; nothing for a test copy.
std::vector<std::filesystem::path> python_cache_dirs();

// base/Code/Tamlix, the default folder of the program's own source code.
std::filesystem::path default_source_root(const std::filesystem::path& base);

// HOME, or the empty path when it is not set.
std::filesystem::path home_dir();

// The owner's Downloads folder for this home folder: the one the desktop names
// (xdg-user-dirs, as GLib reads it), else "Downloads" in the home folder. One
// set to the home folder itself is turned off, and so "Downloads" too. GLib
// reads the desktop's folders once, for the home folder it saw first: for any
// other home folder its answer is not taken.
std::filesystem::path downloads_dir(const std::filesystem::path& home);
// The owner's pictures folder, found the same way ("Pictures" otherwise).
std::filesystem::path pictures_dir(const std::filesystem::path& home);

// The folder of this user's single-instance sockets and locks:
// $XDG_RUNTIME_DIR/tamlix when that is absolute, else /tmp/tamlix-<uid>.
std::filesystem::path instance_dir_path();

// This program's own file, whose command-line modes (the hooks, the sandbox)
// its children start: the running executable, unless a test program, which
// is not the program, names the built one with use_program_file.
std::optional<std::filesystem::path> program_file();
void use_program_file(const std::filesystem::path& program);

}  // namespace tamlix::core
