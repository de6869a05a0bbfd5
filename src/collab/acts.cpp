/*
 * Carries out what a person can do with a section of a shared project: take it, save in it, hand
 * it back, get main's latest and leave out stray changes. Each act first settles who is asking and
 * reads the shared plan, then runs git in the project folder, and ends by answering with the
 * freshly synced state. Who holds what lives in the hub's claims, changed through callbacks that
 * may refuse. A private ref per branch remembers the commit this folder last sent, and saving
 * relies on it when the hub refuses a push.
 */
#include "collab/acts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "collab/claims.hpp"
#include "collab/git_failures.hpp"
#include "collab/hub_sync.hpp"
#include "collab/ignore_files.hpp"
#include "collab/outside.hpp"
#include "collab/plan.hpp"
#include "collab/sections.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kMessageChars = 500;

// Emails identify people here, and ASCII case is ignored so that two spellings of one address
// count as the same holder.
bool same_person(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

std::string holder_words(const hub::Claim& c) { return c.name.empty() ? c.email : c.name; }

// Names a local ref that holds the tip this folder last sent for a branch. It lies outside
// refs/heads, so git doesn't treat it as a branch.
std::string pushed_ref(std::string_view branch) { return fmt::format("refs/tamlix/pushed/{}", branch); }

}  // namespace

Json state_reply(const fs::path& folder, const std::optional<Me>& me, const std::vector<std::string>& kept_out) {
  Json state = write_collab_state_json(hub_sync(folder, me, false));
  if (!kept_out.empty()) state["kept_out"] = kept_out;
  return state;
}

// Whole units, rounded down: 90 seconds is "1 min ago", 5399 is "89 min ago", 5400 is "1 h ago",
// and days start at 36 hours. A `since` ahead of this computer's clock gives a negative age and
// reads "just now".
std::string claim_age(std::int64_t now, std::int64_t since) {
  const std::int64_t age = now - since;
  if (age < 90) return "just now";
  if (age < 5400) return fmt::format("{} min ago", age / 60);
  if (age < 129600) return fmt::format("{} h ago", age / 3600);
  return fmt::format("{} days ago", age / 86400);
}

std::string short_name(std::string_view email) {
  // Without an "@", find returns npos and the whole text is used.
  std::string slug = core::lower_alnum_slug(email.substr(0, email.find('@')));
  // The cut can end on a "-", so the dashes are stripped after it, not before.
  if (slug.size() > 20) slug.resize(20);
  while (slug.ends_with('-')) slug.pop_back();
  return slug.empty() ? "me" : slug;
}

// A refusal by the hub is a successful Result holding PushOutcome::Refused, so a caller that cares
// must look at the value as well as the error. The pushed ref moves only after a real push;
// otherwise it would claim the hub has a commit it never got.
Result<PushOutcome> push_branch(const GitContext& ctx, const std::string& branch) {
  const PushOutcome outcome = TAMLIX_TRY(push_to_hub(ctx, branch, fmt::format("refs/heads/{}", branch)));
  if (outcome == PushOutcome::Pushed)
    if (auto tip = rev_parse_commit(ctx, fmt::format("refs/heads/{}", branch)))
      (void)run_git(ctx, {"update-ref", pushed_ref(branch), *tip}, SHORT_GIT_SECS);
  return outcome;
}

