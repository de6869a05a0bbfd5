/*
 * Changes the sections of a shared plan: adds one, removes one or sets its lead. Each edit first
 * takes the person and the plan in force, but uses that plan only for the name of its main branch.
 * The rules that depend on the plan's contents run inside the callback given to
 * commit_collab_record, because it can be run again on a newer plan when someone else moved main.
 * A callback that fails stops the edit with its sentence; otherwise the reply is the state after
 * the commit.
 */
#include "collab/section_edits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "collab/acts.hpp"
#include "collab/claims.hpp"
#include "collab/plan.hpp"
#include "collab/sections.hpp"
#include "core/text.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxNameChars = 60;

// The person and the plan in force, as every edit starts.
Result<std::pair<GitContext, Plan>> start(const fs::path& data, const fs::path& folder) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const GitContext ctx{folder, me};
  Plan plan = TAMLIX_TRY(require_shared(ctx));
  return std::pair{ctx, std::move(plan)};
}

}  // namespace

Result<Json> collab_add_section(const fs::path& data, const fs::path& folder, std::string_view name, std::string_view path) {
  const auto [ctx, plan] = TAMLIX_TRY(start(data, folder));
  const std::string trimmed(core::trim_text(name));
  const std::string id = core::lower_alnum_slug(trimmed);
  // The limit counts characters, not bytes, so accented letters use up no more of it than plain
  // ones. A name that leaves no id is refused as well.
  if (id.empty() || core::char_count(trimmed) > kMaxNameChars) return fail("give the section a short name");
  const auto clean = clean_section_path(path);
  if (!clean) return fail("give a folder inside the project, like Content/Maps/Forest");
  TAMLIX_TRY(commit_collab_record(ctx, plan.main, fmt::format("Tamlix: section {}", trimmed), [&](Plan& p) -> Result<void> {
    if (std::any_of(p.sections.begin(), p.sections.end(), [&](const Section& s) { return s.id == id; }))
      return fail(fmt::format("there is a section called {} already", trimmed));
    // Compared and stored with their Unreal twins: Content/Maps/Forest also takes
    // Content/__ExternalActors__/Maps/Forest and the same under __ExternalObjects__.
    const std::vector<std::string> paths = engine_external_paths(*clean);
    if (auto overlap = overlapping_section(p.sections, paths)) return fail(fmt::format("{} overlaps {}", *clean, *overlap));
    if (p.sections.size() >= MAX_SECTIONS) return fail(fmt::format("{} sections at most", MAX_SECTIONS));
    p.sections.push_back({id, trimmed, paths, area_of_path(*clean), ""});
    return {};
  }));
  return state_reply(folder, ctx.identity);
}

Result<Json> collab_remove_section(const fs::path& data, const fs::path& folder, const std::string& section) {
  const auto [ctx, plan] = TAMLIX_TRY(start(data, folder));
  // Fetched before the claims are read, and a failed fetch ends the removal, so a section is never
  // judged free without having reached the hub.
  TAMLIX_TRY(fetch_hub(ctx));
  const hub::Claims claims = read_claims(ctx);
  if (auto it = claims.sections.find(section); it != claims.sections.end())
    return fail(fmt::format("{} has it; it can be removed once it's handed back",
                            it->second.name.empty() ? it->second.email : it->second.name));
  TAMLIX_TRY(commit_collab_record(ctx, plan.main, fmt::format("Tamlix: section {} removed", section), [&](Plan& p) -> Result<void> {
    if (std::erase_if(p.sections, [&](const Section& s) { return s.id == section; }) == 0) return fail("no such section");
    return {};
  }));
  return state_reply(folder, ctx.identity);
}

Result<Json> collab_set_lead(const fs::path& data, const fs::path& folder, const std::string& section, std::string_view email) {
  const auto [ctx, plan] = TAMLIX_TRY(start(data, folder));
  const std::string lead = core::ascii_lower(core::trim_text(email));
  TAMLIX_TRY(commit_collab_record(
      ctx, plan.main, fmt::format("Tamlix: {} led by {}", section, lead.empty() ? "nobody" : lead), [&](Plan& p) -> Result<void> {
        // Both sides are lower-cased, so the case of an invitation doesn't matter. An empty lead
        // skips the membership check below and clears the section's lead.
        const bool on_plan = core::ascii_lower(p.owner.email) == lead ||
                             std::any_of(p.members.begin(), p.members.end(),
                                         [&](const Member& m) { return core::ascii_lower(m.email) == lead; });
        if (!lead.empty() && !on_plan) return fail(fmt::format("{} isn't on this project: invite them first", lead));
        const auto it = std::find_if(p.sections.begin(), p.sections.end(), [&](const Section& s) { return s.id == section; });
        if (it == p.sections.end()) return fail("no such section");
        it->lead = lead;
        return {};
      }));
  return state_reply(folder, ctx.identity);
}

}  // namespace tamlix::collab
