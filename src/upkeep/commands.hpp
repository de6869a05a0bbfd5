#pragma once
// The page commands of usage, limits and upkeep.
#include "core/command_table.hpp"
#include "upkeep/disk_care.hpp"

namespace tamlix::upkeep {

// What the composer shows for a file he attached, and the line her message carries.
struct AttachedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string kind;
  std::string line;
};
TAMLIX_RECORD(AttachedFile, (name, req), (size, req), (kind, req), (line, req));

// The call's raw bytes kept in the uploads folder; its name (percent-encoded)
// and type come in the x-file-name and x-file-type headers.
Result<AttachedFile> attach_file(const core::Call& call);

// The storage report measures the folders of HQ's registered projects, which
// an area above this one reads from the registry.
void register_upkeep_commands(core::CommandTable& table, ProjectFolders project_folders);

}  // namespace tamlix::upkeep
