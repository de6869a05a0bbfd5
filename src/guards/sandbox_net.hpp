#pragma once
// The sandbox's own network. Inside bwrap an agent has a network namespace
// of its own: the owner's loopback servers (a sound server, an X server on
// TCP, anything listening on 127.0.0.1 or ::1) and the abstract sockets of
// his session are not in it. pasta (Debian's passt) gives it the internet,
// and of this computer's loopback only the ports it is given: the program's
// tool server, and the proxies and the brain's model service where they run
// on this computer. One pasta per sandbox, started while bwrap lays out its
// mounts and ended with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

inline constexpr std::string_view pasta_program = "/usr/bin/pasta";

// Where DNS queries go inside when the host's resolver listens on its own
// loopback (systemd-resolved's 127.0.0.53): pasta hands them on to it.
inline constexpr std::string_view DNS_INSIDE = "169.254.1.53";

// The loopback ports named in the addresses of a text, in order of number:
// http or https to 127.0.0.1, localhost or [::1], with a port.
std::vector<std::uint16_t> loopback_ports_in(std::string_view text);

// The ports of this computer's loopback that an agent with this environment
// ("NAME=value" entries) is pointed at: its proxies and its brain's model
// service (a *_BASE_URL), where they run on this computer.
std::vector<std::uint16_t> environment_ports(const std::vector<std::string>& environment);

// The resolver list inside, when the host's (the text of its resolv.conf)
// names one on its own loopback: the same list with that resolver replaced
// by DNS_INSIDE. None when the host's resolvers are reachable as they are.
std::optional<std::string> resolv_conf_inside(std::string_view host_text);

// pasta's arguments for the network namespace of the process `pid` (bwrap's
// sandbox, which owns a user namespace of its own), writing its own pid to
// descriptor `ready_fd` once the namespace is configured.
std::vector<std::string> pasta_arguments(int pid, const std::vector<std::uint16_t>& ports, bool dns_forward,
                                         int ready_fd);

// Whether pasta can give a sandbox its network here; the reason when it
// cannot. Asked once per process and program path (it starts pasta once).
std::optional<std::string> network_unavailable(std::string_view pasta = pasta_program);
// The same without asking: none until it has been asked (or when it works).
std::optional<std::string> network_known_unavailable(std::string_view pasta = pasta_program);

}  // namespace tamlix::guards
