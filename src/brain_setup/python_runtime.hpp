#pragma once
// The Python the tool kit's scripts and the design-tool bridges run under,
// which must have ssl, sqlite3 and venv. The system's python3 serves when it
// has them; a computer without one gets a private CPython 3.12 installed
// with `uv` into the fixed support folder that every copy shares.
#include <filesystem>
#include <optional>

namespace tamlix::brain_setup {

inline constexpr const char* PYTHON_VERSION = "3.12";

// `python` in the fixed support folder; none without a home folder.
std::optional<std::filesystem::path> python_dir();
std::filesystem::path python_bin(const std::filesystem::path& runtime);
// The interpreter exists and imports ssl, sqlite3 and venv.
bool python_runtime_works(const std::filesystem::path& runtime);
// Whether a python3 at this path imports ssl, sqlite3 and venv.
bool python_imports_what_we_need(const std::filesystem::path& python);
// No system python3 (/usr/bin, /usr/local/bin) that imports them.
bool system_python_missing();
// Removes PEP 668's EXTERNALLY-MANAGED marks so pip may install into it.
void unmark_externally_managed(const std::filesystem::path& runtime);
// The body of the start-up thread; reports only through the debug log.
void install_python_runtime(const std::filesystem::path& runtime, const std::filesystem::path& data,
                            const std::filesystem::path& home);
// What start-up runs on its thread: nothing when the system's Python serves.
void python_runtime_at_launch(const std::filesystem::path& data, const std::filesystem::path& home);

}  // namespace tamlix::brain_setup
