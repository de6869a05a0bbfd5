#pragma once
// Sharing the owner's own things out: registry projects and HQ agents made
// into git repositories in the data folder (shared-out/<name>), listed for
// the Settings page and published where other owners add them as shared
// agents.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/records_agents.hpp"
#include "core/result.hpp"

namespace tamlix::org {

// The host of GitHub's addresses and repository pages.
inline constexpr std::string_view kGitHubHost = "github.com";
// The identity of the share repositories' commits.
inline constexpr std::string_view kShareCommitEmail = "tamlix@localhost";

struct SharedOutItem {
  std::string kind;  // "project" or "agent"
  std::string key;   // the project's slug, or the HQ agent's name
  std::string name;  // the share name: folder, card name, the word after "ask"
  std::vector<std::string> knows;
  std::vector<std::string> askers;
  std::optional<std::string> remote;
};
TAMLIX_RECORD(SharedOutItem, (kind, req), (key, req), (name, req), (knows, req), (askers, req), (remote, opt));

using ShareableItem = core::SharedOutRow;
using SharedOutView = core::SharedOutRepo;
using ShareFile = std::pair<std::string, std::string>;  // path in the repository, text

struct SharedOutState {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  std::filesystem::path hq;
  // The GitHub CLI; looked for in its usual places when not given.
  std::optional<std::filesystem::path> gh;
};

// ---- The list file ----

// The items of shared-out.json; empty when it is missing or does not parse.
std::vector<SharedOutItem> read_shared_out(const std::filesystem::path& data_dir);
Result<void> write_shared_out(const std::filesystem::path& data_dir, const std::vector<SharedOutItem>& items);
std::string share_name_from(std::string_view text);
Result<SharedOutState> shared_out_state();

// ---- The list the page shows ----

// A damaged shared-out.json is set aside as soon as it is seen; this is the
// sentence for the owner while that copy is newer than any list written since.
std::optional<std::string> shared_out_damage_note(const std::filesystem::path& data_dir);

// What the Settings page lists: the rows, and the damage sentence if any.
struct SharedOutListing {
  std::vector<ShareableItem> rows;
  std::optional<std::string> damaged;
};
TAMLIX_RECORD(SharedOutListing, (rows, req), (damaged, omit_empty));
SharedOutListing shared_out_listing(const std::filesystem::path& data_dir, const std::filesystem::path& hq);

std::vector<ShareableItem> shared_out_rows(const std::filesystem::path& data_dir, const std::filesystem::path& hq);
std::optional<SharedOutView> shared_out_view(const std::filesystem::path& data_dir,
                                             const std::vector<SharedOutItem>& items, std::string_view kind,
                                             std::string_view key);
std::vector<std::pair<std::string, std::filesystem::path>> list_hq_agents(const std::filesystem::path& hq);
std::pair<std::vector<std::pair<std::string, std::string>>, std::string> split_front_matter(std::string_view text);
// Files below `folder`, relative to `root` with "/", dot-entries skipped.
void list_relative_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                         std::vector<std::string>& out);
// The page of a GitHub repository a remote names, if it names one.
std::optional<std::string> github_link(std::string_view remote);

// ---- What a repository holds ----

Result<std::pair<core::Card, std::vector<ShareFile>>> share_out_item(const SharedOutItem& item,
                                                                      const std::filesystem::path& hq,
                                                                      const std::filesystem::path& home,
                                                                      const std::string& owner_line);
std::optional<std::string> read_shareable_text(const std::filesystem::path& path);
std::string share_owner_line(const std::filesystem::path& home);

// ---- Sharing and publishing ----

Result<void> write_share_card(const std::filesystem::path& folder, const std::vector<ShareFile>& files,
                              const core::Card& card);
std::vector<std::string> clean_list(const std::vector<std::string>& texts);
Result<std::string> run_gh(const std::filesystem::path& gh, const std::filesystem::path& folder,
                           const std::vector<std::string>& args);

Result<std::vector<ShareableItem>> shared_out_set(const SharedOutState& state, const std::string& kind,
                                                  const std::string& key, bool on,
                                                  const std::optional<std::vector<std::string>>& knows,
                                                  const std::optional<std::vector<std::string>>& askers);
Result<std::vector<ShareableItem>> shared_out_publish(const SharedOutState& state, const std::string& name,
                                                      const std::optional<std::string>& to);

}  // namespace tamlix::org
