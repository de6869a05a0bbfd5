/*
 * Decides whether a page may reach a path by matching it against denied and allowed patterns, most
 * of them written over the home folder. Both scopes start from one deny list and differ in what
 * they allow; a folder chosen at run time is later added to both. Matching splits pattern and path
 * into components and uses two recursive matchers, one for components and one for the characters
 * of a name. The lists may grow while another thread asks, so each scope guards its own with a
 * lock.
 */
#include "frontend/scopes.hpp"

#include <algorithm>

#include "core/data_dir.hpp"
#include "core/paths.hpp"

namespace tamlix::frontend {
namespace {

// The denials both scopes share.
// Beside repository internals, environment files and key files, the owner's
// private keys and credentials stay out wherever a granted folder lies (an HQ
// chosen as the home folder itself must not open ~/.ssh).
const std::vector<std::string> kDenied = {
    "$HOME/**/.git/**",    "$HOME/**/.env",        "$HOME/**/.env.*",        "$HOME/**/secrets/**",
    "$HOME/**/*.p8",       "$HOME/**/*.p12",       "$HOME/**/*.pfx",         "$HOME/**/*.pem",
    "$HOME/**/*.key",      "$HOME/**/*.jks",       "$HOME/**/*.keystore",    "$HOME/**/.ssh/**",
    "$HOME/**/.gnupg/**",  "$HOME/**/.netrc",      "$HOME/**/.pgpass",       "$HOME/**/.aws/**",
    "$HOME/**/.azure/**",  "$HOME/**/.kube/**",    "$HOME/**/.docker/**",    "$HOME/**/.config/gcloud/**",
    "$HOME/**/id_rsa*",    "$HOME/**/id_ed25519*", "$HOME/**/id_ecdsa*",     "$HOME/**/id_dsa*",
    "$HOME/**/.git-credentials"};

// The data folder's own secrets: brain keys, the phone link's pairing, any
// token file, and the web views' stored sessions.
std::vector<std::string> data_folder_denials(const std::filesystem::path& data) {
  // Without this return an empty folder would yield patterns such as "/brain-keys.json", rooted at
  // the top of the file system.
  if (data.empty()) return {};
  std::string d = data.lexically_normal().string();
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return {d + "/brain-keys.json", d + "/phone.json", d + "/**/*token*", d + "/**/*secret*", d + "/webkit/**"};
}

std::vector<std::string> denials_with(const std::filesystem::path& data) {
  std::vector<std::string> out = kDenied;
  for (auto& d : data_folder_denials(data)) out.push_back(std::move(d));
  return out;
}

// "*" is any run of characters within one name.
bool name_matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    // The shortest run is tried first, the empty one included: "*.pem" on "a.pem" fails with
    // nothing skipped and matches once "a" is skipped.
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (name_matches(pattern.substr(1), name.substr(skip))) return true;
    return false;
  }
  return !name.empty() && pattern.front() == name.front() && name_matches(pattern.substr(1), name.substr(1));
}

// "**" is any number of whole components, none included.
bool parts_match(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& path,
                 std::size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (std::size_t k = i; k <= path.size(); ++k)
      if (parts_match(pattern, p + 1, path, k)) return true;
    return false;
  }
  return i < path.size() && name_matches(pattern[p], path[i]) && parts_match(pattern, p + 1, path, i + 1);
}

std::string with_home(std::string_view pattern, const std::string& home) {
  std::string out(pattern);
  if (out.starts_with("$HOME")) out.replace(0, 5, home);
  return out;
}

}  // namespace

bool scope_pattern_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
  return parts_match(core::path_components(std::string(pattern)), 0, core::path_components(std::string(path)), 0);
}

PathScope::PathScope(const std::filesystem::path& home, std::vector<std::string> allow,
                     std::vector<std::string> deny) {
  std::string h = home.string();
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  for (const auto& a : allow) allow_.push_back(with_home(a, h));
  for (const auto& d : deny) {
    deny_.push_back(with_home(d, h));
    if (d.starts_with("$HOME/")) deny_tails_.push_back(d.substr(6));
  }
}

void PathScope::allow_folder(const std::filesystem::path& folder) {
  std::string f = folder.string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  std::lock_guard lock(mutex_);
  if (std::find(allow_.begin(), allow_.end(), f) != allow_.end()) return;
  allow_.push_back(f);
  allow_.push_back(f + "/**");
  // Wherever the folder lies, what the home folder's denials keep out stays out of it.
  for (const auto& tail : deny_tails_) deny_.push_back(f + "/" + tail);
}

bool PathScope::allows(const std::filesystem::path& path) const {
  if (core::has_parent_step(path)) return false;
  const std::string text = path.string();
  std::lock_guard lock(mutex_);
  for (const auto& d : deny_)
    if (scope_pattern_matches(d, text)) return false;
  return std::any_of(allow_.begin(), allow_.end(), [&](const std::string& a) { return scope_pattern_matches(a, text); });
}

PathScope asset_scope(const std::filesystem::path& home, const std::filesystem::path& data) {
  return PathScope(home, {"$HOME/Dovrin/**", "$HOME/Tamlix/**"}, denials_with(data));
}

PathScope file_scope(const std::filesystem::path& home, const std::filesystem::path& data) {
  return PathScope(home, {"$HOME/Dovrin", "$HOME/Dovrin/**", "$HOME/Tamlix", "$HOME/Tamlix/**"}, denials_with(data));
}

PageScopes& page_scopes() {
  // The mutex makes a PathScope impossible to copy or move, so both are built in place inside the
  // new object. It is not deleted, so the reference stays good until the process ends.
  static PageScopes* scopes = [] {
    std::filesystem::path home = core::home_dir();
    auto data = core::app_config_dir();
    std::filesystem::path data_dir = data ? *data : std::filesystem::path();
    return new PageScopes{asset_scope(home, data_dir), file_scope(home, data_dir)};
  }();
  return *scopes;
}

void allow_folder_in_page_scopes(const std::filesystem::path& folder) {
  page_scopes().assets.allow_folder(folder);
  page_scopes().files.allow_folder(folder);
}

}  // namespace tamlix::frontend
