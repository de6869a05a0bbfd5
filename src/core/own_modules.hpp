#pragma once
// The program's own modules: shared objects beside the program, each holding
// a heavy library (the window layer, the PDF reader, the HTML parser), loaded
// with dlopen only by the run or mode that needs it, so that every other
// start of the program (a guard hook above all) loads none of them.
#include <string_view>

#include "core/result.hpp"

namespace tamlix::core {

// `file` beside this program, loaded (once; later calls get the same handle)
// and checked to be of this very build: its `stamp_symbol` must hold this
// program's build stamp. `what` names it in the sentences ("could not load
// the window layer: ...").
Result<void*> load_own_module(std::string_view file, const char* stamp_symbol, std::string_view what);

// A function or object the module exports, or "{what} has no entry: ...".
Result<void*> module_symbol(void* module, const char* symbol, std::string_view what);

}  // namespace tamlix::core
