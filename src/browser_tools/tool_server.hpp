#pragma once
// The local tool server: the loopback HTTP/1.1 door through which the brains'
// MCP clients (the browser tools and the owner-ask gate), the agents' guard
// hook and the password keeper reach the running program. POST only, one
// thread per connection, connections kept open between requests.
//
// Beside it stand the records that tie a request to a turn: the live tokens
// of each brain run, the token of the request this thread serves, and the
// tab each turn last worked in.
#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guards/guard.hpp"

namespace tamlix::browser_tools {


inline constexpr std::size_t TURN_TOKENS_KEPT = 8;
inline constexpr std::size_t TURN_TABS_KEPT = 32;
inline constexpr std::size_t HEAD_LIMIT = 65536;
inline constexpr std::size_t BODY_LIMIT = 1048576;

struct TurnToken {
  std::uint64_t turn = 0;
  std::string token;
};

// A password keeper driver token: the file it was handed over in, the drawer
// tab its owner drives (from the owner's first page on), and its owner (a
// turn, or the drawer's own sign-in).
struct DriverToken {
  std::string token;
  std::filesystem::path file;
  std::optional<std::uint32_t> tab;
  std::uint64_t owner = 0;
};

// The owner number of the drawer's own sign-in.
inline constexpr std::uint64_t kDrawerDriver = 18446744073709551615ull;
// How many driver tokens are kept; only turn owners' are ever dropped.
inline constexpr std::size_t kDriverTokenLimit = 8;

// The server's shared state: whether it is up, its loopback port, and the
// credentials it accepts. `/mcp` takes the browser tokens (the eight newest,
// oldest first); `/gate` and `/guard` take a run's gate token, and only for
// the turn it was made for; `/tessmoor` takes the keeper's driver tokens.
// Every credential of a turn dies with its brain run.
struct ToolServerState {
  std::atomic<bool> up{false};
  std::atomic<std::uint16_t> port{0};
  std::mutex lock;
  std::vector<TurnToken> tokens;
  std::vector<TurnToken> gate_tokens;
  std::vector<DriverToken> drivers;
};

// The process's one state, which the server started at set-up serves.
ToolServerState& tool_server_state();

// Appends the turn's browser token, dropping the oldest while more than eight are kept.
void add_turn_token(ToolServerState& state, std::uint64_t turn, std::string token);
// Adds a run's credential for `/gate` and `/guard`, bound to its turn.
void add_gate_token(ToolServerState& state, std::uint64_t turn, std::string token);
// Adds a password keeper driver token; while more than eight are kept, the
// oldest turn owner's token goes, and its file with it.
void add_driver_token(ToolServerState& state, DriverToken token);
// Takes every driver token of the owner away and deletes their files.
void revoke_driver_tokens(ToolServerState& state, std::uint64_t owner);
// Takes every credential of the turn away, keeping the others in order.
void revoke_turn_tokens(ToolServerState& state, std::uint64_t turn);

bool token_is_live(ToolServerState& state, std::string_view token);
bool gate_token_valid(ToolServerState& state, std::uint64_t turn, std::string_view token);
// The turn of the driver record holding the token.
std::optional<std::uint64_t> driver_turn(ToolServerState& state, std::string_view token);

// One header list as read from the wire: names as sent, values trimmed.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header whose name equals `name` ignoring ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);
// The token of an "Authorization: Bearer {token}" header (case and the one
// space exact), trimmed; none for anything else.
std::optional<std::string> bearer_token(const Headers& headers);

// ---- The request this thread serves ----

// Stores the bearer token of the headers in this thread's slot (or empties it).
void set_request_token(const Headers& headers, ToolServerState& state);
void clear_request_token();
// True when this thread serves no `/mcp` request, else whether its token is still live.
bool request_token_live();
// The turn owning this thread's request token; 0 when there is none.
std::uint64_t token_owner();

// ---- The tab each turn worked in ----

// Removes the turn's entries, appends {turn, tab} and keeps the 32 newest.
void record_turn_tab(std::uint64_t turn, std::uint32_t tab);
// The tab of the newest entry of the turn.
std::optional<std::uint32_t> turn_tab(std::uint64_t turn);
void reset_turn_tabs_for_tests();

// ---- The server ----

// What the routes do; each runs on the connection's thread.
struct ToolRoutes {
  // `/mcp`, with the request token set: the answer, or none for a notification.
  std::function<std::optional<core::json::Json>(const core::json::Json& message)> mcp;
  // `/gate` of the turn.
  std::function<std::optional<core::json::Json>(const core::json::Json& message, std::uint64_t turn)> gate;
  // `/guard` of the turn.
  std::function<guards::GuardAnswer(std::uint64_t turn, const guards::OutwardAction& action)> guard;
  // `/tessmoor` for the driver's turn.
  std::function<core::json::Json(const core::json::Json& message, std::uint64_t turn)> tessmoor;
};

// Binds 127.0.0.1 on a port the system picks, marks the state up with it and
// starts the accept thread "browser-tools". Does nothing when the state is up
// already. Every failure is logged and leaves the server off for the run.
void start_browser_tools(ToolServerState& state, ToolRoutes routes);

// Serves one connection until it closes or breaks a rule (the caller's thread).
void serve_browser_tools(int connection, ToolServerState& state, const ToolRoutes& routes);

}  // namespace tamlix::browser_tools
