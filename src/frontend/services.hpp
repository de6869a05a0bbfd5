#pragma once
// The shell's own services as our pages call them through the command
// bridge: operations named "service|operation", decided by the window
// permissions before they run, and run here within their scopes.
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::frontend {

// Whether a command name names one of the shell's operations rather than one
// of the application's own commands.
bool is_service_operation(std::string_view name);

// Runs one operation that the window permissions granted: the file-system
// reads within the file scope, the opener within its scope, the allow-listed
// programs, and the application and path facts. Any other granted operation
// of the shell's catalogue is answered as not provided by this shell.
Result<core::json::Json> run_service_operation(std::string_view operation, const core::json::Json& args);

}  // namespace tamlix::frontend
