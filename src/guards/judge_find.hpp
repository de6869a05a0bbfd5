#pragma once
// Programs that run a command on what they find or read: find's -exec and
// -delete below its roots, xargs and parallel with the words fed to them.
#include "guards/program_families.hpp"

namespace tamlix::guards {

// xargs runs a command with words it reads: from the command before the
// pipe when the guard can tell what that prints, else unknown words.
Ruling judge_xargs(ProgramCall& call);

// find ... -delete / -exec CMD {} ; : the command runs on what is found below the roots.
Ruling judge_find(ProgramCall& call);

// parallel CMD ::: WORDS: the command with each word, or with what it reads.
Ruling judge_parallel(ProgramCall& call);

}  // namespace tamlix::guards
