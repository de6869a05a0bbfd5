#pragma once
// Dispatches handed over from Codex's sandbox. A brain inside it cannot start
// another agent, so the kit's dispatch.sh leaves the request as files in
// HQ's Log/.dispatch/handoff and waits; this thread, outside the sandbox,
// proves the ticket that came with it, runs dispatch.sh detached on the
// brain's behalf and writes back what the script printed and its status.
// A hand-off never raises access above the requester's: dispatch.sh runs
// only as the program's own kit has it, and with HQ_HANDOFF set it takes no
// "Mode: project", "Add-dir:" or "MCP-config:" from the brief.
//
// Agents can write that folder, so everything read from it is checked before
// it is trusted, and the answers are made under fresh random names with
// O_EXCL and O_NOFOLLOW and then renamed into place.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::turn {

// How long dispatch.sh waits for an answer (900 checks 0.1 s apart).
inline constexpr std::int64_t kHandoffScriptWaitSecs = 90;
// How long a started dispatch.sh may take to print its answer.
inline constexpr std::int64_t kHandoffStartLimitSecs = 60;
// The oldest request still started: its answer is written, at the latest,
// this plus the start limit after the script began waiting, which is before
// it gives up.
inline constexpr std::int64_t kHandoffStartWindowSecs = 25;
inline constexpr std::size_t kHandoffRequestMaxBytes = 64u * 1024;
inline constexpr std::size_t kHandoffBriefMaxBytes = 1024u * 1024;
inline constexpr std::size_t kHandoffSecretMinBytes = 32;

// <HQ>/Log/.dispatch/handoff and <HQ>/Log/.dispatch/floor.
std::filesystem::path handoff_dir(const std::filesystem::path& hq);
std::filesystem::path dispatch_floor_dir(const std::filesystem::path& hq);

// "<Unix seconds>-<pid>-<random>": three groups of 1 to 20 digits. Nothing
// else ever names a file of the folder.
bool handoff_id_ok(std::string_view id);

// What the program reads of a request.
struct HandoffRequest {
  std::string ticket;
  std::string team;
  std::optional<std::string> resume;
  std::optional<std::string> engine;
  std::optional<std::uint32_t> chain_depth;
};

// The request's lines ("key=value"; later lines of a key win, unknown keys
// and lines without "=" are skipped). The error is the refusal's reason:
// "no ticket", "no team", "a session id that is not one", or
// "a team that is not one: {team}".
Result<HandoffRequest> parse_handoff_request(std::string_view text);

// A team key (letters, digits, "-", "." and "_", not beginning with ".") or
// an absolute folder without a ".." component.
bool handoff_team_ok(std::string_view team);

// Whether the ticket is one this program gave a turn (handoff.ticket in the
// run's folder) or one a live floor's dispatch.sh wrote for its floor: the
// secret after the first ":" is at least 32 bytes and equals the file's,
// compared over every byte. The ticket file must be a plain file of this
// user that no one else can read.
bool handoff_ticket_proven(const std::filesystem::path& data, const std::filesystem::path& hq,
                           std::string_view ticket);

// Whether the team may be dispatched from a hand-off: an HQ desk, a team
// folder of HQ/Teams, a folder inside HQ, or a folder outside HQ the owner
// let agents use, as the data folder `data` keeps his grants (HQ's registry
// and settings are open to the agents). The error is the refusal's reason.
Result<void> handoff_team_allowed(const std::filesystem::path& data, const std::filesystem::path& hq,
                                  std::string_view team);

// The answer a request got; none for a stale one, which gets no answer.
struct HandoffAnswer {
  std::string id;
  std::string team;
  std::string text;
  int status = 7;
  bool started = false;  // dispatch.sh ran for it
  bool written = false;  // the answer files are in place
};

// One look at the hand-off folder: each waiting request is claimed, checked
// and answered in turn. A folder that cannot be listed gives nothing.
std::vector<HandoffAnswer> handoff_pass(const std::filesystem::path& data, const std::filesystem::path& hq);

struct HandoffWatch {
  std::filesystem::path data;
  // The HQ folder, read again before each pass (the saved settings' hq_root
  // when not given); none skips the pass.
  std::function<std::optional<std::filesystem::path>()> hq_root;
  std::chrono::milliseconds every{500};
  // Asked before each pass; none runs until the program quits.
  std::function<bool()> go_on;
};
void handoff_loop(const HandoffWatch& watch);

// The thread body that set-up starts: handoff_loop over the saved settings.
void handoff_thread(const std::filesystem::path& data);

}  // namespace tamlix::turn
