#pragma once
// Invitations: the invite code that carries everything needed to join, the
// owner's invite (the plan names the person, the account server carries the
// code to their inbox), the inbox, and withdrawing an invitation.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "collab/git_runner.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

// What an invite code carries.
struct Invite {
  std::uint32_t v = 1;
  std::string project;
  std::string hub;
  std::string main;
  Me from;
};
TAMLIX_RECORD(Invite, (v, req), (project, req), (hub, req), (main, req), (from, req));

// The code of an invite: "tamlix-together:" and the base64url of its compact JSON.
std::string make_invite_code(const Invite& invite);
// The invite a code carries, or "that isn't a Tamlix invite code (it starts tamlix-together:)".
Result<Invite> hub_invite_code(std::string_view code);

// {"code", "sent", "why", "state"}: the code is answered even when the
// account server did not take the invitation.
Result<nlohmann::ordered_json> collab_invite(const std::filesystem::path& data, const std::filesystem::path& folder,
                                             const std::filesystem::path& home, std::string_view email);
// The invitations waiting for the person; empty whenever the server can't say.
nlohmann::ordered_json collab_inbox(const std::filesystem::path& data);
// Withdraws an invitation on the account server.
Result<void> delete_invite(const std::filesystem::path& data_folder, const std::string& id);

}  // namespace tamlix::collab
