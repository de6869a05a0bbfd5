#pragma once
// The plan of a shared project, .tamlix/collab.json on its main branch: what
// it is called, which branch is main, who shared it, who else is on it and
// its sections. It is found on the hub's main first, and changed there by one
// commit made without a working tree, tried again when someone moved main.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab/git_runner.hpp"
#include "collab/hub_records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

inline constexpr std::string_view PLAN_PATH = ".tamlix/collab.json";
// A plan holds at most this many sections.
inline constexpr std::size_t MAX_SECTIONS = 40;

// One person on the plan.
struct Member {
  std::string email;
  std::string name;
  std::int64_t invited = 0;
  std::int64_t joined = 0;
};
TAMLIX_RECORD(Member, (email, req), (name, def), (invited, def), (joined, def));

struct Plan {
  std::uint32_t v = 1;
  std::string project;
  std::string main;
  Member owner;
  std::vector<Section> sections;
  std::vector<Member> members;
};
TAMLIX_RECORD(Plan, (v, req), (project, req), (main, req), (owner, req), (sections, def), (members, def));

bool operator==(const Member& a, const Member& b);
bool operator==(const Plan& a, const Plan& b);

Result<Plan> read_collab_plan(std::string_view text);
// The file's text without its final line feed.
std::string write_collab_project_json(const Plan& plan);

// "refs/remotes/tamlix-hub/{main}": this folder's copy of the hub's main.
std::string hub_main_ref(std::string_view main);

// The plan at a revision, or in the working copy's file; nothing when
// missing or unreadable.
std::optional<Plan> read_plan_at(const GitContext& ctx, std::string_view revision);
std::optional<Plan> read_plan_file(const std::filesystem::path& folder);

// The plan in force: the hub's last fetched main, else HEAD's, else the
// working copy's; nothing when the project isn't shared.
std::optional<Plan> load_plan(const GitContext& ctx);
// The plan in force, or "this project isn't shared yet".
Result<Plan> require_shared(const GitContext& ctx);

// Applies `change` to the plan on the hub's main and pushes the result as
// one commit, fetching and applying it afresh when someone moved main first
// (at most 12 attempts). A plan on the hub that can't be read is refused,
// never replaced. The plan as it now stands, or a sentence.
Result<Plan> commit_collab_record(const GitContext& ctx, std::string_view main, const std::string& message,
                                  const std::function<Result<void>(Plan&)>& change);

}  // namespace tamlix::collab
