#pragma once
// The oldest version of a brain's own program this build works with, and the
// owner's one sentence when the installed one is older.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_log.hpp"

namespace tamlix::brains {

struct SupportedVersion {
  std::string_view oldest;     // "0.154.0"
  std::string_view program;    // how the owner knows the program: "Codex"
  std::string_view update;     // the command that updates it
  std::string_view otherwise;  // what an older one does
  bool takes_turns = true;     // an older one still answers her turns
};

// The version a program's `--version` output names: its first word that
// begins with a digit, read as major.minor.patch (a missing patch is 0, and
// what follows a piece's digits, such as "-preview.1", is left out).
std::optional<core::VersionTriple> cli_version_in(std::string_view version_output);

// The sentence when the output names a version older than `supported.oldest`;
// none when it is as new or names no version (nothing is claimed then).
std::optional<std::string> older_cli_sentence(const SupportedVersion& supported, std::string_view version_output);

}  // namespace tamlix::brains
