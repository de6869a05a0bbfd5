#pragma once
// A loopback stand-in for the running program's guard route: answers each
// connection with one canned HTTP reply and keeps the requests it got.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tamlix::test {

class GateServer {
 public:
  // `reply` is the whole HTTP reply text sent back.
  explicit GateServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~GateServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  static std::string json_reply(const std::string& body, int status = 200) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", status,
                       body.size(), body);
  }

  int port() const { return port_; }

  // Writes the run folder's tool-server configuration pointing at this server.
  void write_run_config(const std::filesystem::path& run_folder, const std::string& token = "tok") const {
    std::filesystem::create_directories(run_folder);
    const std::string text = fmt::format(
        R"({{"mcpServers":{{"tamlix_gate":{{"url":"http://127.0.0.1:{}/mcp?turn=7","headers":{{"Authorization":"Bearer {}"}}}}}}}})",
        port_, token);
    FILE* f = std::fopen((run_folder / "browser-mcp.json").c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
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
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      ::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tamlix::test
