/*
 * Launches a Python speech server as a child process and talks to it in plain HTTP over loopback.
 * launch_sidecar writes the script, spawns it and polls the caller's callbacks until the server
 * proves itself, exits or runs out of time. sidecar_request makes one connection per call, and
 * sidecar_proves uses it to check that whatever answers on a port holds the shared key. The
 * remaining helpers find a port and a Python, and word the failures.
 */
#include "popup_voice/sidecar.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/app_log.hpp"
#include "core/json.hpp"
#include "core/spawn.hpp"
#include "core/threads.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::popup_voice {

namespace fs = std::filesystem;

namespace {

// Port and address go in network byte order. Port 0 asks the system to choose one when binding.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connection to 127.0.0.1:port within the time, or the system's reason.
Result<core::sys::Fd> connect_loopback(std::uint16_t port, int limit_ms) {
  core::sys::Fd fd = TAMLIX_TRY(core::sys::socket(AF_INET, SOCK_STREAM));
  // A blocking connect could not be held to limit_ms; this way it reports EINPROGRESS and poll
  // does the waiting.
  TAMLIX_TRY(core::sys::set_nonblocking(fd.get()));
  const sockaddr_in address = loopback(port);
  int err = core::sys::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (err == EINPROGRESS) {
    std::array<pollfd, 1> wait{{{fd.get(), POLLOUT, 0}}};
    const int ready = TAMLIX_TRY(core::sys::poll(wait, limit_ms));
    if (ready == 0) return fail(core::os_error_text(ETIMEDOUT));
    socklen_t size = sizeof err;
    // Writable only means the attempt is over. A refused connection ends the poll too, and
    // SO_ERROR tells the two apart.
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
  }
  if (err != 0) return fail(core::os_error_text(err));
  // Back to blocking: the reads and writes keep to the socket's own limits.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags == -1 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return fail(core::os_error_text(errno));
  return fd;
}

}  // namespace