Result<Json> collab_take(const fs::path& data, const fs::path& folder, const std::string& section_id) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const std::int64_t now = core::unix_now_secs();
  const GitContext ctx{folder, me};
  const Plan plan = TAMLIX_TRY(require_shared(ctx));
  const auto section = std::find_if(plan.sections.begin(), plan.sections.end(),
                                    [&](const Section& s) { return s.id == section_id; });
  if (section == plan.sections.end()) return fail("no such section");
  // Brings the hub's main up to date before a new branch is started from it.
  TAMLIX_TRY(fetch_hub(ctx));
  const std::string current = current_branch(ctx);
  // Someone already on a section branch stays there, so one branch can serve several claims;
  // collab_hand_back allows for that before it leaves the branch.
  const bool keep = current.size() >= 8 && current.starts_with("section/");
  // With section id "intro" and short name "ann" this gives "section/intro-ann".
  const std::string branch = keep ? current : fmt::format("section/{}-{}", section->id, short_name(me.email));
  if (!safe_ref_name(branch)) return fail("that branch name can't be used");
  // The claim is made before the branch is checked out, so a section held by someone else stops
  // the act with the folder untouched.
  TAMLIX_TRY(update_hub_claims(ctx, fmt::format("Tamlix: {} takes {}", me.email, section->name),
                               [&](hub::Claims& claims) -> Result<void> {
                                 // The holder is tested inside the callback, on the very claims
                                 // about to be changed. Taking a section you already hold passes
                                 // and renews its branch and time.
                                 if (auto it = claims.sections.find(section->id);
                                     it != claims.sections.end() && !same_person(it->second.email, me.email))
                                   return fail(fmt::format("{} has {} (since {}); ask them to hand it back",
                                                           holder_words(it->second), section->name,
                                                           claim_age(now, it->second.since)));
                                 claims.sections[section->id] = hub::Claim{me.email, me.name, branch, now};
                                 return {};
                               }));
  if (!keep) {
    // An existing local branch is reopened with its commits. A new one starts at the hub's main,
    // and --no-track keeps main from becoming its upstream.
    const std::vector<std::string> args =
        rev_parse_commit(ctx, fmt::format("refs/heads/{}", branch))
            ? std::vector<std::string>{"checkout", "--quiet", branch}
            : std::vector<std::string>{"checkout", "--quiet", "--no-track", "-b", branch, hub_main_ref(plan.main)};
    // Git refuses a checkout that would overwrite unsaved changes. The claim is then erased so the
    // section isn't held without a branch, and the checkout's own error is reported whether or not
    // that worked.
    if (auto checked = run_git(ctx, args, LONG_GIT_SECS); !checked) {
      (void)update_hub_claims(ctx, "Tamlix: claim undone", [&](hub::Claims& claims) {
        claims.sections.erase(section->id);
        return Result<void>{};
      });
      return fail(fmt::format("{} (save or undo your changes on {} first)", checked.error(), current));
    }
  }
  return state_reply(folder, me);
}

