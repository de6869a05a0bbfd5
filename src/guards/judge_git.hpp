#pragma once
// git: the folders it clones into or makes a repository in, the settings and
// options whose value it runs as a command, and the hooks of the repository
// it works in, judged as the scripts they are.
#include "guards/program_families.hpp"

namespace tamlix::guards {

// The words after `git`.
Refusal judge_git(ProgramCall& call);

}  // namespace tamlix::guards
