#include "design_docs/design_doc.hpp"

#include <fmt/format.h>

#include "core/git.hpp"
#include "core/text.hpp"

namespace tamlix::design_docs {

std::optional<std::string> git_show_file(const std::filesystem::path& folder, std::string_view revision,
                                         std::string_view path) {
  auto run = core::run_script_with_timeout(
      core::untrusted_git_command(folder, {"show", "--no-textconv", fmt::format("{}:{}", revision, path)}), "git", 60);
  if (!run || !run->success) return std::nullopt;
  const std::string_view text = core::trim_text_end(run->stdout);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace tamlix::design_docs
