/*
 * Reads the claims table from git objects and changes it in a loop of fetch, edit, commit and
 * push. The edit is made on the table of the commit just fetched, and the new commit has that one
 * as its parent, so a hub that has moved on refuses the push and the loop starts over.
 */
#include "collab/claims.hpp"

#include <fmt/format.h>

#include "design_docs/design_doc.hpp"

namespace tamlix::collab {

hub::Claims read_claims(const GitContext& ctx) {
  auto text = design_docs::git_show_file(ctx.folder, HUB_CLAIMS_REF, CLAIMS_FILE);
  if (!text) return {};
  auto claims = hub::read_claims(*text);
  if (!claims) return {};
  return std::move(*claims);
}

std::string write_claims_json(const hub::Claims& claims) { return core::json::write_pretty(claims); }

// `change` can run up to 12 times, each time on a freshly read table, so it must not leave effects
// elsewhere. A failure from it ends the loop before anything is pushed.
Result<hub::Claims> update_hub_claims(const GitContext& ctx, const std::string& message,
                                      const std::function<Result<void>(hub::Claims&)>& change) {
  for (unsigned attempt = 0; attempt < 12; ++attempt) {
    retry_pause(attempt);
    fetch_hub_claims(ctx);
    const auto parent = rev_parse_commit(ctx, HUB_CLAIMS_REF);
    hub::Claims claims;
    if (parent) {
      const auto text = design_docs::git_show_file(ctx.folder, *parent, CLAIMS_FILE);
      auto read = text ? hub::read_claims(*text) : Result<hub::Claims>(hub::Claims{});
      // Tells a commit without the file, which starts an empty table, from a file that exists but
      // can't be shown.
      const bool present =
          text || git_output(ctx, {"rev-parse", "--verify", "--quiet", fmt::format("{}:{}", *parent, CLAIMS_FILE)});
      // Written over, everyone's holds would be lost.
      if (present && (!text || !read))
        return fail("the hub's claims (who holds which section) can't be read, so they were left as they are: mend "
                    "them on the hub, then try again");
      claims = std::move(*read);
    }
    TAMLIX_TRY(change(claims));
    const std::string commit = TAMLIX_TRY(commit_one_file(ctx, parent, CLAIMS_FILE, write_claims_json(claims), message));
    const PushOutcome pushed = TAMLIX_TRY(push_to_hub(ctx, commit, CLAIMS_REF));
    if (pushed == PushOutcome::Pushed) {
      // Moves the local copy too, so read_claims sees the change without another fetch.
      TAMLIX_TRY(run_git(ctx, {"update-ref", std::string(HUB_CLAIMS_REF), commit}, SHORT_GIT_SECS));
      return claims;
    }
  }
  return fail("the hub kept changing under us; try again");
}

}  // namespace tamlix::collab
