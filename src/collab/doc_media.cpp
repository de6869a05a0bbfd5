/*
 * Lends upkeep's media reader what it needs of a hub project, as callbacks for the path rule, the
 * shared main and git, and turns its answer into JSON.
 */
#include "collab/doc_media.hpp"

#include <fmt/format.h>

#include "collab/git_runner.hpp"
#include "collab/plan.hpp"
#include "collab/sections.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "upkeep/doc_media.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The callbacks hold `ctx` by reference, so `repo` must not outlive this call.
Result<Json> collab_doc_media(const fs::path& folder, std::string_view path, std::string_view blob) {
  const GitContext ctx{folder, std::nullopt};
  upkeep::DocMediaRepo repo;
  repo.clean_path = [](std::string_view p) { return clean_section_path(p).has_value(); };
  // Without a readable plan there is no main to name, and the reader gets nullopt.
  repo.shared_main = [&]() -> std::optional<std::string> {
    const auto plan = load_plan(ctx);
    if (!plan) return std::nullopt;
    return plan->main;
  };
  repo.git_output = [&](const std::vector<std::string>& args) { return git_output(ctx, args); };
  // Returns the command unstarted, whereas git_output runs it and trims the end of its text.
  repo.git_command = [&](const std::vector<std::string>& args) { return git_command(ctx, std::nullopt, args); };
  const upkeep::DocMedia media = TAMLIX_TRY(upkeep::read_doc_media(path, blob, repo));
  return Json{{"mime", media.mime}, {"b64", media.b64}};
}

}  // namespace tamlix::collab
