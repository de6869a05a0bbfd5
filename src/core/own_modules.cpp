#include "core/own_modules.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "build_info.hpp"

namespace tamlix::core {

Result<void*> load_own_module(std::string_view file, const char* stamp_symbol, std::string_view what) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("could not find this program's own file: {}", ec.message()));
  const std::filesystem::path module = exe.parent_path() / std::string(file);
  // Its libraries stay its own: nothing in it takes the place of a symbol
  // the program already has.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(fmt::format("could not load {}: {}", what, ::dlerror()));
  const auto* stamp = static_cast<const char*>(::dlsym(handle, stamp_symbol));
  if (!stamp || std::string_view(stamp) != TAMLIX_BUILD_STAMP)
    return fail(fmt::format("{} beside this program is from another build ({}; this program is {})", what,
                            stamp ? stamp : "no stamp", TAMLIX_BUILD_STAMP));
  return handle;
}

Result<void*> module_symbol(void* module, const char* symbol, std::string_view what) {
  void* found = ::dlsym(module, symbol);
  if (!found) return fail(fmt::format("{} has no entry: {}", what, ::dlerror()));
  return found;
}

}  // namespace tamlix::core
