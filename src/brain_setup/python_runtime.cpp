/*
 * Makes sure a Python with the needed modules exists, installing a private one through uv when the
 * system has none. Launch asks for the support folder and tests the system's interpreters first;
 * only when both fail does the install run. The same import test decides whether the system Python
 * serves, whether an earlier install still works and whether a new one succeeded. Failures end in
 * the debug log and don't reach the caller.
 */
#include "brain_setup/python_runtime.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/brain_path.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "popup_voice/uv_runtime.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;

std::optional<fs::path> python_dir() { return core::python_dir(); }

fs::path python_bin(const fs::path& runtime) { return runtime / "bin" / "python3"; }

bool python_imports_what_we_need(const fs::path& python) {
  std::error_code ec;
  if (!fs::exists(python, ec)) return false;
  core::Command check;
  check.program = python.string();
  // Isolated mode keeps PYTHON* variables and the user's own site-packages out, so the answer is
  // about this interpreter alone.
  check.args = {"-I", "-c", "import ssl, sqlite3, venv"};
  auto run = core::run_command_for(check, "python3", std::chrono::milliseconds(30'000));
  // A run that could not be completed counts as a Python that doesn't serve, just like a failed
  // import.
  return run && run->exit_code == 0;
}

bool python_runtime_works(const fs::path& runtime) { return python_imports_what_we_need(python_bin(runtime)); }

bool system_python_missing() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"})
    if (core::is_regular_file(candidate) && python_imports_what_we_need(candidate)) return false;
  return true;
}

void unmark_externally_managed(const fs::path& runtime) {
  std::error_code ec;
  // The error_code forms don't throw: with no versions folder the loop simply ends.
  for (fs::directory_iterator it(runtime / "versions", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    // Each mark is tried in both the Unix and the Windows layout; removing a file that isn't there
    // is no error.
    fs::remove(it->path() / "lib" / fmt::format("python{}", PYTHON_VERSION) / "EXTERNALLY-MANAGED", gone);
    fs::remove(it->path() / "Lib" / "EXTERNALLY-MANAGED", gone);
  }
}

void install_python_runtime(const fs::path& runtime, const fs::path& data, const fs::path& home) {
  if (python_runtime_works(runtime)) {
    // Repeated for a working runtime too, so marks left by an earlier install are cleared.
    unmark_externally_managed(runtime);
    return;
  }
  // The lambda gives every early return one place to land, so a single log line below covers each
  // failure.
  auto outcome = [&]() -> Result<void> {
    const fs::path uv = TAMLIX_TRY(popup_voice::ensure_uv_runtime(data / "speech", home)).path;
    std::error_code ec;
    fs::create_directories(runtime, ec);
    if (ec) return fail(fmt::format("could not make {}: {}", runtime.string(), ec.message()));
    core::Command install;
    install.program = uv.string();
    install.args = {"python", "install", PYTHON_VERSION, "--default", "--no-progress"};
    // Versions, launchers and cache all go under the runtime folder, and UV_NO_CONFIG keeps the
    // owner's own uv settings from changing the install.
    install.env_set = {{"UV_PYTHON_INSTALL_DIR", (runtime / "versions").string()},
                       {"UV_PYTHON_BIN_DIR", (runtime / "bin").string()},
                       {"UV_PYTHON_INSTALL_BIN", "1"},
                       {"UV_CACHE_DIR", (runtime / "cache").string()},
                       {"UV_PYTHON_DOWNLOADS", "automatic"},
                       {"UV_NO_CONFIG", "1"}};
    auto run = core::run_command_for(install, "uv", std::chrono::milliseconds(1'800'000));
    // Done before the result is looked at, so a failed install leaves no cache behind either.
    fs::remove_all(runtime / "cache", ec);
    if (!run) return fail(fmt::format("could not run uv: {}", run.error().reason));
    if (run->exit_code != 0)
      return fail(fmt::format("uv python install failed: {}", core::trim_text(core::lossy_utf8(run->err))));
    unmark_externally_managed(runtime);
    return {};
  }();
  if (!outcome) core::debug_line(fmt::format("python not installed: {}", outcome.error()));
  else if (python_runtime_works(runtime))
    core::debug_line(fmt::format("python {} installed at {}", PYTHON_VERSION, runtime.string()));
  else
    core::debug_line(fmt::format("python installed but does not run: {}", python_bin(runtime).string()));
}

void python_runtime_at_launch(const fs::path& data, const fs::path& home) {
  auto runtime = python_dir();
  if (!runtime || !system_python_missing()) return;
  install_python_runtime(*runtime, data, home);
}

}  // namespace tamlix::brain_setup
