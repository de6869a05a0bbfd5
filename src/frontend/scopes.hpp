#pragma once
// The path scopes of the pages' file access and asset protocol: allowed and
// denied patterns over the owner's home folder, where a deny always wins, and
// a run-time allow list that grows with the HQ folder the owner chose.
//
// Patterns: "$HOME" is the home folder, "**" any number of folder levels,
// "*" any run of characters within one name. Matching is by whole path
// components and byte for byte.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::frontend {

// Whether `path` (absolute, normalised) matches `pattern` (absolute, with
// "$HOME" already written out).
bool scope_pattern_matches(std::string_view pattern, std::string_view path);

class PathScope {
 public:
  // The patterns with "$HOME" standing for `home`.
  PathScope(const std::filesystem::path& home, std::vector<std::string> allow, std::vector<std::string> deny);

  // Adds a folder and everything below it to the allowed side (run time);
  // the denied patterns keep applying inside it, also outside the home folder.
  void allow_folder(const std::filesystem::path& folder);

  // Whether the path may be reached: no denied pattern matches it and an
  // allowed one does. The path is taken as given (callers resolve links and
  // ".." first); a path with a ".." component is never allowed.
  bool allows(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
  std::vector<std::string> deny_tails_;  // the denials' patterns below "$HOME/"
};

// The scope of the asset protocol: $HOME/Dovrin/** and $HOME/Tamlix/**, with
// repository internals, environment files, secrets folders, key files, the
// owner's credentials and the data folder's (`data`) secrets denied.
PathScope asset_scope(const std::filesystem::path& home, const std::filesystem::path& data = {});

// The scope of the pages' file-system reads: the same folders themselves and
// everything below them, with the same denials.
PathScope file_scope(const std::filesystem::path& home, const std::filesystem::path& data = {});

// The two scopes of this run, made from the home and data folders on first use.
struct PageScopes {
  PathScope assets;
  PathScope files;
};
PageScopes& page_scopes();

// Grants a folder (the HQ the owner chose) to both of the run's scopes.
void allow_folder_in_page_scopes(const std::filesystem::path& folder);

}  // namespace tamlix::frontend
