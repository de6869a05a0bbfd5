#pragma once
// The keeper's hands in one drawer tab. A keeper started with a driver token
// posts small requests to the tool server's `/tessmoor` route; each one runs
// the driver page script in the tab the token's owner drives (find the login
// form, type, press, read) and answers `result` or `error`. No answer ever
// carries a typed value, and request bodies are never logged.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "browser_tools/tool_server.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::keeper {


// Issues a token for the owner and writes it to tessmoor/driver-{owner}.token
// (folder 0700, file 0600); none when the token, folder or file cannot be made.
std::optional<std::filesystem::path> driver_token_file(const std::filesystem::path& data, std::uint64_t owner);
void revoke_owner(std::uint64_t owner);
// The tab the owner drives, kept on the owner's first token.
void set_owner_tab(std::uint64_t owner, std::uint32_t tab);
std::optional<std::uint32_t> owner_tab(std::uint64_t owner);
Result<std::uint32_t> require_owner_tab(std::uint64_t owner);
// Whether a turn's keeper (not the drawer's own sign-in) drives the tab.
bool keeper_drives_tab(std::uint32_t tab);

// True for an address the keeper acts on: https with a host, or http on this computer.
bool page_origin_check(std::string_view address);

// What an operation needs of the program: one table for the drawer's own
// sign-in, one for a turn's keeper.
struct DriverHost {
  std::function<Result<std::uint32_t>(std::optional<std::uint32_t> tab, const std::string& address)> navigate;
  std::function<Result<std::string>(std::uint32_t tab)> current_address;
  std::function<Result<core::json::Json>(std::uint32_t tab, const core::json::Json& command, bool page_check)> inject_driver_script;
  std::function<Result<core::json::Json>(std::uint32_t tab, const core::json::Json& command)> inject_passkey_prompt;
  std::function<void(std::chrono::milliseconds)> pause;
};
DriverHost drawer_driver_host();
DriverHost turn_driver_host();

// The route's answer for an authenticated request of the owner.
core::json::Json tessmoor_route(const core::json::Json& request, std::uint64_t owner);
core::json::Json driver_request(const core::json::Json& request, std::uint64_t owner, const DriverHost& host);
Result<core::json::Json> driver_page_op(std::string_view method, const core::json::Json& params, std::uint64_t owner, const DriverHost& host);

// Puts the route behind the tool server's `/tessmoor`.
void install_keeper_driver();

}  // namespace tamlix::keeper
