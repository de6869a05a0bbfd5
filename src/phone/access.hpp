#pragma once
// Who may reach the phone link, and the link's listening sockets: loopback
// always, the local network's address while the same-Wi-Fi road is open,
// the overlay network's address when this computer has one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/phone_settings.hpp"
#include "phone/link.hpp"

namespace tamlix::phone {

inline constexpr std::uint16_t kDefaultPhonePort = 8477;

// One address of this computer's network interfaces.
struct InterfaceAddress {
  std::string interface;
  std::string address;  // numeric, IPv4 or IPv6
};
// Every address of every interface that is up (getifaddrs).
std::vector<InterfaceAddress> interface_addresses();

// Whether the address (IPv4 or IPv6 text) lies in 100.64.0.0/10; an
// IPv4-mapped IPv6 address is judged by its IPv4 address.
bool in_overlay_range(std::string_view address);
// The address an IPv4-mapped IPv6 address carries, else the address itself.
std::string unmapped_address(std::string_view address);

// This computer's address on the overlay network: an IPv4 address in
// 100.64.0.0/10 of one of its interfaces.
std::optional<std::string> overlay_address(const std::vector<InterfaceAddress>& addresses);
// Its address on the local network: the first IPv4 address that is neither
// loopback nor the overlay's.
std::optional<std::string> lan_address(const std::vector<InterfaceAddress>& addresses);

// Loopback, or one of this computer's own interface addresses.
bool is_own_address(std::string_view address, const std::vector<InterfaceAddress>& addresses);
bool is_own_address(std::string_view address);

// Whether the same-Wi-Fi road is open now: "any" yes; "home" when the
// network this computer is on is one of the trusted home networks; anything
// else (off, missing, unreadable) no.
bool lan_open_now(const dispatch::PhoneConfig& config, const std::optional<dispatch::NetworkId>& network);
bool lan_open_now(const dispatch::PhoneConfig& config);

// Whether a connection is served: from this computer; from the overlay range
// when it came in on the overlay's own address; from anywhere while the
// same-Wi-Fi road is open.
bool admit_peer(std::string_view peer, std::string_view local, const dispatch::PhoneConfig& config,
                const std::vector<InterfaceAddress>& addresses, bool lan_open);

// The numeric address of a socket address ("" for none).
std::string address_text(const struct sockaddr_storage& address);

// The port the link listens on: TAMLIX_PHONE_PORT when it is a port number, else 8477.
std::uint16_t phone_port();

// The network this computer is on becomes the first trusted home network
// when phone.json names none yet (a link switched on for the first time).
void record_first_home_network(const std::filesystem::path& data_dir, dispatch::PhoneConfig& config);

// The application's hook, registered once; the link runs with the stand-in
// until then.
void register_phone_host(std::shared_ptr<const PhoneHost> host);

// (Re)starts the link as phone.json says: stops the listeners, then, while
// the link is on and holds a token, binds its addresses and runs one accept
// loop (thread "phone") per socket.
void start_phone_link(const std::filesystem::path& data_dir, const std::filesystem::path& home);
// The same on a given port (0: one the system picks for each address).
void start_phone_link(const std::filesystem::path& data_dir, const std::filesystem::path& home, std::uint16_t port);
// Sets the stop flag and wakes each waiting accept with one connection.
void stop_phone_listeners();

// The addresses the link should listen on now as phone.json and the
// interfaces say (none while it is off); the same-Wi-Fi road's address only
// while that road is open.
std::vector<std::string> wanted_phone_addresses(const std::filesystem::path& data_dir);
// One look of the "phone-road" thread: restarts the link when the addresses
// it listens on are no longer the ones wanted (the road opened or closed, the
// computer joined another network); whether it restarted.
bool phone_road_pass(const std::filesystem::path& data_dir, const std::filesystem::path& home);
// The thread's body: a look every 15 s until the run ends.
void phone_road_loop(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// The link for a phone on the same network as the running link shows it
// ("http://<address>:<port>/p/<token>/", the overlay's address before the
// local network's), worked out from phone.json and the interfaces: only while
// the link is on and the same-Wi-Fi road is open; none without such an address.
std::optional<std::string> same_network_link(const dispatch::PhoneConfig& config,
                                             const std::vector<InterfaceAddress>& addresses, bool lan_open,
                                             std::uint16_t port);

// What the running link adds to the Settings panel's status.
void fill_phone_status(const std::filesystem::path& data_dir, dispatch::PhoneStatus& status);

// The link's two steps, for dispatch's phone commands.
dispatch::PhoneLinkHooks phone_link_hooks();

// The addresses the link listens on now, with their ports.
struct BoundAddress {
  std::string address;
  std::uint16_t port = 0;
};
std::vector<BoundAddress> phone_bound_addresses();

}  // namespace tamlix::phone