// Checks sizes, stages, commits, then pushes. Failures before the commit say "nothing was saved";
// those after it say "saved here", because the commit stays in the folder even when the hub can't
// be reached.
Result<Json> save_in_section(const fs::path& folder, const fs::path& data, std::string_view message) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const GitContext ctx{folder, me};
  const Plan plan = TAMLIX_TRY(require_shared(ctx));
  const std::string branch = current_branch(ctx);
  if (!branch.starts_with("section/")) return fail(fmt::format("you're on {}: take a section to work in first", plan.main));
  const std::vector<std::string> changed = status_paths(ctx);
  if (changed.empty()) return fail("nothing changed since your last save");
  const std::string hub = git_output(ctx, {"remote", "get-url", std::string(HUB_REMOTE)}).value_or("");
  const LfsFacts lfs = lfs_facts(hub);
  const bool use_lfs = lfs.use_lfs;
  const std::optional<std::string>& lfs_error = lfs.lfs_error;
  // The attributes must be written before staging, since git add consults them to decide which
  // files go through LFS.
  if (use_lfs) {
    ensure_git_lfs_local(ctx);
    if (const auto big = big_files_without_lfs(ctx, folder, changed); !big.empty())
      if (auto written = write_lfs_attributes(folder, big); !written)
        return fail(fmt::format("nothing was saved: {}", written.error()));
  }
  // Checked before the commit: once an oversized file is in the branch's history, GitHub would
  // keep refusing the push even if a later commit removed it.
  if (is_github_address(hub))
    if (const auto too_big = files_over_size(folder, changed, github_limit(use_lfs)); !too_big.empty())
      return fail(fmt::format("nothing was saved: {}", big_file_words(too_big, use_lfs, lfs_error)));
  std::string text = core::first_chars(core::trim_text(message), kMessageChars);
  if (text.empty()) text = "Saved in Tamlix";
  // The status is read again because writing the LFS attributes may itself have changed a file.
  const std::vector<std::string> kept_out = TAMLIX_TRY(add_all_but_secrets(ctx, status_paths(ctx)));
  // No output means nothing is staged. If files were held back, they are named, so the person
  // learns why the save is empty.
  if (!git_output(ctx, {"diff", "--cached", "--name-only"})) {
    if (kept_out.empty()) return fail("nothing changed since your last save");
    return fail(fmt::format("nothing was saved: {} stay on this computer (keys and passwords never go to the hub)",
                            fmt::join(kept_out, ", ")));
  }
  TAMLIX_TRY(run_git(ctx, {"commit", "--quiet", "-m", text}, LONG_GIT_SECS));
  auto pushed = push_branch(ctx, branch);
  if (!pushed) return fail(fmt::format("saved here, but not sent to the hub: {}", pushed.error()));
  if (*pushed == PushOutcome::Refused) {
    // The hub's copy may be replaced only while it is still the commit this
    // folder itself last sent or merged: never someone else's saves.
    const auto last = rev_parse_commit(ctx, pushed_ref(branch));
    // Without a recorded commit there is no way to tell whose saves the hub's copy holds, so it
    // isn't replaced.
    if (!last)
      return fail(fmt::format("saved here, but the hub's {} has saves this folder doesn't: press Get latest, then save "
                              "again",
                              branch));
    // The large files go up first, so the hub has their content before it gets commits that point
    // to them.
    if (auto lfs = lfs_push(ctx, branch); !lfs) return fail(fmt::format("saved here, but not sent to the hub: {}", lfs.error()));
    // Passing `*last` makes the replacement conditional. If this folder last sent A and the hub is
    // still at A, the new tip replaces it; if someone has since pushed C, the answer is Refused
    // again.
    const PushOutcome leased = TAMLIX_TRY(push_to_hub(ctx, branch, fmt::format("refs/heads/{}", branch), *last));
    if (leased == PushOutcome::Refused)
      return fail(fmt::format("saved here, but the hub's {} has saves this folder doesn't: press Get latest, then save "
                              "again",
                              branch));
    // This push bypassed push_branch, so the sent tip is recorded here too; a stale one would make
    // the next conditional push fail.
    if (auto tip = rev_parse_commit(ctx, fmt::format("refs/heads/{}", branch)))
      (void)run_git(ctx, {"update-ref", pushed_ref(branch), *tip}, SHORT_GIT_SECS);
  }
  return state_reply(folder, me, kept_out);
}

