#pragma once
// What must not travel to the hub and how what travels is carried: the
// ignore and attributes texts of a first share, the Unreal build folders an
// existing .gitignore must name, Git LFS lines for big files, GitHub's size
// limits, and the secret files that are kept out of every add.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab/git_runner.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

std::string gitignore_text(bool unreal);
std::string gitattributes_text();
// The existing .gitignore with the missing Unreal build folders added, or
// nothing when all four are named.
std::optional<std::string> unreal_ignore_additions(std::string_view existing);

struct BigFile {
  std::string path;
  std::uint64_t size = 0;
};
// Regular files (links not followed) strictly bigger than `limit`, in order.
std::vector<BigFile> files_over_size(const std::filesystem::path& project, const std::vector<std::string>& paths,
                                     std::uint64_t limit);
// Writes one "filter=lfs" line per big file into its folder's .gitattributes;
// the attributes files written, in order.
Result<std::vector<std::string>> write_lfs_attributes(const std::filesystem::path& project,
                                                      const std::vector<std::string>& paths);

bool is_github_address(std::string_view hub);
// GitHub's largest file: 2 GiB through Git LFS, 100 MiB in plain git.
std::uint64_t github_limit(bool use_lfs);
std::string big_file_words(const std::vector<BigFile>& files, bool use_lfs, const std::optional<std::string>& lfs_error);

// Moves the Unreal template's Config/TemplateDefs.ini to Saved/ (a first share
// of an Unreal project); true when it moved it.
Result<bool> move_template_defs_aside(const std::filesystem::path& project);
// Puts it back when the share fails later.
void put_template_defs_back(const std::filesystem::path& project);

// Keys, certificates, .env files and ssh private keys among `paths`: they
// stay on this computer whatever the ignore files say.
std::vector<std::string> secret_files(const std::filesystem::path& project, const std::vector<std::string>& paths);
// `add -A` without the secret files among the changed paths; new ones are
// also listed in the folder's own exclude file so they stop counting as
// changes. The secrets kept out, for the answer to name.
Result<std::vector<std::string>> add_all_but_secrets(const GitContext& ctx, const std::vector<std::string>& changed);

}  // namespace tamlix::collab
