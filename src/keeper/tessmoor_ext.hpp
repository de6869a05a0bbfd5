#pragma once
// The password keeper `tessmoor`, a program of its own under the owner's
// ~/.local/bin: its MCP server as a child speaking JSON-RPC one line at a
// time, its list of logins (names, kinds and sites only, never a password)
// cached for 30 s, and its command-line tool run once per operation.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "keeper/tessmoor_output.hpp"

namespace tamlix::keeper {


// The keeper program: ~/.local/bin/tessmoor when it is, links followed, a
// regular file with an execute bit; none means the keeper is not installed.
std::optional<std::filesystem::path> tessmoor_bin(const std::filesystem::path& home);

// One login the keeper holds.
struct Credential {
  std::string handle;  // the keeper's id for it, never empty
  std::string label;   // the handle when the keeper gave none
  std::string kind;    // "password", "passkey", or another the drawer leaves alone
  bool two_factor = false;
  std::optional<bool> passkey_registered;
  std::vector<std::string> allowed_domains;  // in the keeper's own notation
};

// One item of the keeper's login list; none for an item without a handle.
std::optional<Credential> credential_of(const core::json::Json& item);

// One running `tessmoor serve` and its conversation. Owned by one thread at
// a time; dropping it kills the keeper (with all it started) and reaps it.
class KeeperConnection {
 public:
  KeeperConnection(pid_t pid, int input, LineReceiver lines, std::thread reader)
      : pid_(pid), input_(input), lines_(std::move(lines)), reader_(std::move(reader)) {}
  KeeperConnection(KeeperConnection&& other) noexcept;
  KeeperConnection& operator=(KeeperConnection&&) = delete;
  KeeperConnection(const KeeperConnection&) = delete;
  KeeperConnection& operator=(const KeeperConnection&) = delete;
  ~KeeperConnection();

  // Whether the keeper has not ended yet (reaps it when it has).
  bool running();

  // Writes one whole line to the keeper's standard input; false when it failed.
  bool write_line(std::string_view line);
  // The keeper's output lines; none once the connection ended.
  LineReceiver* lines() { return lines_ ? &*lines_ : nullptr; }

  std::uint64_t next_id = 0;

 private:
  void end();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1;
  std::optional<LineReceiver> lines_;
  std::thread reader_;
};

// Starts `program serve` with the extra arguments and initializes it.
Result<KeeperConnection> tessmoor_mcp_start(const std::filesystem::path& program,
                                            const std::vector<std::string>& extra);

// Sends one request and waits at most `limit_secs` for its answer: the
// answer's `result` (null when it has none), or its error's message.
Result<core::json::Json> tessmoor_mcp_answer(KeeperConnection& connection, std::string_view method, const core::json::Json& params,
                                 std::uint64_t limit_secs);

// Calls one keeper tool: the JSON of the first text item of its content.
Result<core::json::Json> tessmoor_mcp_call(KeeperConnection& connection, std::string_view tool, const core::json::Json& arguments,
                               std::uint64_t limit_secs);

// The keeper's logins, from the cache when under 30 s old; an empty list
// when the keeper is not installed.
Result<std::vector<Credential>> tessmoor_credentials(const std::filesystem::path& home);

// Empties the login cache, after anything that changes the keeper's logins.
void forget_tessmoor_cache();

// Runs the keeper's command-line tool once (standard input empty): its whole
// standard output, or the reason it gave.
Result<std::string> run_tessmoor_command(const std::filesystem::path& program, const std::vector<std::string>& args);

// The reason shown for a keeper command that failed, from its standard error.
std::string tessmoor_failure(std::string_view errors);

// Overwrites the text's bytes with zeros and empties it.
void wipe_text(std::string& text);

}  // namespace tamlix::keeper
