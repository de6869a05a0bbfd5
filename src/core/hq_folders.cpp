/*
 * Finds the folders a command works in from the environment, the user database and the saved
 * settings. Each call looks them up again and keeps nothing between calls. The first lookup that
 * fails ends the call with an error.
 */
#include "core/hq_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace tamlix::core {

Result<std::filesystem::path> owner_home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it names no limit, so the buffer then falls back to 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so `found` decides. The entry's strings
  // lie in `buf`, hence the copy into a path.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return fail("unknown path");
}

Result<std::string> hq_root_for(const std::optional<std::string>& hq_root) {
  // A usable argument returns before the home folder or settings are looked up.
  if (hq_root && !trim_text(*hq_root).empty()) {
    // ".." is never resolved by the path checks, so it could climb out of HQ.
    if (has_parent_step(*hq_root)) return fail(fmt::format("{} is not a usable HQ folder: it has a \"..\" part", *hq_root));
    return *hq_root;
  }
  auto home = TAMLIX_TRY(owner_home_dir());
  auto data = TAMLIX_TRY(app_config_dir());
  return load_settings(data, home).hq_root;
}

Result<HqFolders> resolve_hq_root() {
  auto data = TAMLIX_TRY(app_config_dir());
  auto home = TAMLIX_TRY(owner_home_dir());
  return HqFolders{load_settings(data, home).hq_root, home, data};
}

Result<HqFolders> app_settings() { return resolve_hq_root(); }

Result<DataAndHome> command_home_dir() {
  auto data = TAMLIX_TRY(app_config_dir());
  auto home = owner_home_dir();
  if (!home) return fail("unknown path");
  return DataAndHome{data, *home};
}

Result<DataAndHome> data_and_home_dirs() { return command_home_dir(); }

}  // namespace tamlix::core
