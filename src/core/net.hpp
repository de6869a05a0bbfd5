#pragma once
// TCP listeners for the program's loopback servers, and connections to them.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/sys.hpp"

namespace tamlix::core {

// A listening socket (close-on-exec) bound to the first address the host
// resolves to that binds, tried in turn; the system's reason when none does
// ("could not resolve to any addresses" when the name gives none). Port 0
// lets the system pick one.
Result<int> bind_tcp_listener(const std::string& host, std::uint16_t port);

// A listener on 127.0.0.1 at a port the system picks: the socket and its port.
Result<std::pair<int, std::uint16_t>> listen_on_loopback();

// A connection to one of the program's own servers at 127.0.0.1:`port`, whose
// receives wait at most `receive_limit`; the system's reason when there is none.
Result<sys::Fd> connect_to_loopback(std::uint16_t port, std::chrono::seconds receive_limit);

}  // namespace tamlix::core
