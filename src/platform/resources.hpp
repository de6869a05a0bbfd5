#pragma once
// The folder of the program's own resource files on disk (sounds and the
// like that another program must be able to read).
#include <filesystem>

#include "core/result.hpp"

namespace tamlix::platform {

// "resources" beside the running program (the build tree), else
// "../share/tamlix" beside it (an installed copy).
Result<std::filesystem::path> resource_dir();

// The same for a given program file.
Result<std::filesystem::path> resource_dir_beside(const std::filesystem::path& program);

}  // namespace tamlix::platform
