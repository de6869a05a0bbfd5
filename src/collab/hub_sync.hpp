#pragma once
// The state of a project folder for one person, as the "Work together" panel
// paints it and almost every collaboration command answers it: the plan, the
// claims and main as last fetched, the working copy's changes, and, when the
// caller asks, a quiet fetch from the hub first that can never prompt.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab/git_runner.hpp"
#include "collab/hub_records.hpp"
#include "collab/outside.hpp"
#include "collab/plan.hpp"
#include "core/json.hpp"

namespace tamlix::collab {

struct StateSection {
  std::string id;
  std::string name;
  std::vector<std::string> paths;
  std::optional<hub::Claim> holder;
  bool mine = false;
  bool here = false;
  std::string area;
  std::string lead;
  std::string lead_name;
  std::optional<std::uint64_t> files;
};

struct RecentMerge {
  std::int64_t when = 0;
  std::string who;
  std::string what;
};

struct CppStatus {
  bool toolchain_ok = false;
  std::string missing;
  bool built = false;
  std::optional<std::string> engine;
  std::string engine_version;
};

struct CollabState {
  bool git = false;
  bool shared = false;
  std::string project;
  std::string hub;
  std::string main;
  std::optional<Me> me;
  bool owner = false;
  std::string branch;
  bool on_main = false;
  std::vector<StateSection> sections;
  std::vector<Member> members;
  std::vector<std::string> changed;
  std::uint64_t changed_count = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<OutsideFile> outside;
  std::vector<RecentMerge> recent;
  std::optional<std::string> hub_error;
  std::optional<std::string> hub_sign_in;
  bool template_defs = false;
  std::vector<Section> suggested;
  std::vector<Section> split;
  bool split_urged = false;
  bool lfs = false;
  std::optional<CppStatus> cpp;
};

// Works out the state; with `fetch`, asks the hub for news first. Never
// fails: whatever goes wrong shows in a field.
CollabState hub_sync(const std::filesystem::path& folder, const std::optional<Me>& me, bool fetch);

// The state as the pages read it: all 26 members, always in one order.
nlohmann::ordered_json write_collab_state_json(const CollabState& state);

// Whether the quiet fetch may ask this credential helper: every helper but
// the helper selector, which would open a window.
bool usable_credential_helper(std::string_view value);

// The quiet fetch's extras from git's `config --null --get-regexp` output
// for credential helpers and the ssh command, and whether the program's own
// environment names an ssh command.
Quiet quiet_from_config(std::string_view config_output, bool env_has_ssh_command);

// The next merge of main's log lines ("%ct\x1f%an\x1f%s"), from `*pos` on;
// lines without a number in front are skipped.
std::optional<RecentMerge> parse_recent_merge(const std::vector<std::string_view>& lines, std::size_t* pos);

// The same ids with the same path lists, whatever the order of the sections.
bool same_sections(const std::vector<Section>& a, const std::vector<Section>& b);
// Whether the named top folder is a packaged app at a git revision.
bool is_app_folder(const GitContext& ctx, std::string_view revision, std::string_view name);
// Whether the panel should offer the split: three sections or more, unlike
// the plan, and the plan empty, owning nothing somewhere, or holding a whole game.
bool split_is_urged(const std::vector<Section>& plan, const std::map<std::string, std::uint64_t>& counts,
                    const std::vector<std::string>& files, const std::vector<Section>& split);

// Whether the folder is the top of a git work tree.
bool is_repo_top(const std::filesystem::path& folder);

}  // namespace tamlix::collab