Result<Json> collab_hand_back(const fs::path& data, const fs::path& folder, const std::string& section, bool force) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const GitContext ctx{folder, me};
  const Plan plan = TAMLIX_TRY(require_shared(ctx));
  const bool owner = same_person(plan.owner.email, me.email);
  // Filled inside the callback, because the claim that names the branch is gone once the update is
  // done.
  std::string released;
  TAMLIX_TRY(update_hub_claims(ctx, fmt::format("Tamlix: {} hands back {}", me.email, section),
                               [&](hub::Claims& claims) -> Result<void> {
                                 const auto it = claims.sections.find(section);
                                 if (it == claims.sections.end()) return fail("nobody has that section");
                                 // `force` counts for the plan's owner alone; anyone else can
                                 // release just their own claim.
                                 if (!same_person(it->second.email, me.email) && !(force && owner))
                                   return fail(fmt::format("{} has it, not you", holder_words(it->second)));
                                 released = it->second.branch;
                                 claims.sections.erase(it);
                                 return {};
                               }));
  const std::string branch = current_branch(ctx);
  // The rest tidies up: the folder returns to main only if it is on the released branch with
  // nothing unsaved.
  if (branch == released && status_paths(ctx).empty()) {
    // Claims are read again after the release, as another section of the same person may still use
    // this branch.
    const hub::Claims now = read_claims(ctx);
    const bool holds_more = std::any_of(now.sections.begin(), now.sections.end(), [&](const auto& entry) {
      return same_person(entry.second.email, me.email) && entry.second.branch == branch;
    });
    // Counts commits on HEAD that the hub's main lacks. Text that isn't a number leaves `ahead`
    // empty, and the folder then stays on the branch, as it does for work not yet merged.
    const auto ahead =
        core::parse_u32(git_output(ctx, {"rev-list", "--count", hub_main_ref(plan.main) + "..HEAD"}).value_or(""));
    if (!holds_more && ahead && *ahead == 0) {
      (void)run_git(ctx, {"checkout", "--quiet", plan.main}, LONG_GIT_SECS);
      (void)run_git(ctx, {"merge", "--quiet", "--ff-only", hub_main_ref(plan.main)}, LONG_GIT_SECS);
    }
  }
  return state_reply(folder, me);
}

Result<Json> collab_update(const fs::path& data, const fs::path& folder, bool take_main) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const GitContext ctx{folder, me};
  const Plan plan = TAMLIX_TRY(require_shared(ctx));
  // A merge may have to be aborted below, and git can't always restore uncommitted changes when
  // that happens.
  if (!status_paths(ctx).empty()) return fail("save your changes first");
  TAMLIX_TRY(fetch_hub(ctx));
  const std::string main_ref = hub_main_ref(plan.main);
  const std::string branch = current_branch(ctx);
  if (branch == plan.main) {
    // On main a merge commit is never made: the branch moves forward or, if it has commits of its
    // own, the act fails.
    if (auto moved = run_git(ctx, {"merge", "--quiet", "--ff-only", main_ref}, LONG_GIT_SECS); !moved)
      return fail(fmt::format("{} (your {} has saves the hub doesn't)", moved.error(), plan.main));
    return state_reply(folder, me);
  }
  const std::string message =
      fmt::format("Get latest from {}{}", plan.main, take_main ? " (main's copy where both changed)" : "");
  std::vector<std::string> args = {"merge", "--quiet", "--no-edit", "-m", message};
  // "theirs" is the side being merged in, main here. It settles only the overlapping hunks, so
  // changes that don't clash survive from both sides, and a file deleted on one side still
  // conflicts.
  if (take_main) args.insert(args.end(), {"-X", "theirs"});
  args.push_back(main_ref);
  const auto run = TAMLIX_TRY(core::run_script_with_timeout(git_command(ctx, std::nullopt, args), "git", LONG_GIT_SECS));
  if (!run.success) {
    // The conflicting files must be listed before the abort, which clears them from the index.
    const std::vector<std::string> unmerged =
        split_nul(git_output(ctx, {"diff", "--name-only", "--diff-filter=U", "-z"}).value_or(""));
    (void)core::run_script_with_timeout(git_command(ctx, std::nullopt, {"merge", "--abort"}), "git", SHORT_GIT_SECS);
    // No conflicting file means the merge failed for another reason, so git's own words are passed
    // on.
    if (unmerged.empty()) return fail(git_error_text({"merge"}, run.stderr));
    const std::string names = fmt::format("{}", fmt::join(unmerged, ", "));
    if (take_main)
      return fail(fmt::format("{} couldn't take main's copy (one side deleted it), so nothing was merged: {}",
                              file_count_words(unmerged.size()), names));
    return fail(fmt::format("{} changed in {} too, so nothing was merged: {}", file_count_words(unmerged.size()),
                            plan.main, names));
  }
  // The merge already succeeded here, so a failed push isn't reported; the commits stay on the
  // branch for a later save to send.
  if (const std::string now = current_branch(ctx); !now.empty()) (void)push_branch(ctx, now);
  return state_reply(folder, me);
}

