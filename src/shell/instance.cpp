#include "shell/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/threads.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t message_limit = 1024 * 1024;

// A client gets this long, all told, to send its launch and read the answer,
// so one that trickles bytes cannot keep the next launch waiting.
constexpr auto client_time_limit = std::chrono::seconds(5);

struct InstanceState {
  std::mutex mutex;
  std::condition_variable server_ended;
  std::string bundle_id;
  fs::path socket_path;
  core::sys::Fd lock_fd;
  core::sys::Fd listen_fd;
  core::sys::Pipe stop_pipe;
  bool serving = false;
  bool quit_step_registered = false;
};

// Never destroyed: the server thread may outlive static objects.
InstanceState& state() {
  static auto* s = new InstanceState();
  return *s;
}

// The folder exists as a real folder of this user that no one else may enter.
Result<void> check_private_dir(const fs::path& dir) {
  const struct stat st = TAMLIX_TRY(core::sys::stat(dir, false));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0) return fail(fmt::format("{} is open to other users", dir.string()));
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail(fmt::format("the socket path {} is too long", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

using Clock = std::chrono::steady_clock;


// Reads to the end of the stream, at most `limit` bytes (more is an error),
// giving up at the deadline.
Result<std::string> read_to_end(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string out;
  char buf[8192];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("it took too long");
    pollfd p{fd, POLLIN, 0};
    const int ready = TAMLIX_TRY(core::sys::reason_only(core::sys::poll({&p, 1}, static_cast<int>(left))));
    if (ready == 0) continue;
    // Ready, and this thread its only reader: the receive does not wait.
    const std::size_t n =
        TAMLIX_TRY(core::sys::reason_only(core::sys::receive_some(fd, buf, sizeof buf, "the launch socket")));
    if (n == 0) return out;
    out.append(buf, n);
    if (out.size() > limit) return fail("the message is too long");
  }
}

void set_timeouts(int fd, std::chrono::seconds limit) { (void)core::sys::set_socket_limits(fd, limit, limit); }

void serve_one(int conn, const LaunchHandler& handler) {
  const auto deadline = Clock::now() + client_time_limit;
  if (auto peer = core::sys::peer_user(conn); !peer || *peer != ::getuid()) {
    core::debug_line("instance: refused a launch message from another user");
    return;
  }
  set_timeouts(conn, client_time_limit);
  auto text = read_to_end(conn, message_limit, deadline);
  if (!text) {
    core::debug_linef("instance: could not read a launch message: {}", text.error());
    return;
  }
  auto launch = core::json::read_text<ForwardedLaunch>(*text);
  if (!launch) {
    core::debug_linef("instance: a launch message was not understood: {}", launch.error());
    return;
  }
  handler(std::move(*launch));
  (void)core::sys::send_all(conn, "{\"ok\":true}", "the launch socket");
}

void server_loop(int listen_fd, int stop_fd, LaunchHandler handler) {
  while (true) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (!core::sys::poll(fds, -1) || (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      continue;
    }
    const core::sys::Accepted conn = core::sys::accept(listen_fd);
    if (!conn.fd) continue;
    serve_one(conn.fd.get(), handler);
  }
}

}  // namespace

Result<fs::path> instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path dir;
  if (runtime && runtime[0] == '/') {
    dir = fs::path(runtime) / "tamlix";
  } else {
    dir = fs::path("/tmp") / fmt::format("tamlix-{}", ::getuid());
  }
  TAMLIX_TRY(core::sys::make_dir(dir, 0700));
  TAMLIX_TRY(check_private_dir(dir));
  return dir;
}

