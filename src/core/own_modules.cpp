/*
 * Loads a shared object from the folder of the running executable and returns the address of one
 * symbol in it. The steps run in order, load, compare stamps, look up the entry, and the first
 * failure ends the call.
 */
#include "core/own_modules.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "build_info.hpp"

namespace tamlix::core {

Result<void*> own_module_entry(const OwnModule& module) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("could not find this program's own file: {}", ec.message()));
  // Its libraries stay its own: nothing in it takes the place of a symbol
  // the program already has.
  void* handle = ::dlopen((exe.parent_path() / module.file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(fmt::format("could not load {}: {}", module.what, ::dlerror()));
  // dlsym gives the symbol's address, read here as the text itself, so the stamp must be a char
  // array, not a pointer.
  const auto* stamp = static_cast<const char*>(::dlsym(handle, module.stamp));
  if (!stamp || std::string_view(stamp) != TAMLIX_BUILD_STAMP)
    return fail(fmt::format("{} beside this program is from another build ({}; this program is {})", module.what,
                            stamp ? stamp : "no stamp", TAMLIX_BUILD_STAMP));
  void* entry = ::dlsym(handle, module.entry);
  if (!entry) return fail(fmt::format("{} has no entry: {}", module.what, ::dlerror()));
  return entry;
}

}  // namespace tamlix::core
