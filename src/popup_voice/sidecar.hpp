#pragma once
// What the local sidecars share: the loopback request each one answers and
// how its answer is read, the proof that whatever answers on a port holds the
// key it was given, the Python that runs their scripts, and the uv program
// other Python set-ups use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::popup_voice {

// Debian's own Python, whose packages (python3-pocketsphinx) the sidecars use.
inline constexpr std::string_view kSidecarPython = "/usr/bin/python3";

// The Python the sidecars run with: kSidecarPython unless TAMLIX_SIDECAR_PYTHON
// names another at start (the window tests name one that is not there, so that
// no test starts her ears by accident). Read once per process.
const std::string& sidecar_python();

struct SidecarResponse {
  std::uint16_t status = 0;
  std::string body;
};

// A 16-bit unsigned decimal, one leading "+" allowed.
std::optional<std::uint16_t> unsigned16(std::string_view word);

// The status of the first line and every byte after the blank line.
Result<SidecarResponse> parse_sidecar_response(std::string_view answer);

// HMAC-SHA-256 keyed by the key's text over the nonce's text, as 64 lower-case hex digits.
std::string health_proof(std::string_view key, std::string_view nonce);

// One request to 127.0.0.1:port, one connection: 0.8 s to connect, `limit_secs`
// for each read and write. `key_line` is "Name: key" or empty.
struct SidecarCall {
  std::uint16_t port = 0;
  std::string content_type;
  std::string key_line;
  std::string method;
  std::string path;
  std::string body;
  int limit_secs = 2;
};
Result<SidecarResponse> sidecar_request(const SidecarCall& call);

// Whether 127.0.0.1:port answers a fresh nonce with the key's proof; the key is never sent.
bool sidecar_proves(std::uint16_t port, std::string_view key, std::string_view content_type);

// Whether something accepts connections on 127.0.0.1:port within the time.
bool loopback_port_taken(std::uint16_t port, int limit_ms);
// A port the system gives a listener on 127.0.0.1 just now; none when none can be bound.
std::optional<std::uint16_t> free_loopback_port();

// The folders after the application's own uv: the usual places of a uv the
// owner installed.
std::vector<std::filesystem::path> uv_search_paths(const std::filesystem::path& home);
// "uv/uv" inside the folder.
std::filesystem::path uv_binary(const std::filesystem::path& folder);
// A regular file (links followed) with at least one execute bit.
bool is_executable_file(const std::filesystem::path& path);

// Whether that Python imports the module (a child run, ten seconds at most).
bool python_imports(std::string_view python, std::string_view module);

// The sentences a sidecar's start fails with, each with its "{}" places.
struct SidecarWords {
  std::string_view write;        // the folder and the system's message
  std::string_view log;          // the log's path and the system's message
  std::string_view spawn;        // the system's message
  std::string_view exited;       // the exit status, then ": " and the log's line or nothing
  std::string_view never_ready;  // no place
};

// One start of a sidecar script with Debian's python3: the script written
// into its folder when it differs, the child in a session of its own with
// its output in the log, then a look every 0.5 s until it proves its key,
// ends (its reason quoted from the log) or runs out of time (stopped).
struct SidecarLaunch {
  std::filesystem::path dir;
  std::string_view script;
  std::string log_name;
  std::vector<std::string> environment;
  std::chrono::seconds limit{600};
  std::function<bool()> proves;
  // The log lines that may be quoted at an early end.
  std::function<bool(std::string_view line)> quotable;
  // Told the child's pid once it runs, and that it ended during the start.
  std::function<void(int pid)> spawned;
  std::function<void()> ended;
  std::function<void()> stop;
  SidecarWords words;
};
Result<void> launch_sidecar(const SidecarLaunch& launch);

// The last line that is not blank and that `quotable` (when given) accepts, trimmed.
std::string last_quotable_line(std::string_view text, const std::function<bool(std::string_view)>& quotable);

// "exit status: 1", or the signal that ended the child.
std::string exit_status_words(int wait_status);

}  // namespace tamlix::popup_voice
