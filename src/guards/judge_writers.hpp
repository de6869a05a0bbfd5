#pragma once
// Programs that write the paths their arguments name (or the folder they
// work in): the shape a family's row gives, and the rules of the families
// whose writes the row alone cannot say. Each takes the program's call and
// answers the refusal of what it writes.
#include "guards/program_families.hpp"

namespace tamlix::guards {

// The writes a row's columns give: its outputs, its targets among the
// operands (with the holder check), or the folder it fills or works in.
Refusal shaped_writes(ProgramCall& call);

// chmod, chown, chgrp: the mode or owner first, then the files changed.
Refusal mode_writes(ProgramCall& call);
// mv and its kin: the sources go (a holder of a kept folder is refused), the
// destination is written.
Refusal move_writes(ProgramCall& call);
// cp and its kin: what lands in the destination; scp and rsync also to
// another computer.
Refusal copy_writes(ProgramCall& call);
Refusal remote_copy_writes(ProgramCall& call);
// dd of=FILE.
Refusal dd_writes(ProgramCall& call);
// sed: its script's e and w commands, and the files -i edits.
Refusal sed_writes(ProgramCall& call);
// perl -i and ruby -i edit the files they are given.
Refusal in_place_code_writes(ProgramCall& call);
// gawk -i inplace edits the files it reads.
Refusal awk_in_place_writes(ProgramCall& call);
// defaults write|delete|import|rename DOMAIN.
Refusal defaults_writes(ProgramCall& call);
// 7z, 7za, rar: x and e unpack, any other command writes the archive named.
Refusal archive_command_writes(ProgramCall& call);
// cpio -i unpacks, cpio -p copies into a folder.
Refusal cpio_writes(ProgramCall& call);
// ed, vi and their kin: the files they edit, and what their commands write or run.
Refusal editor_writes(ProgramCall& call);
// exiftool: tags given a value (and the options of its row's `when`) rewrite the files named.
Refusal tag_writes(ProgramCall& call);
// wget: the one file named for what it fetches, or the folder it fetches into.
Refusal wget_writes(ProgramCall& call);
// mktemp: the file it makes, and the folder it makes one in.
Refusal mktemp_writes(ProgramCall& call);
// make, cmake, ninja and their kin: the folder they build in.
Refusal build_writes(ProgramCall& call);
// tar: the archive it creates, the folder it unpacks into.
Refusal judge_tar(ProgramCall& call);

// The files a patch fed to apply_patch adds, updates, deletes or moves: its
// own argument, its standard input, or what the command before it feeds it.
Ruling judge_apply_patch(ProgramCall& call);

}  // namespace tamlix::guards
