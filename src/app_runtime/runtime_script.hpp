#pragma once
// The runtime an app's page gets before its own first script: the boot
// record and window.tamlix.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::app_runtime {

// "window.__TAMLIX_APP__ = {manifest, base};" then the runtime.
std::string build_runtime_script(const core::json::Json& manifest, std::string_view base);
// <script src="<base>__tamlix/runtime.js"></script>
std::string runtime_script_tag(std::string_view base);

}  // namespace tamlix::app_runtime
