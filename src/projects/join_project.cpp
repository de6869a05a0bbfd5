/*
 * Takes an invite code to a working clone in HQ's projects folder. set_up_project_git checks the
 * account identity, the code and the hub address, then looks for a clone whose hub remote has that
 * same address. If there is none, it clones, sets git's identity, checks for a plan, commits the
 * joined mark made by add_joined_member and fast-forwards. A failed check or clone ends the join
 * with an error, while the results of the config, commit and merge steps are ignored. Both routes
 * take their state from hub_sync.
 */
#include "account/account_client.hpp"
#include "account/account_file.hpp"
#include "brain_setup/git_lfs.hpp"
#include "projects/join_project.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/git.hpp"
#include "core/hq_text.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The config writes pass the short limit; the clone and the merge, which may move a whole project,
// pass the long one.
constexpr std::uint64_t kShortGit = 60;
constexpr std::uint64_t kLongGit = 2700;

collab::GitContext in(const fs::path& folder, const std::optional<Me>& identity = std::nullopt) {
  return collab::GitContext{folder, identity};
}

}  // namespace

Result<void> install_git_lfs() {
  TAMLIX_TRY(brain_setup::install_git_lfs());
  return {};
}

// ---- The plan ----

void add_joined_member(Plan& plan, const Me& me, std::int64_t now) {
  const std::string email = core::ascii_lower(me.email);
  for (Member& m : plan.members) {
    if (core::ascii_lower(m.email) != email) continue;
    m.joined = now;
    if (m.name.empty()) m.name = me.name;
    return;
  }
  // The owner is looked for after the members, so an owner who is also listed as a member still
  // gets the time there.
  if (core::ascii_lower(plan.owner.email) == email) return;
  plan.members.push_back(Member{me.email, me.name, 0, now});
}

// ---- State and the join ----

Result<Json> set_up_project_git(const fs::path& data_folder, const fs::path& home, const fs::path& hq_root,
                                 const std::string& code, const std::optional<std::string>& hub_here,
                                 const std::optional<std::string>& invite_id) {
  const std::int64_t now = core::unix_now_secs();
  const std::optional<Me> me = collab::collab_identity(data_folder, std::nullopt);
  if (!me || me->email.find('@') == std::string::npos)
    return fail("sign in to your Tamlix account first (Settings → Tamlix Account): it is who you are to the others");
  const Invite invite = TAMLIX_TRY(hub_invite_code(code));

  std::string hub_text = invite.hub;
  // hub_text must end up in the form git was given at clone time, because the search for an
  // existing clone below compares it exactly with the remote's address.
  if (hub_here && !core::trim_text(*hub_here).empty()) hub_text = std::string(core::trim_text(*hub_here));
  const HubAddress address = TAMLIX_TRY(check_hub_address(hub_text, home));
  if (const auto* folder = std::get_if<HubFolder>(&address)) {
    std::error_code ec;
    if (!fs::is_directory(folder->path, ec))
      return fail(fmt::format("the hub folder isn't on this computer at {}: say where the shared folder is here",
                              folder->path.string()));
    hub_text = folder->path.string();
  } else {
    hub_text = std::get<HubGit>(address).address;
  }

  const fs::path projects = hq_root / "projects";
  fs::path dir;
  CollabState state;
  // A hub already cloned here is answered as it is.
  {
    std::error_code ec;
    // If the projects folder doesn't exist, ec is set and the loop is skipped, which leads on to a
    // fresh clone. A match skips the cloning branch below, including its identity and joined-mark
    // steps.
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!fs::exists(it->path() / ".git", e2)) continue;
      if (collab::git_output(in(it->path()), {"remote", "get-url", std::string(HUB_REMOTE)}) == hub_text) {
        dir = it->path();
        state = hub_sync(dir, me, false);
        break;
      }
    }
  }
  if (dir.empty()) {
    if (collab::is_git_address(hub_text)) {
      // Comes before any folder is made, so a failed setup leaves nothing behind in projects.
      if (auto lfs = install_git_lfs(); !lfs)
        return fail(fmt::format("couldn't set up Git LFS, which carries the project's big files: {}", lfs.error()));
    }
    std::error_code ec;
    fs::create_directories(projects, ec);
    if (ec) return fail(ec.message());
    const std::string name = core::name_or_project(core::lower_alnum_slug(invite.project));
    std::string chosen = name;
    // symlink_status also sees a link with a missing target, so such a name counts as taken. With
    // "app" and "app-2" present the clone goes to "app-3"; if everything up to "app-99" is taken,
    // the process id becomes the suffix.
    if (fs::symlink_status(projects / chosen, ec).type() != fs::file_type::not_found) {
      chosen.clear();
      for (int n = 2; n <= 99 && chosen.empty(); ++n) {
        const std::string candidate = fmt::format("{}-{}", name, n);
        if (fs::symlink_status(projects / candidate, ec).type() == fs::file_type::not_found) chosen = candidate;
      }
      if (chosen.empty()) chosen = fmt::format("{}-{}", name, ::getpid());
    }
    dir = projects / chosen;
    // The remote gets the name HUB_REMOTE, which a later join looks up to find this clone. The
    // "--" keeps an address that starts with a dash from being read as an option.
    if (auto cloned = collab::run_git(in(projects, me),
                              {"clone", "--quiet", "--origin", std::string(HUB_REMOTE), "--branch", invite.main, "--",
                               hub_text, chosen},
                              kLongGit);
        !cloned)
      return fail(fmt::format("couldn't get the project from its hub: {}", cloned.error()));
    collab::fetch_hub_claims(in(dir));
    if (collab::hub_uses_lfs(in(dir))) collab::ensure_git_lfs_local(in(dir));
    (void)collab::run_git(in(dir), {"config", "user.email", me->email}, kShortGit);
    // An empty name is not written, so git keeps whatever user.name it has from its wider
    // settings.
    if (!me->name.empty()) (void)collab::run_git(in(dir), {"config", "user.name", me->name}, kShortGit);
    if (!collab::load_plan(in(dir))) return fail("that hub has no Tamlix plan on its main; it wasn't shared from Tamlix");
    (void)collab::commit_collab_record(in(dir, me), invite.main, fmt::format("Tamlix: {} joined", me->email), [&](Plan& plan) {
      add_joined_member(plan, *me, now);
      return Result<void>{};
    });
    (void)collab::run_git(in(dir, me), {"merge", "--quiet", "--ff-only", collab::hub_main_ref(invite.main)}, kLongGit);
    // Runs after the fast-forward, so the state describes the clone with whatever that merge
    // brought in. With --ff-only, a diverged branch is left as it was instead of getting a merge
    // commit.
    state = hub_sync(dir, me, false);
  }
  // Left until the end so that a failed join keeps its invite for another try; a failed deletion
  // doesn't undo the join.
  if (invite_id && !invite_id->empty()) (void)delete_invite(data_folder, *invite_id);
  return Json{{"dir", core::lossy_utf8(dir.native())}, {"state", write_collab_state_json(state)}};
}

}  // namespace tamlix::projects
