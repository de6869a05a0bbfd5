#pragma once
// A loopback HTTP stand-in for tests: answers each connection with one canned
// reply (or a test's own answer), closes it, and keeps the requests it got. Also the bare listening
// socket, for tests that hand it to the code under test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tamlix::test {

// A socket listening on 127.0.0.1 at a free port, which is stored in `port`;
// -1 when that fails.
inline int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// The head and as much body as its Content-Length names.
inline std::string read_http_request(int conn) {
  std::string request;
  char buf[4096];
  while (true) {
    const auto head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto cl = request.find("Content-Length: ");
      const std::size_t body = cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16));
      if (request.size() >= head_end + 4 + body) break;
    }
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

class LoopbackServer {
 public:
  // Writes the answer to one connection, which is closed afterwards.
  using Answer = std::function<void(int conn)>;

  // `reply` is the whole HTTP reply text sent back.
  explicit LoopbackServer(std::string reply)
      : LoopbackServer(Answer([reply = std::move(reply)](int conn) {
          ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        })) {}
  explicit LoopbackServer(Answer answer) : answer_(std::move(answer)) {
    fd_ = listen_loopback(port_);
    if (fd_ < 0) throw std::runtime_error("no loopback port to listen on");
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    ::close(fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  static std::string json_reply(const std::string& body, int status = 200) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", status,
                       body.size(), body);
  }

  std::uint16_t port() const { return port_; }
  // This server's address with `path` after it.
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) {
        if (stop_) return;
        continue;
      }
      std::string request = read_http_request(conn);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      answer_(conn);
      ::close(conn);
    }
  }

  Answer answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tamlix::test
