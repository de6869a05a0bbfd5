/*
 * Keeps one turn's tokens on the tool server tied to the life of a single object. A non-null
 * server_ marks the holder that has to give them back; moving clears it in the source, so
 * revocation happens once, from the last holder's destructor or when another holder is assigned
 * over it.
 */
#include "turn/run_grants.hpp"

#include <utility>

#include "core/text.hpp"
#include "keeper/tessmoor_driver.hpp"

namespace tamlix::turn {

RunGrants::RunGrants(browser_tools::ToolServerState& server, std::uint64_t turn) : server_(&server), turn_(turn) {}

RunGrants::RunGrants(RunGrants&& other) noexcept
    : server_(std::exchange(other.server_, nullptr)),
      turn_(other.turn_),
      gate_(std::move(other.gate_)),
      browser_(std::move(other.browser_)) {}

RunGrants& RunGrants::operator=(RunGrants&& other) noexcept {
  if (this != &other) {
    // What this object held goes back first; once server_ and turn_ are overwritten, the old
    // turn's tokens could no longer be named.
    revoke();
    server_ = std::exchange(other.server_, nullptr);
    turn_ = other.turn_;
    gate_ = std::move(other.gate_);
    browser_ = std::move(other.browser_);
  }
  return *this;
}

RunGrants::~RunGrants() { revoke(); }

void RunGrants::revoke() {
  if (!server_) return;
  // A late call of the run's brain gets 401 from here on.
  browser_tools::revoke_turn_tokens(*server_, turn_);
  server_ = nullptr;
}

bool RunGrants::grant(bool browser) {
  if (!server_) return false;
  // Both tokens are drawn before either is registered, so a failed draw leaves nothing on the
  // server.
  auto gate = core::random_hex_token();
  auto browser_token = browser ? core::random_hex_token() : Result<std::string>(std::string());
  if (!gate || !browser_token) return false;
  gate_ = *gate;
  browser_tools::add_gate_token(*server_, turn_, *gate);
  if (browser) {
    browser_ = *browser_token;
    browser_tools::add_turn_token(*server_, turn_, *browser_token);
  }
  return true;
}

std::optional<std::filesystem::path> RunGrants::driver_token_file(const std::filesystem::path& data) const {
  if (!server_) return std::nullopt;
  return keeper::driver_token_file(data, turn_);
}

}  // namespace tamlix::turn
