#pragma once
// The acts of one person on their own folder: take a section, save, hand a
// section back, get the latest of main and leave out files outside one's
// sections. Each answers the state its work left behind, or one sentence.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "collab/git_runner.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

// The state of the folder without asking the hub; secret files a save or a
// share kept out are named in `kept_out`.
nlohmann::ordered_json state_reply(const std::filesystem::path& folder, const std::optional<Me>& me,
                                   const std::vector<std::string>& kept_out = {});

// How old a claim is, in the words a refusal uses ("just now", "3 min ago").
std::string claim_age(std::int64_t now, std::int64_t since);
// The short name of a section branch, from the part of the e-mail before "@".
std::string short_name(std::string_view email);

// Pushes `branch` to the hub under its own name and, when it lands, remembers
// the commit: the one lease a later refused save may replace.
Result<PushOutcome> push_branch(const GitContext& ctx, const std::string& branch);

Result<nlohmann::ordered_json> collab_take(const std::filesystem::path& data, const std::filesystem::path& folder,
                                           const std::string& section);
Result<nlohmann::ordered_json> save_in_section(const std::filesystem::path& folder, const std::filesystem::path& data,
                                               std::string_view message);
Result<nlohmann::ordered_json> collab_hand_back(const std::filesystem::path& data, const std::filesystem::path& folder,
                                                const std::string& section, bool force);
Result<nlohmann::ordered_json> collab_update(const std::filesystem::path& data, const std::filesystem::path& folder,
                                             bool take_main);
Result<nlohmann::ordered_json> collab_leave_out(const std::filesystem::path& data, const std::filesystem::path& folder);

}  // namespace tamlix::collab
