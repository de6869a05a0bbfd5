/*
 * Merges the checked-out section branch into the hub's main without touching the working tree
 * until the hub has accepted the result. Each round fetches, checks the changed files against the
 * current claims, builds a merge commit on the main just fetched and pushes it without force; if
 * main moved meanwhile, the next round starts again from the new main. Once a commit has landed,
 * the local refs and files catch up, and the section is either kept or handed back.
 */
#include "collab/merge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "collab/acts.hpp"
#include "collab/claims.hpp"
#include "collab/git_failures.hpp"
#include "collab/hub_sync.hpp"
#include "collab/outside.hpp"
#include "collab/plan.hpp"
#include "collab/team_notes.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Rounds of fetch, rebuild and push before the merge gives up.
constexpr unsigned kAttempts = 12;
constexpr std::size_t kConflictNames = 8;

// The list must not be empty. Only the first file's section and holder are named; with three files
// outside, the rest become "(and 2 more)".
std::string outside_sentence(const std::vector<OutsideFile>& outside) {
  const OutsideFile& first = outside.front();
  const std::string more = outside.size() > 1 ? fmt::format(" (and {} more)", outside.size() - 1) : std::string();
  if (first.holder)
    return fmt::format("{}{} is in {}, which {} has: hand it to you, or leave it out", first.file, more, first.section,
                       *first.holder);
  return fmt::format("{}{} is in {}, which nobody has: take {} too, then merge", first.file, more, first.section,
                     first.section);
}

// The merged tree, or the sentence for a conflict or an old git.
Result<std::string> merged_tree(const GitContext& ctx, const std::string& m, std::string_view main) {
  // merge-tree writes the merged tree into the object store and leaves index and files alone. Its
  // first output line is the tree's id; on a conflict the command fails and the conflicted paths
  // follow that line, which is why the loop below starts at 1.
  const std::vector<std::string> args = {"merge-tree", "--write-tree", "--name-only", "--no-messages", m, "HEAD"};
  const auto run = TAMLIX_TRY(core::run_script_with_timeout(git_command(ctx, std::nullopt, args), "git", SHORT_GIT_SECS));
  const auto lines = core::text_lines(run.stdout);
  if (run.success && !lines.empty()) return std::string(core::trim_text(lines.front()));
  std::vector<std::string> names;
  for (std::size_t i = 1; i < lines.size() && names.size() < kConflictNames; ++i)
    if (!core::trim_text(lines[i]).empty()) names.emplace_back(lines[i]);
  // A failure without any path isn't a conflict: a git that doesn't know --write-tree, for
  // example, prints no names.
  if (names.empty()) return fail("git couldn't merge it (an old git? Tamlix needs git 2.38 or newer)");
  return fail(fmt::format("{} changed in {} since you took it; press Get latest, then merge: {}",
                          file_count_words(names.size()), main, fmt::join(names, ", ")));
}

}  // namespace

