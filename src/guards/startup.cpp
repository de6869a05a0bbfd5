#include "guards/startup.hpp"

#include <unistd.h>

#include "core/app_log.hpp"

namespace tamlix::guards {

void startup_failed(std::string_view error) {
  core::debug_linef("could not open the app: {}", error);
  core::debug_linef("crash note: {}: {}", "Tamlix could not open",
                    "Something went wrong while Tamlix was starting. Your work is safe. Try opening it again; if this "
                    "keeps happening, restart your computer.");
  // Both lines are written unbuffered; the half-built run is not torn down.
  ::_exit(5);
}

}  // namespace tamlix::guards
