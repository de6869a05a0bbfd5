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
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    if (found) ::freeaddrinfo(found);
    return fail("could not resolve to any addresses");
  }
  std::string last = "could not resolve to any addresses";
  int listener = -1;
  for (addrinfo* at = found; at != nullptr && listener < 0; at = at->ai_next) {
    sys::Fd fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
    if (!fd) {
      last = os_error_text(errno);
      continue;
    }
    if (::bind(fd.get(), at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd.get(), 64) != 0) {
      last = os_error_text(errno);
      continue;
    }
    listener = fd.release();
  }
  ::freeaddrinfo(found);
  if (listener < 0) return fail(last);
  return listener;
}

Result<std::pair<int, std::uint16_t>> listen_on_loopback() {
  sys::Fd fd(TAMLIX_TRY(bind_tcp_listener("127.0.0.1", 0)));
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) return fail(os_error_text(errno));
  const std::uint16_t port = ntohs(bound.sin_port);
  return std::pair{fd.release(), port};
}

}  // namespace tamlix::core