// The whole word must be a number from 0 to 65535: "200" and "+200" give 200, while "", "-1",
// "200x" and "65536" give none. from_chars takes no plus sign itself, hence the strip.
std::optional<std::uint16_t> unsigned16(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Takes the status from the second word of the first line, so "HTTP/1.1 200 OK" gives 200. The
// other headers are not read; everything after the first blank line is the body, unchanged.
Result<SidecarResponse> parse_sidecar_response(std::string_view answer) {
  const std::size_t blank = answer.find("\r\n\r\n");
  if (blank == std::string_view::npos) return fail("the speech sidecar sent no complete response");
  const std::string head = core::lossy_utf8(answer.substr(0, blank));
  std::string_view first = std::string_view(head).substr(0, head.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  const auto words = core::ascii_words(first);
  const auto status = words.size() >= 2 ? unsigned16(words[1]) : std::nullopt;
  if (!status) return fail("the speech sidecar sent a malformed status line");
  return SidecarResponse{*status, std::string(answer.substr(blank + 4))};
}

// HMAC-SHA256 of the nonce under the key, 32 bytes written as hex. The server must send the same
// text as its "proof".
std::string health_proof(std::string_view key, std::string_view nonce) {
  const auto digest = core::hmac_sha256(key, nonce);
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<SidecarResponse> sidecar_request(const SidecarCall& call) {
  core::sys::Fd fd = TAMLIX_TRY(connect_loopback(call.port, 800));
  const auto limit = std::chrono::seconds(call.limit_secs);
  TAMLIX_TRY(core::sys::set_socket_limits(fd.get(), limit, limit));
  // The line break is added only to a real key line; on its own it would end the headers early.
  const std::string key_line = call.key_line.empty() ? "" : call.key_line + "\r\n";
  const std::string head =
      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n",
                  call.method, call.path, call.port, call.content_type, key_line, call.body.size());
  const fs::path shown = fmt::format("127.0.0.1:{}", call.port);
  TAMLIX_TRY(core::sys::send_all(fd.get(), head, shown));
  TAMLIX_TRY(core::sys::send_all(fd.get(), call.body, shown));
  std::string answer;
  std::array<char, 16384> buffer{};
  for (;;) {
    const std::size_t got = TAMLIX_TRY(core::sys::receive_some(fd.get(), buffer.data(), buffer.size(), shown));
    // End of stream marks the end of the answer, which is why the request asks for "Connection:
    // close".
    if (got == 0) break;
    answer.append(buffer.data(), got);
  }
  return parse_sidecar_response(answer);
}

// The key is not sent, only a fresh nonce, so a different program answering on the port cannot
// produce the proof. Every failure, from a refused connection to a body that is not JSON, counts
// as not proven.
bool sidecar_proves(std::uint16_t port, std::string_view key, std::string_view content_type) {
  if (key.empty() || port == 0) return false;
  const auto nonce = core::random_hex_token();
  if (!nonce) return false;
  const auto answer = sidecar_request(SidecarCall{port, std::string(content_type), "", "GET",
                                                  fmt::format("/health?nonce={}", *nonce), "", 2});
  if (!answer || answer->status != 200) return false;
  const auto body = core::json::parse_text(answer->body);
  if (!body || !body->is_object()) return false;
  const auto proof = body->find("proof");
  if (proof == body->end() || !proof->is_string()) return false;
  return core::same_token(proof->get_ref<const std::string&>(), health_proof(key, *nonce));
}

// False covers a refusal, a timeout and any other connection error alike.
bool loopback_port_taken(std::uint16_t port, int limit_ms) { return connect_loopback(port, limit_ms).has_value(); }

std::optional<std::uint16_t> free_loopback_port() {
  auto fd = core::sys::socket(AF_INET, SOCK_STREAM);
  if (!fd) return std::nullopt;
  const sockaddr_in address = loopback(0);
  if (!core::sys::bind_and_listen(*fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, 1, "127.0.0.1:0"))
    return std::nullopt;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (getsockname(fd->get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) return std::nullopt;
  // The listener closes on return, so the port is known to have been free only at this moment.
  return ntohs(bound.sin_port);
}

std::vector<fs::path> uv_search_paths(const fs::path& home) {
  return {"/opt/homebrew/bin", "/usr/local/bin", home / ".local/bin", home / ".cargo/bin", "/usr/bin"};
}

fs::path uv_binary(const fs::path& folder) { return folder / "uv" / "uv"; }

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link to a program counts. The regular-file test keeps out folders,
  // which usually carry execute bits too.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

const std::string& sidecar_python() {
  // Read once per process; later changes to the variable have no effect. A variable set to nothing
  // counts as unset.
  static const std::string python = [] {
    const char* named = std::getenv("TAMLIX_SIDECAR_PYTHON");
    return named != nullptr && *named != '\0' ? std::string(named) : std::string(kSidecarPython);
  }();
  return python;
}

bool python_imports(std::string_view python, std::string_view module) {
  core::Command check;
  check.program = std::string(python);
  // Isolated, as the sidecar runs: no per-user site folder, no PYTHON* variables.
  check.args = {"-I", "-c", fmt::format("import {}", module)};
  check.env_unset = {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"};
  const auto run = core::run_command_bytes(check, "python3", 10);
  return run && run->exit_code == 0;
}

// Picks the line most likely to name the cause, as a Python traceback ends with its error. Blank
// lines are skipped, an empty `quotable` accepts the rest, and the result is empty when no line
// qualifies.
std::string last_quotable_line(std::string_view text, const std::function<bool(std::string_view)>& quotable) {
  std::string_view last;
  for (std::string_view line : core::split_lines(text))
    if (!core::trim_text(line).empty() && (!quotable || quotable(line))) last = line;
  return std::string(core::trim_text(last));
}

// Blocks until the server is ready or has failed, so it must not run on a thread that has to stay
// responsive. On success the child keeps running.
Result<void> launch_sidecar(const SidecarLaunch& launch) {
  const std::string shown = core::path_text(launch.dir);
  std::error_code ec;
  fs::create_directories(launch.dir, ec);
  // These templates are parsed at run time, so their placeholders must fit the arguments: folder
  // and reason here, path and reason for `log`, the error for `spawn`, status and detail for
  // `exited`.
  if (ec) return fail(fmt::format(fmt::runtime(launch.words.write), shown, ec.message()));
  const fs::path script = launch.dir / "server.py";
  // An unreadable or differing script is rewritten; an identical one is left untouched.
  if (auto now = core::read_file_or_empty(script); !now || *now != launch.script)
    if (auto written = core::write_file_atomic(script, launch.script); !written)
      return fail(fmt::format(fmt::runtime(launch.words.write), shown, written.error()));
  if (!is_executable_file(sidecar_python()))
    return fail(fmt::format("Python 3 isn't at {} on this computer", sidecar_python()));
  core::SessionChild child;
  child.program = sidecar_python();
  // Isolated (-I): nothing an agent can leave in the per-user site folder, a
  // PYTHON* variable or the working folder runs with her voice.
  child.args = {"-I", "server.py"};
  child.folder = launch.dir;
  child.environment = launch.environment;
  child.input = "/dev/null";
  child.output = launch.dir / launch.log_name;
  child.errors = child.output;
  auto spawned = core::spawn_session_child(child);
  if (!spawned) {
    // The kind of failure is told by the start of the error text, so this depends on the wording
    // spawn_session_child uses.
    if (spawned.error().starts_with("could not create"))
      return fail(fmt::format(fmt::runtime(launch.words.log), core::path_text(child.output),
                              core::sys::system_reason(spawned.error())));
    return fail(fmt::format(fmt::runtime(launch.words.spawn), spawned.error()));
  }
  const pid_t pid = *spawned;
  // Reported before the first wait, because stop() takes no pid and may be called from here on.
  launch.spawned(pid);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // A run that ends while its sidecar starts takes the sidecar with it.
    if (!core::sleep_unless_quitting(std::chrono::milliseconds(500))) {
      // stop() has to bring the child to an end, as the waitpid after it blocks until then.
      launch.stop();
      int status = 0;
      (void)::waitpid(pid, &status, 0);
      return fail(std::string(launch.words.never_ready));
    }
    if (launch.proves()) {
      // Reaped when it ends, so it leaves no zombie; its end changes nothing here.
      auto waiter = core::start_detached("sidecar-wait", [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
      });
      if (!waiter) core::debug_linef("sidecar: nothing waits for {}: {}", pid, waiter.error());
      return {};
    }
    int status = 0;
    // WNOHANG gives 0 while the child runs. Getting the pid back also reaps it, after which the
    // number may be reused, so ended() is called here and not stop().
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      launch.ended();
      const auto log = core::read_file_or_empty(child.output);
      const std::string line = log ? last_quotable_line(*log, launch.quotable) : std::string();
      return fail(fmt::format(fmt::runtime(launch.words.exited), exit_status_words(status),
                              line.empty() ? "" : ": " + line));
    }
    // Looked at last in each half-second round, so a server that proves itself in the final round
    // still counts as started.
    if (std::chrono::steady_clock::now() - started > launch.limit) {
      launch.stop();
      return fail(std::string(launch.words.never_ready));
    }
  }
}

// Takes the raw status from waitpid, not an exit code: 256 reads as "exit status: 1", and 9 as
// signal 9 with the system's name for it.
std::string exit_status_words(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status))
    return fmt::format("signal: {} ({})", WTERMSIG(wait_status), strsignal(WTERMSIG(wait_status)));
  return fmt::format("wait status: {}", wait_status);
}

}  // namespace tamlix::popup_voice
