#pragma once
// Joining a project shared over a hub (a bare git repository in a shared
// folder, or a git address): the invite code, the hub address, the plan the
// project carries in .tamlix/collab.json, and the join itself, which clones
// the hub into HQ's projects folder and records the owner on the plan.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "collab/git_runner.hpp"
#include "collab/hub_address.hpp"
#include "collab/hub_sync.hpp"
#include "collab/invites.hpp"
#include "collab/plan.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::projects {

using collab::HUB_REMOTE;
using collab::Me;
using collab::Member;
using collab::Plan;
using collab::PLAN_PATH;
using collab::read_collab_plan;
using collab::write_collab_project_json;

using collab::hub_invite_code;
using collab::Invite;
using collab::make_invite_code;

using collab::check_hub_address;
using collab::HubAddress;
using collab::HubFolder;
using collab::HubGit;

// A git-lfs program for the hub's git commands: Debian's, found on PATH.
Result<void> install_git_lfs();

// ---- The plan ----

// Records the person as joined: an existing member gets the time (and a name
// when it has none), the owner changes nothing, anyone else is appended.
void add_joined_member(Plan& plan, const Me& me, std::int64_t now);

// ---- State and the join ----

using collab::CollabState;
using collab::hub_sync;
using collab::write_collab_state_json;

using collab::delete_invite;

// Clones the hub of an invite into HQ's projects folder (or finds the clone
// already there), readies it and records the owner on the plan. Answers
// {"dir", "state"} or a sentence for the owner.
Result<nlohmann::ordered_json> set_up_project_git(const std::filesystem::path& data_folder,
                                                   const std::filesystem::path& home,
                                                   const std::filesystem::path& hq_root, const std::string& code,
                                                   const std::optional<std::string>& hub_here,
                                                   const std::optional<std::string>& invite_id);

}  // namespace tamlix::projects
