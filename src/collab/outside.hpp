#pragma once
// A person changes only the files of the sections they hold on the branch
// they work on. These two rules say which files a branch changed and which of
// a list lie outside the person's sections; the state warns with them, the
// merge refuses with them and Leave out puts such files back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab/git_runner.hpp"
#include "collab/hub_records.hpp"

namespace tamlix::collab {

struct OutsideFile {
  std::string file;
  std::string section;              // the name of the section holding the file
  std::optional<std::string> holder;  // its holder's name, else e-mail; none when free
};

// The paths HEAD changed since it left `reference`, deleted ones included, in
// git's order; empty when there is no merge base.
std::vector<std::string> changed_on_branch(const GitContext& ctx, std::string_view reference);

// The paths, in their order, that lie in a section the person does not hold
// on `branch`. A path in no section is common ground and never outside.
std::vector<OutsideFile> outside_sections(const std::vector<Section>& sections, const hub::Claims& claims,
                                          std::string_view email, std::string_view branch,
                                          const std::vector<std::string>& paths);

// Splits NUL-separated git output, dropping empty pieces.
std::vector<std::string> split_nul(std::string_view text);

}  // namespace tamlix::collab
