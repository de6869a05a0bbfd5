/*
 * Looks up folders and files under HQ and normalises written paths for comparison. Disk errors
 * don't reach the caller as errors: they turn into false, an empty or shorter list, or no value.
 */
#include "projects/folders.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "projects/catalog.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

// Counts entries read, not folders kept: plain files and skipped names use up the limit too.
constexpr std::size_t kProjectEntries = 400;

}  // namespace

bool path_exists(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

std::vector<fs::path> project_folders(const fs::path& hq) {
  std::vector<fs::path> found;
  auto projects = find_child_folder(hq, "projects");
  if (!projects) return found;
  std::error_code ec;
  fs::directory_iterator it(*projects, ec);
  if (ec) return found;
  std::size_t read = 0;
  for (fs::directory_iterator end; it != end && read < kProjectEntries; it.increment(ec)) {
    if (ec) break;
    ++read;
    if (skipped_dir(core::file_name_text(it->path()))) continue;
    std::error_code se;
    // is_directory follows links, so the separate symlink test is what leaves linked folders out.
    if (it->is_directory(se) && !it->is_symlink(se)) found.push_back(it->path());
  }
  return found;
}

std::optional<fs::path> child_file_nocase(const fs::path& folder, std::string_view name) {
  const std::string wanted = core::lower_text(name);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (core::lower_text(core::file_name_text(it->path())) != wanted) continue;
    std::error_code se;
    if (fs::is_regular_file(fs::symlink_status(it->path(), se))) return it->path();
    // The first name that matches decides. If it is a folder or a link the answer is nothing, even
    // when another spelling follows.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string path_key(std::string_view text) {
  std::string t;
  for (char c : text)
    if (c != '`') t += c;
  std::string k(core::trim_text(t));
  for (char& c : k)
    if (c == '\\') c = '/';
  while (!k.empty() && k.back() == '/') k.pop_back();
  return core::lower_text(k);
}

}  // namespace tamlix::projects
