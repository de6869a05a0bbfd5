#include "platform/opener.hpp"

#include <fmt/format.h>

#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::platform {

Result<void> open_with_default_app(const std::string& target) {
  // xdg-open takes no "--": a target that looks like an option is made a relative path.
  std::string argument = target.starts_with("-") ? "./" + target : target;
  core::Command open;
  open.program = "xdg-open";
  open.args = {argument};
  const core::ScriptOutput run = TAMLIX_TRY(core::run_script_with_timeout(open, "xdg-open", 30));
  if (!run.success) {
    std::string why(core::trim_text(run.stderr));
    return fail(why.empty() ? fmt::format("xdg-open could not open {}", target)
                            : fmt::format("xdg-open could not open {}: {}", target, why));
  }
  return {};
}

}  // namespace tamlix::platform
