/*
 * Compares paths as lists of their written components, so "/a//b/." equals "/a/b". path_below is
 * the one containment test, and is_within, is_strictly_within and separate_root_path rest on it.
 * Of these functions, is_real_dir is the one that asks the file system.
 */
#include "core/paths.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/files.hpp"
#include "core/sys.hpp"

namespace tamlix::core {
namespace {

// The components of a path as written: "/" first for an absolute path, then
// every non-empty component except ".".
std::vector<std::string_view> components(const std::string& s) {
  // The views point into s, so the string must outlive the list.
  std::vector<std::string_view> out;
  std::string_view rest(s);
  if (rest.starts_with('/')) out.emplace_back(rest.substr(0, 1));
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

bool climbs(const std::vector<std::string_view>& parts) {
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

}  // namespace

std::vector<std::string> path_components(const std::filesystem::path& path) {
  auto parts = components(path.native());
  return {parts.begin(), parts.end()};
}

bool has_parent_step(const std::filesystem::path& path) { return climbs(components(path.native())); }

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& folder) {
  // No components would match as the start of every path.
  if (folder.native().empty()) return std::nullopt;
  auto path_list = components(path.native());
  auto folder_list = components(folder.native());
  if (climbs(path_list) || climbs(folder_list)) return std::nullopt;
  // Whole components are compared, so "/a/bc" is not below "/a/b". The size test comes first
  // because std::equal would otherwise read past the end of the shorter path.
  if (path_list.size() < folder_list.size() ||
      !std::equal(folder_list.begin(), folder_list.end(), path_list.begin())) {
    return std::nullopt;
  }
  // For "/a/b/c/d" below "/a/b" the lists have 5 and 3 parts, and the last two join to "c/d", with
  // no leading slash.
  std::string rest;
  for (std::size_t i = folder_list.size(); i < path_list.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += path_list[i];
  }
  return std::filesystem::path(rest);
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return path_below(path, folder).has_value();
}

bool is_strictly_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto rest = path_below(path, folder);
  return rest && !rest->empty();
}

bool is_real_dir(const std::filesystem::path& path) {
  auto st = sys::stat(path, false);
  return st && S_ISDIR(st->st_mode);
}

std::optional<std::filesystem::path> separate_root_path(const std::filesystem::path& base,
                                                        const std::filesystem::path& candidate) {
  if (!candidate.native().starts_with('/')) return std::nullopt;
  if (path_file_name(candidate).empty()) return std::nullopt;
  if (has_parent_step(candidate)) return std::nullopt;
  // Tested both ways, since either root could hold the other. Equal paths are refused too: their
  // rest is empty but present.
  if (is_within(candidate, base) || is_within(base, candidate)) return std::nullopt;
  return candidate;
}

std::string tilde_home_path(std::string_view path, const std::filesystem::path& home) {
  std::string h = lossy_utf8(home.native());
  if (h.empty() || !path.starts_with(h)) return std::string(path);
  if (path.size() == h.size()) return "~";
  // The prefix must end at a component: with the home "/home/u", "/home/u/x" becomes "~/x" and
  // "/home/u2" stays as it is.
  if (path[h.size()] != '/') return std::string(path);
  std::string shown = "~";
  shown.append(path.substr(h.size()));
  return shown;
}

std::string path_file_name(const std::filesystem::path& path) {
  // A trailing slash makes no difference here: "/a/b/" gives "b", where filename() would give an
  // empty name.
  auto parts = components(path.native());
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
  return lossy_utf8(parts.back());
}

}  // namespace tamlix::core