Result<Json> collab_merge(const fs::path& data, const fs::path& folder, bool hand_back) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const GitContext ctx{folder, me};
  const Plan in_force = TAMLIX_TRY(require_shared(ctx));
  const std::string branch = current_branch(ctx);
  if (branch.size() < 8 || !branch.starts_with("section/")) return fail("take a section, save your work, then merge it");
  // The merge is built from HEAD, so unsaved edits would be silently left out of it.
  if (!status_paths(ctx).empty()) return fail("save your changes first: only saved work is merged");
  const std::string main_ref = hub_main_ref(in_force.main);
  const std::string my_email = core::ascii_lower(me.email);
  // Every commit offered to the hub so far, kept across rounds so that a later round can recognise
  // one that landed after all.
  std::vector<std::string> made;
  std::string main = in_force.main;
  std::optional<std::string> finished;
  std::string label;
  std::uint64_t files = 0;
  for (unsigned attempt = 0; attempt < kAttempts && !finished; ++attempt) {
    retry_pause(attempt);
    TAMLIX_TRY(fetch_hub(ctx));
    // Plan and claims are read anew each round, because a section may have changed hands since the
    // last one; the plan from the start only stands in when main's can't be read.
    const Plan plan = read_plan_at(ctx, main_ref).value_or(in_force);
    main = plan.main;
    const hub::Claims claims = read_claims(ctx);
    const auto m = rev_parse_commit(ctx, main_ref);
    if (!m) return fail("the hub has no main");
    // This has to come before the count of saves ahead: once an earlier commit is in main, HEAD is
    // too, and the merge would be reported as "nothing to merge" although it succeeded.
    for (const std::string& earlier : made)
      if (run_git(ctx, {"merge-base", "--is-ancestor", earlier, *m}, SHORT_GIT_SECS)) {
        // A push reported as refused had landed after all.
        finished = earlier;
        label = fmt::format("Merge {}", branch);
        files = std::max<std::uint64_t>(1, changed_on_branch(ctx, earlier).size());
        break;
      }
    if (finished) break;
    const auto ahead = core::parse_u32(git_output(ctx, {"rev-list", "--count", main_ref + "..HEAD"}).value_or(""));
    const std::vector<std::string> changed = changed_on_branch(ctx, main_ref);
    if (!ahead || *ahead == 0 || changed.empty())
      return fail(fmt::format("nothing to merge: {} already has all your saves", main));
    const auto outside = outside_sections(plan.sections, claims, my_email, branch, changed);
    if (!outside.empty()) return fail(outside_sentence(outside));
    const std::string tree = TAMLIX_TRY(merged_tree(ctx, *m, main));
    std::vector<std::string> held;
    // Only sections claimed by this person on this very branch give the merge its name. Holding
    // "Levels" and "Sound" here gives "Merge Levels, Sound from ..."; with none held, the branch
    // name is used.
    for (const Section& s : plan.sections)
      if (auto c = claims.sections.find(s.id);
          c != claims.sections.end() && core::ascii_lower(c->second.email) == my_email && c->second.branch == branch)
        held.push_back(s.name);
    const std::string who = me.name.empty() ? me.email : me.name;
    const std::string message = held.empty() ? fmt::format("Merge {} from {}", branch, who)
                                             : fmt::format("Merge {} from {}", fmt::join(held, ", "), who);
    const std::string final_tree = TAMLIX_TRY(apply_notes_at_merge(ctx, *m, tree, changed, message, plan.project));
    // The parents are the fetched main and then HEAD. Descending from main lets the push go
    // through without force, and descending from HEAD lets the local branch fast-forward to it
    // below.
    const std::string c =
        TAMLIX_TRY(run_git(ctx, {"commit-tree", final_tree, "-p", *m, "-p", "HEAD", "-m", message}, SHORT_GIT_SECS));
    made.push_back(c);
    if (TAMLIX_TRY(push_to_hub(ctx, c, fmt::format("refs/heads/{}", main))) == PushOutcome::Pushed) {
      finished = c;
      label = message;
      files = changed.size();
    }
  }
  if (!finished) return fail(fmt::format("{} kept moving while we merged; try again", main));

  (void)run_git(ctx, {"update-ref", main_ref, *finished}, SHORT_GIT_SECS);
  // The first step that changes the person's files. The ref updates around it ignore their
  // results, since the merge is already on the hub.
  TAMLIX_TRY(run_git(ctx, {"merge", "--quiet", "--ff-only", *finished}, LONG_GIT_SECS));
  // A local main is moved only if there is one; the section branch is still checked out, so git
  // allows the forced move.
  if (rev_parse_commit(ctx, fmt::format("refs/heads/{}", main)))
    (void)run_git(ctx, {"branch", "--quiet", "-f", main, *finished}, SHORT_GIT_SECS);
  if (!hand_back) {
    (void)push_branch(ctx, branch);
  } else {
    (void)update_hub_claims(ctx, fmt::format("Tamlix: {} hands back", me.email), [&](hub::Claims& claims) {
      // Both branch and e-mail must match, so sections the person holds on other branches stay
      // theirs.
      std::erase_if(claims.sections, [&](const auto& entry) {
        return entry.second.branch == branch && core::ascii_lower(entry.second.email) == my_email;
      });
      return Result<void>{};
    });
    // Comes after local main was moved, so the switch lands on the merged state rather than on
    // older files.
    TAMLIX_TRY(run_git(ctx, {"checkout", "--quiet", main}, LONG_GIT_SECS));
    (void)push_to_hub(ctx, "", fmt::format("refs/heads/{}", branch));
  }
  return Json{{"merged", label}, {"files", files}, {"state", write_collab_state_json(hub_sync(folder, me, false))}};
}

}  // namespace tamlix::collab
