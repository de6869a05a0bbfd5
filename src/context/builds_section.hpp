#pragma once
// "Who has which Tamlix build": the people and their builds, the newest
// release of each update channel and whether its feed is live, the newest bug
// report from each kind of field copy, this copy's version and the changes
// installed here that no release has yet, all read off disk at the turn.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamlix::context {

// The people lines of Log/Builds/FIELD.md; none when the file cannot be read.
std::optional<std::vector<std::string>> read_field_lines(const std::filesystem::path& hq);

struct BuildsInputs {
  std::int64_t now = 0;
  std::string app_version;
  // The lines of this build's "## Unreleased" changelog section (after its heading).
  std::string unreleased;
};

std::string builds_context(const std::filesystem::path& hq, const BuildsInputs& in);

}  // namespace tamlix::context
