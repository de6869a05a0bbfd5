#pragma once
// The look at the project an owner's message names, taken before the brain
// starts: what the ledger holds about it and a bounded sample of its code,
// laid out as a section of the turn's context.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/ledger.hpp"
#include "projects/project_lookup.hpp"

namespace tamlix::turn {

struct ProjectLookup {
  projects::NamedProject project;
  std::vector<context::LedgerPassage> passages;  // empty when the ledger gave none
  projects::CodeLook code;
};

// None when the registry cannot be read, has no rows, or names no project
// the message holds. Writes nothing.
std::optional<ProjectLookup> named_project_lookup(const std::filesystem::path& hq, const std::filesystem::path& home,
                                                  const std::filesystem::path& data_dir, std::string_view message);

// The context section for the brain.
std::string project_lookup_section(const ProjectLookup& lookup);

}  // namespace tamlix::turn
