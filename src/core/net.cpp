/*
 * Opens TCP sockets and reports failures as text. listen_on_loopback builds on bind_tcp_listener
 * with port 0 and then asks the system which port it got, which a client can pass to
 * connect_to_loopback. The listeners are handed out as bare descriptors that the caller must
 * close, the connection as an sys::Fd.
 */
#include "core/net.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.hpp"

namespace tamlix::core {

Result<int> bind_tcp_listener(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as digits, so no service name has to be looked up.
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    if (found) ::freeaddrinfo(found);
    return fail("could not resolve to any addresses");
  }
  // Each failed address overwrites this, so the caller gets the reason of the last one tried.
  std::string last = "could not resolve to any addresses";
  int listener = -1;
  for (addrinfo* at = found; at != nullptr && listener < 0; at = at->ai_next) {
    auto fd = sys::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (!fd) {
      last = sys::system_reason(fd.error());
      continue;
    }
    // A restarted listener takes its port back at once: the connections it
    // closed itself leave the port in TIME-WAIT for a minute.
    const int reuse = 1;
    (void)::setsockopt(fd->get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (auto bound = sys::bind_and_listen(*fd, at->ai_addr, at->ai_addrlen, 64, host); !bound) {
      last = sys::system_reason(bound.error());
      continue;
    }
    // Releasing the descriptor keeps it open beyond this loop pass, and a value of 0 or more ends
    // the loop.
    listener = fd->release();
  }
  ::freeaddrinfo(found);
  if (listener < 0) return fail(last);
  return listener;
}

Result<std::pair<int, std::uint16_t>> listen_on_loopback() {
  sys::Fd fd(TAMLIX_TRY(bind_tcp_listener("127.0.0.1", 0)));
  // An IPv4 address structure is enough, since the listener was bound to 127.0.0.1.
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) return fail(os_error_text(errno));
  const std::uint16_t port = ntohs(bound.sin_port);
  return std::pair{fd.release(), port};
}

Result<sys::Fd> connect_to_loopback(std::uint16_t port, std::chrono::seconds receive_limit) {
  sys::Fd fd = TAMLIX_TRY(sys::reason_only(sys::socket(AF_INET, SOCK_STREAM)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (const int err = sys::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr); err != 0)
    return fail(os_error_text(err));
  (void)sys::set_socket_limits(fd.get(), receive_limit, std::nullopt);
  return fd;
}

}  // namespace tamlix::core
