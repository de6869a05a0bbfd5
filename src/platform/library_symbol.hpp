#pragma once
// A function of a library loaded on first use (libX11, libsecret, ...), so
// the program starts without them; none when the library or name is missing.
#include <dlfcn.h>

namespace tamlix::platform {

template <class F>
F library_symbol(void* lib, const char* name) {
  return lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
}

}  // namespace tamlix::platform
