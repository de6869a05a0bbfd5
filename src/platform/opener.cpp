#include "platform/opener.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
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
    // What the opener printed (each browser it tried and missed) is for the
    // log; the owner reads one sentence.
    std::string why(core::trim_text(run.stderr));
    core::debug_linef("opener: xdg-open did not open {}: {}", target, why.empty() ? "it said nothing" : why);
    const bool web = target.starts_with("http://") || target.starts_with("https://");
    return fail(web ? fmt::format("Tamlix couldn't open your browser for {}", target)
                    : fmt::format("Tamlix couldn't open {} with its default app", target));
  }
  return {};
}

}  // namespace tamlix::platform