Result<InstanceClaim> claim_instance(const std::string& bundle_id) {
  InstanceState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.lock_fd && s.bundle_id == bundle_id) return InstanceClaim{InstanceRole::primary, s.socket_path};
  if (s.lock_fd) return fail(fmt::format("this process already runs as {}", s.bundle_id));

  const fs::path dir = TAMLIX_TRY(instance_dir());
  const fs::path lock_path = dir / (bundle_id + ".lock");
  const fs::path socket_path = dir / (bundle_id + ".sock");
  const sockaddr_un addr = TAMLIX_TRY(socket_address(socket_path));

  auto held = TAMLIX_TRY(core::sys::open(lock_path, {.flags = O_RDWR | O_CREAT | O_NOFOLLOW, .mode = 0600}));
  if (!TAMLIX_TRY(core::sys::try_lock(held, lock_path))) return InstanceClaim{InstanceRole::secondary, socket_path};

  // The lock is ours, so a socket file left there belongs to a copy that ended.
  (void)core::sys::remove(socket_path);
  auto listening = [&]() -> Result<core::sys::Fd> {
    core::sys::Fd fd = TAMLIX_TRY(core::sys::socket(AF_UNIX, SOCK_STREAM));
    TAMLIX_TRY(core::sys::bind_and_listen(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, 16, socket_path));
    return fd;
  }();
  if (!listening)
    return fail(fmt::format("could not listen on {}: {}", socket_path.string(),
                            core::sys::system_reason(listening.error())));
  // The folder is this user's alone already; the socket says so too.
  (void)core::sys::chmod(socket_path, 0600);
  s.bundle_id = bundle_id;
  s.socket_path = socket_path;
  s.lock_fd = std::move(held);
  s.listen_fd = std::move(*listening);
  return InstanceClaim{InstanceRole::primary, socket_path};
}

Result<void> forward_to_primary(const InstanceClaim& claim, const ForwardedLaunch& launch) {
  auto addr = TAMLIX_TRY(socket_address(claim.socket_path));
  const std::string message = core::json::write_compact(launch);
  // The running copy may have taken its lock a moment before it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  core::sys::Fd fd;
  while (true) {
    fd = TAMLIX_TRY(core::sys::reason_only(core::sys::socket(AF_UNIX, SOCK_STREAM)));
    const int err = core::sys::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (err == 0) break;
    fd = core::sys::Fd();
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("could not reach it: {}", core::os_error_text(err)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  set_timeouts(fd.get(), std::chrono::seconds(10));
  auto sent = core::sys::reason_only(core::sys::send_all(fd.get(), message, "the launch socket"));
  if (sent) core::sys::shutdown(fd.get(), SHUT_WR);
  auto reply = sent ? read_to_end(fd.get(), 4096, Clock::now() + std::chrono::seconds(10))
                    : Result<std::string>(fail(sent.error()));
  fd = core::sys::Fd();
  if (!reply) return fail(fmt::format("could not hand it the launch: {}", reply.error()));
  if (reply->empty()) return fail("it did not take the launch");
  return {};
}

Result<void> start_instance_server(LaunchHandler handler) {
  InstanceState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.listen_fd) return fail("this copy has not taken the primary role");
  if (s.serving) return fail("the instance server is already running");
  s.stop_pipe = TAMLIX_TRY(core::sys::reason_only(core::sys::pipe()));
  s.serving = true;
  auto started = core::start_detached("instance-server", [listen_fd = s.listen_fd.get(), stop_fd = s.stop_pipe.read.get(),
                                                          handler = std::move(handler)] {
    server_loop(listen_fd, stop_fd, handler);
    InstanceState& st = state();
    std::lock_guard ended(st.mutex);
    st.serving = false;
    st.server_ended.notify_all();
  });
  if (!started) {
    s.serving = false;
    s.stop_pipe = {};
    return fail(started.error());
  }
  // The end of the run stops the server and gives the role up.
  if (!s.quit_step_registered) {
    s.quit_step_registered = true;
    core::on_quit("instance server", release_instance);
  }
  return {};
}

void release_instance() {
  InstanceState& s = state();
  std::unique_lock lock(s.mutex);
  if (s.serving) {
    (void)core::sys::write_fd(s.stop_pipe.write.get(), "x");
    s.server_ended.wait(lock, [&] { return !s.serving; });
  }
  s.stop_pipe = {};
  if (s.listen_fd) (void)core::sys::remove(s.socket_path);
  s.listen_fd = {};
  s.lock_fd = {};
  s.bundle_id.clear();
  s.socket_path.clear();
}

}  // namespace tamlix::shell