// Puts files outside the person's sections back to how they were where the branch left main, in a
// new commit, so earlier saves stay in the history.
Result<Json> collab_leave_out(const fs::path& data, const fs::path& folder) {
  const Me me = TAMLIX_TRY(account_sign_in_needed(collab_identity(data, folder)));
  const GitContext ctx{folder, me};
  const Plan in_force = TAMLIX_TRY(require_shared(ctx));
  const std::string branch = current_branch(ctx);
  if (!branch.starts_with("section/")) return fail(fmt::format("you're on {}: there is nothing of yours to leave out", branch));
  TAMLIX_TRY(fetch_hub(ctx));
  const std::string main_ref = hub_main_ref(in_force.main);
  // Sections are judged by the plan on the hub's main, falling back to the one in force if that
  // can't be read.
  const Plan plan = read_plan_at(ctx, main_ref).value_or(in_force);
  const hub::Claims claims = read_claims(ctx);
  // The fork point, not main's tip, is what files return to. If main went A-B-C and the branch
  // left at B, a file gets B's version; a later merge then sees no change on this side and keeps
  // C's.
  const auto fork = git_output(ctx, {"merge-base", main_ref, "HEAD"});
  if (!fork) return fail("your branch and main share no history");
  std::vector<std::string> candidates = changed_on_branch(ctx, main_ref);
  // Unsaved changes count as well as committed ones, and a path found in both lists is taken once.
  for (std::string& p : status_paths(ctx))
    if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(std::move(p));
  const auto outside = outside_sections(plan.sections, claims, core::ascii_lower(me.email), branch, candidates);
  if (outside.empty()) return fail("nothing you changed is outside your sections");
  std::vector<std::string> names;
  for (const OutsideFile& o : outside) {
    // The path is used as it stands in git commands and in fs::remove, so one that cleaning would
    // alter is skipped.
    if (clean_section_path(o.file) != o.file) continue;
    names.push_back(o.file);
    // Tells whether the file existed at the fork point. If so, that version is restored; if not,
    // the branch added it, so it leaves both the index and the disk.
    if (run_git(ctx, {"cat-file", "-e", fmt::format("{}:{}", *fork, o.file)}, SHORT_GIT_SECS)) {
      TAMLIX_TRY(run_git(ctx, {"checkout", *fork, "--", o.file}, LONG_GIT_SECS));
    } else {
      (void)run_git(ctx, {"rm", "-q", "--cached", "--ignore-unmatch", "--", o.file}, SHORT_GIT_SECS);
      std::error_code ec;
      // The error code overload keeps a file that can't be removed from throwing.
      fs::remove(folder / o.file, ec);
    }
  }
  std::vector<std::string> add = {"add", "-A", "--"};
  add.insert(add.end(), names.begin(), names.end());
  // The guard matters: "git add -A --" with no paths would stage the whole folder.
  if (!names.empty()) (void)run_git(ctx, add, SHORT_GIT_SECS);
  // Undoing changes that were never committed can leave the index equal to HEAD, and git commit
  // fails when nothing is staged.
  if (git_output(ctx, {"diff", "--cached", "--name-only"})) {
    TAMLIX_TRY(run_git(ctx,
                       {"commit", "--quiet", "-m",
                        fmt::format("Left out {} file{} outside my sections", outside.size(), outside.size() == 1 ? "" : "s")},
                       SHORT_GIT_SECS));
    if (auto pushed = push_branch(ctx, branch); !pushed)
      return fail(fmt::format("left out here, but not sent to the hub: {}", pushed.error()));
  }
  return state_reply(folder, me);
}

}  // namespace tamlix::collab
