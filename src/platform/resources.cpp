#include "platform/resources.hpp"

#include <fmt/format.h>

namespace tamlix::platform {

Result<std::filesystem::path> resource_dir_beside(const std::filesystem::path& program) {
  std::error_code ec;
  auto folder = program.parent_path();
  for (auto candidate : {folder / "resources", folder / ".." / "share" / "tamlix"}) {
    if (std::filesystem::is_directory(candidate, ec)) {
      auto real = std::filesystem::canonical(candidate, ec);
      return ec ? candidate : real;
    }
  }
  return fail(fmt::format("no resources folder beside {}", program.string()));
}

Result<std::filesystem::path> resource_dir() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("the running program cannot be found: {}", ec.message()));
  return resource_dir_beside(program);
}

}  // namespace tamlix::platform
