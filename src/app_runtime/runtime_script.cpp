/*
 * Builds the script that hands a page its manifest and base address ahead of the runtime's text,
 * and the tag that loads it.
 */
#include "app_runtime/runtime_script.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/packer_script.hpp"

namespace tamlix::app_runtime {

std::string build_runtime_script(const core::json::Json& manifest, std::string_view base) {
  core::json::Json boot = core::json::Json::object();
  boot["manifest"] = manifest;
  boot["base"] = std::string(base);
  // Bytes that aren't valid UTF-8 are replaced; a plain dump would throw.
  return fmt::format("window.__TAMLIX_APP__ = {};\n{}", boot.dump(-1, ' ', false, core::json::Json::error_handler_t::replace),
                     packages::app_runtime_text());
}

// `base` must end in "/", since the path follows it directly.
std::string runtime_script_tag(std::string_view base) {
  return fmt::format("<script src=\"{}__tamlix/runtime.js\"></script>", base);
}


}  // namespace tamlix::app_runtime
