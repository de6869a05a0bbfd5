#pragma once
// The program's own modules: shared objects beside the program, each holding
// a heavy library (the window layer, the PDF reader, the HTML parser), loaded
// with dlopen only by the run or mode that needs it, so that every other
// start of the program (a guard hook above all) loads none of them.
#include "core/result.hpp"

namespace tamlix::core {

struct OwnModule {
  const char* file;   // its file beside the program
  const char* stamp;  // the symbol that holds its build stamp
  const char* entry;  // its one entry point
  const char* what;   // its name in the sentences ("the window layer")
};

// The module's entry point, the module loaded (a second load gets the same
// handle) and checked to be of this very build first: "could not load {what}:
// ...", "{what} beside this program is from another build (...)" or "{what}
// has no entry: ...".
Result<void*> own_module_entry(const OwnModule& module);

}  // namespace tamlix::core
