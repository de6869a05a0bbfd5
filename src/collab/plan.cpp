/*
 * Reads, compares and changes the shared plan, a JSON file that lives on the hub's main. Readers
 * prefer the hub's copy as last fetched and fall back to the local commit or file. Changes go
 * through one loop that fetches, edits the plan in memory, commits just that file on top of main
 * and pushes, starting over when the push doesn't get in.
 */
#include "collab/plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brain_setup/git_lfs.hpp"
#include "core/files.hpp"
#include "design_docs/design_doc.hpp"

namespace tamlix::collab {
namespace {

// Order counts: the same sections in another order are a different plan, and so get committed.
bool equal_sections(const std::vector<Section>& a, const std::vector<Section>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Section& x, const Section& y) {
    return x.id == y.id && x.name == y.name && x.paths == y.paths && x.area == y.area && x.lead == y.lead;
  });
}

}  // namespace

bool operator==(const Member& a, const Member& b) {
  // The times are compared too, so renewing only "invited" is enough to make the plan count as
  // changed.
  return a.email == b.email && a.name == b.name && a.invited == b.invited && a.joined == b.joined;
}

bool operator==(const Plan& a, const Plan& b) {
  return a.v == b.v && a.project == b.project && a.main == b.main && a.owner == b.owner && a.members == b.members &&
         equal_sections(a.sections, b.sections);
}

Result<Plan> read_collab_plan(std::string_view text) { return core::json::read_text<Plan>(text); }

std::string write_collab_project_json(const Plan& plan) { return core::json::write_pretty(plan); }

// Names the local tracking ref, which is only as fresh as the last fetch or update-ref.
std::string hub_main_ref(std::string_view main) { return fmt::format("refs/remotes/{}/{}", HUB_REMOTE, main); }

// A missing plan and an unreadable one both give nothing here; a caller that must tell them apart
// has to ask git itself, as commit_collab_record does.
std::optional<Plan> read_plan_at(const GitContext& ctx, std::string_view revision) {
  auto shown = design_docs::git_show_file(ctx.folder, revision, PLAN_PATH);
  if (!shown) return std::nullopt;
  auto plan = read_collab_plan(*shown);
  if (!plan) return std::nullopt;
  return std::move(*plan);
}

std::optional<Plan> read_plan_file(const std::filesystem::path& folder) {
  auto text = core::read_text_or_error(core::below(folder) / PLAN_PATH);
  if (!text) return std::nullopt;
  auto plan = read_collab_plan(*text);
  if (!plan) return std::nullopt;
  return std::move(*plan);
}

// The local plan is needed first to learn what main is called; after that the hub's version wins
// whenever it can be read.
std::optional<Plan> load_plan(const GitContext& ctx) {
  std::optional<Plan> plan = read_plan_at(ctx, "HEAD");
  if (!plan) plan = read_plan_file(ctx.folder);
  if (!plan) return std::nullopt;
  if (auto on_hub = read_plan_at(ctx, hub_main_ref(plan->main))) return on_hub;
  return plan;
}

Result<Plan> require_shared(const GitContext& ctx) {
  std::optional<Plan> plan = load_plan(ctx);
  if (!plan) return fail("this project isn't shared yet");
  // Git LFS is set up only for a hub with a git address, and its result is ignored, so a failed
  // install doesn't block the project.
  if (const auto url = git_output(ctx, {"remote", "get-url", std::string(HUB_REMOTE)}); url && is_git_address(*url))
    (void)brain_setup::install_git_lfs();
  return std::move(*plan);
}

Result<Plan> commit_collab_record(const GitContext& ctx, std::string_view main, const std::string& message,
                                  const std::function<Result<void>(Plan&)>& change) {
  const std::string main_ref = hub_main_ref(main);
  for (unsigned attempt = 0; attempt < 12; ++attempt) {
    retry_pause(attempt);
    TAMLIX_TRY(fetch_hub(ctx));
    // The commit is pinned by id, so the plan that is read and the parent of the new commit are
    // the same state of main.
    const auto parent = rev_parse_commit(ctx, main_ref);
    if (!parent) return fail("the hub has no main yet");
    std::optional<Plan> plan = read_plan_at(ctx, *parent);
    // rev-parse finds the file even when its text doesn't parse, which separates a damaged plan
    // from an absent one. Only an absent one may be replaced by the folder's copy below.
    if (!plan && git_output(ctx, {"rev-parse", "--verify", "--quiet", fmt::format("{}:{}", *parent, PLAN_PATH)}))
      // Written over, whatever it holds would be lost for everyone.
      return fail("the hub's plan (.tamlix/collab.json on main) can't be read, so it was left as it is: mend it on "
                  "the hub, then try again");
    if (!plan) plan = read_plan_file(ctx.folder);
    if (!plan) return fail("the hub's main has no .tamlix/collab.json");
    const Plan before = *plan;
    // Runs again in each round on a newly read plan, so the callback must bear being repeated and
    // must not rely on what an earlier run did.
    TAMLIX_TRY(change(*plan));
    // An edit that changes nothing succeeds without a commit or a push.
    if (*plan == before) return std::move(*plan);
    const std::string commit =
        TAMLIX_TRY(commit_one_file(ctx, *parent, PLAN_PATH, write_collab_project_json(*plan) + "\n", message));
    const PushOutcome pushed = TAMLIX_TRY(push_to_hub(ctx, commit, fmt::format("refs/heads/{}", main)));
    // Moving the tracking ref as well lets later reads see the new plan without another fetch. Any
    // other outcome goes round again on the newer main.
    if (pushed == PushOutcome::Pushed) {
      (void)run_git(ctx, {"update-ref", main_ref, commit}, SHORT_GIT_SECS);
      return std::move(*plan);
    }
  }
  return fail("main kept changing under us; try again");
}

}  // namespace tamlix::collab
