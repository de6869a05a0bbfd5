/*
 * Decides which network addresses the phone link listens on and which peers it serves, and runs
 * its listening sockets. The interface list and the saved phone settings give the wanted
 * addresses; a start binds each one and hands it to an accept loop on its own thread, whose hooks
 * judge every connection against settings and interfaces read afresh. One mutex-guarded state
 * holds the sockets, stop flag, token and last error, and a start first stops what ran before. A
 * periodic pass compares wanted with bound addresses and restarts a listening link when they
 * differ. The status filler turns the same state into a link and a scannable code.
 */
#include "phone/access.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/net.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "phone/link_print.hpp"
#include "phone/router.hpp"

namespace tamlix::phone {
namespace {

std::optional<in_addr> ipv4_of(std::string_view text) {
  const std::string address = unmapped_address(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return v4;
  return std::nullopt;
}

bool is_loopback(std::string_view text) {
  if (text == "::1") return true;
  const auto v4 = ipv4_of(text);
  return v4 && (ntohl(v4->s_addr) >> 24) == 127;
}

// One accept loop's end, told once its listening socket is closed.
struct LoopEnd {
  // Both the link's state and the loop's `ended` hook hold this object by shared pointer, so a
  // loop that ends after the stop gave up waiting still writes to live memory.
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
};

// One listening socket of the running link: a second handle on it that
// wakes its accept loop, and the loop's end.
struct Listening {
  BoundAddress at;
  // A duplicate descriptor of the listener, as the listener itself is moved into the accept
  // thread. Both refer to the same socket, so shutting this one down acts on the one being
  // accepted on.
  core::sys::Fd wake;
  std::shared_ptr<LoopEnd> end;
};

// The running link: its sockets, its stop flag and its token.
struct LinkState {
  // Guards the fields below. It is not recursive: a caller must let go of it before calling a
  // function that takes it, such as start_phone_link.
  std::mutex lock;
  std::shared_ptr<std::atomic<bool>> stop;
  std::vector<Listening> listening;
  // Made once and kept across restarts; a start replaces the text inside it under the token's own
  // lock instead of swapping the object.
  std::shared_ptr<SharedToken> token = std::make_shared<SharedToken>();
  std::shared_ptr<const PhoneHost> host;
  std::optional<std::string> error;
  std::uint16_t port = 0;  // the port asked for at the last start (0: the system's pick)
};

LinkState& link_state() {
  static LinkState state;
  return state;
}

// How long a stop waits for an accept loop to let go of its socket.
constexpr auto kLoopEndWait = std::chrono::seconds(5);

// Stops every accept loop and waits until each has closed its socket, so a
// link started next binds the same addresses at once. Shutting a listening
// socket down wakes its accept even when the address it was bound to has
// left the interface, where a connection could no longer reach it.
void stop_locked(LinkState& state) {
  // The flag is set before any socket is shut down, so a loop woken by the shutdown already finds
  // it true.
  if (state.stop) state.stop->store(true);
  // All sockets are shut down before the first wait, so the loops wind down side by side instead
  // of one after another.
  for (Listening& l : state.listening) core::sys::shutdown(l.wake.get(), SHUT_RDWR);
  for (Listening& l : state.listening) {
    // The duplicate has to be closed too: the address stays bound as long as any descriptor of the
    // socket is open.
    l.wake = core::sys::Fd{};
    std::unique_lock hold(l.end->lock);
    // The predicate covers a loop that ended before the wait began. A timeout is only logged, and
    // the entry is dropped like the others; the caller holds the state's lock throughout, for up
    // to 5 s per loop.
    if (!l.end->changed.wait_for(hold, kLoopEndWait, [&] { return l.end->ended; }))
      core::debug_linef("phone: the accept loop on {} did not stop within {} s", l.at.address, kLoopEndWait.count());
  }
  state.listening.clear();
  state.stop.reset();
}

}  // namespace

// On failure the list is empty, which callers read as a computer with loopback only. The order is
// the system's, and the functions that take the first match depend on it.
std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can be listed without an address, so the pointer is checked before its family
    // is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    // The address bytes sit at different offsets in the two socket address types, so the family
    // picks the cast.
    const void* raw = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    if (::inet_ntop(family, raw, text, sizeof text)) out.push_back({i->ifa_name ? i->ifa_name : "", text});
  }
  ::freeifaddrs(list);
  return out;
}

std::string unmapped_address(std::string_view address) {
  constexpr std::string_view mapped = "::ffff:";
  std::string lowered(address);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered.starts_with(mapped) && lowered.find('.') != std::string::npos) return lowered.substr(mapped.size());
  return std::string(address);
}

bool in_overlay_range(std::string_view address) {
  const auto v4 = ipv4_of(address);
  // 100.64.0.0/10: the first byte 100, the top two bits of the second 01.
  return v4 && (ntohl(v4->s_addr) & 0xFFC00000u) == 0x64400000u;
}

std::optional<std::string> overlay_address(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses)
    if (ipv4_of(a.address) && in_overlay_range(a.address)) return a.address;
  return std::nullopt;
}

// A colon marks IPv6 text, which is passed over. With several fitting interfaces the first one
// listed wins.
std::optional<std::string> lan_address(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses)
    if (a.address.find(':') == std::string::npos && !is_loopback(a.address) && !in_overlay_range(a.address))
      return a.address;
  return std::nullopt;
}

bool is_own_address(std::string_view address, const std::vector<InterfaceAddress>& addresses) {
  // address_text gives "" for a socket address it cannot read; such a peer is never taken for this
  // computer.
  if (address.empty()) return false;
  if (is_loopback(address)) return true;
  // Only the asked address is unmapped; it is then compared as text with the interface addresses.
  const std::string plain = unmapped_address(address);
  return std::any_of(addresses.begin(), addresses.end(), [&](const InterfaceAddress& a) { return a.address == plain; });
}

// Reads the interfaces anew at each call, so an address gained or lost since the last call counts.
bool is_own_address(std::string_view address) { return is_own_address(address, interface_addresses()); }

// The network matters only for "home", where it must match a saved one by id; the gateway is not
// compared. An unknown network or no saved list keeps the road closed.
bool lan_open_now(const dispatch::PhoneConfig& config, const std::optional<dispatch::NetworkId>& network) {
  if (!config.lan_road || !config.lan_road->is_string()) return false;
  const std::string road = config.lan_road->get<std::string>();
  if (road == "any") return true;
  if (road != "home" || !network || !config.home_networks) return false;
  return std::any_of(config.home_networks->begin(), config.home_networks->end(),
                     [&](const dispatch::HomeNetwork& h) { return h.id == network->id; });
}

bool lan_open_now(const dispatch::PhoneConfig& config) {
  // The router is looked up only when the road depends on it.
  const bool home = config.lan_road && config.lan_road->is_string() && config.lan_road->get<std::string>() == "home";
  // Passing no network is harmless for the other settings, as the overload looks at it only for
  // "home".
  return lan_open_now(config, home ? dispatch::home_network_id() : std::nullopt);
}

bool admit_peer(std::string_view peer, std::string_view local, const dispatch::PhoneConfig&,
                const std::vector<InterfaceAddress>& addresses, bool lan_open) {
  if (is_own_address(peer, addresses)) return true;
  // The overlay range is an ordinary private range on other networks: it
  // counts only on the overlay's own address.
  if (in_overlay_range(peer)) {
    const auto overlay = overlay_address(addresses);
    if (overlay && unmapped_address(local) == *overlay) return true;
  }
  return lan_open;
}

// Mapped addresses are reduced to IPv4 here, so a peer reads the same whichever family its socket
// has. Other families give "".
std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return text;
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return unmapped_address(text);
  }
  return "";
}

std::uint16_t phone_port() { return port_from_environment("TAMLIX_PHONE_PORT", kDefaultPhonePort); }

namespace {

// The order is fixed: loopback, then local network, then overlay. shown_address relies on loopback
// coming first, and same_network_link on loopback being the only entry when no other address
// exists.
std::vector<std::string> wanted_addresses(const dispatch::PhoneConfig& config,
                                          const std::vector<InterfaceAddress>& addresses, bool lan_open) {
  if (!config.enabled || !dispatch::is_link_token(config.token)) return {};
  std::vector<std::string> wanted{"127.0.0.1"};
  if (lan_open)
    if (auto lan = lan_address(addresses)) wanted.push_back(*lan);
  if (auto overlay = overlay_address(addresses)) wanted.push_back(*overlay);
  return wanted;
}

std::vector<std::string> wanted_addresses(const dispatch::PhoneConfig& config) {
  // A link that is off asks nothing of the interfaces or the router.
  if (!config.enabled || !dispatch::is_link_token(config.token)) return {};
  return wanted_addresses(config, interface_addresses(), lan_open_now(config));
}

// The address a phone can use among those the link listens on (loopback
// first): the overlay's, else the local network's, else this computer's own.
std::string shown_address(const std::vector<std::string>& listened) {
  std::string shown = listened.front();
  for (const auto& address : listened)
    if (in_overlay_range(address)) shown = address;
  if (shown == "127.0.0.1" && listened.size() > 1) shown = listened[1];
  return shown;
}

// The address goes in without brackets, which suits the IPv4 addresses that wanted_addresses
// yields.
std::string link_url(std::string_view address, std::uint16_t port, std::string_view token) {
  return fmt::format("http://{}:{}/p/{}/", address, port, token);
}

}  // namespace

// Works from its arguments alone and does not look at the running sockets, so the caller must pass
// the port the link really uses.
std::optional<std::string> same_network_link(const dispatch::PhoneConfig& config,
                                             const std::vector<InterfaceAddress>& addresses, bool lan_open,
                                             std::uint16_t port) {
  if (!lan_open) return std::nullopt;
  const std::vector<std::string> wanted = wanted_addresses(config, addresses, lan_open);
  // Loopback alone reaches no phone.
  if (wanted.size() < 2) return std::nullopt;
  return link_url(shown_address(wanted), port, config.token);
}

std::vector<std::string> wanted_phone_addresses(const std::filesystem::path& data_dir) {
  return wanted_addresses(dispatch::read_phone_config(data_dir));
}

bool phone_road_pass(const std::filesystem::path& data_dir, const std::filesystem::path& home) {
  std::vector<std::string> wanted = wanted_phone_addresses(data_dir);
  std::vector<std::string> bound;
  for (const BoundAddress& at : phone_bound_addresses()) bound.push_back(at.address);
  // Both lists are sorted so that only a difference in addresses counts, not the order in which
  // they were bound.
  std::sort(wanted.begin(), wanted.end());
  // When the link was switched off in phone.json, `wanted` is empty while `bound` is not; the
  // restart below then only stops the listeners.
  std::sort(bound.begin(), bound.end());
  // A link that is not listening stays so: starting it is the owner's switch, not this look's.
  if (bound.empty() || wanted == bound) return false;
  std::uint16_t port = 0;
  {
    // The lock is held just for this copy, since start_phone_link takes the same mutex and would
    // deadlock. The port asked for is reused, so a link started on 0 gets newly picked ports.
    LinkState& state = link_state();
    std::lock_guard lock(state.lock);
    port = state.port;
  }
  core::debug_linef("phone: the link's addresses changed; listening again");
  start_phone_link(data_dir, home, port);
  return true;
}

void phone_road_loop(const std::filesystem::path& data_dir, const std::filesystem::path& home) {
  using Clock = std::chrono::steady_clock;
  // The address from anywhere is tried end to end 150 s after start, then every 6 h.
  Clock::time_point next_check = Clock::now() + std::chrono::seconds(150);
  while (core::sleep_unless_quitting(std::chrono::seconds(15))) {
    // The result is not needed here; the pass logs its own restart.
    phone_road_pass(data_dir, home);
    if (Clock::now() < next_check) continue;
    dispatch::road_check(data_dir, core::unix_now_secs());
    // Counted from the end of the check, which runs on this thread and holds up the next look
    // while it lasts.
    next_check = Clock::now() + std::chrono::hours(6);
  }
}

// Does its work only when the network can be identified and the file lock taken; otherwise the
// settings stay as they were and a later start tries again.
void record_first_home_network(const std::filesystem::path& data_dir, dispatch::PhoneConfig& config) {
  const auto here = dispatch::home_network_id();
  if (!here) return;
  auto lock = core::with_file_lock(dispatch::phone_config_path(data_dir));
  if (!lock) return;
  // Read again under the file lock, because the caller's copy may be out of date: writing that one
  // back could undo another writer's change or replace a list saved meanwhile.
  dispatch::PhoneConfig fresh = dispatch::read_phone_config(data_dir);
  if (fresh.home_networks) return;
  fresh.home_networks = std::vector<dispatch::HomeNetwork>{{here->id, here->gateway, core::unix_now_secs()}};
  if (auto written = dispatch::write_phone_config(data_dir, fresh); !written) {
    core::debug_linef("phone: could not note this network as home: {}", written.error());
    return;
  }
  // The caller's copy gains the network only once it is on disk, so the running link does not
  // trust a network the file does not name.
  config.home_networks = fresh.home_networks;
}

// A start copies the host pointer for its loops, so a host registered while the link runs is used
// from the next start on.
void register_phone_host(std::shared_ptr<const PhoneHost> host) {
  LinkState& state = link_state();
  std::lock_guard lock(state.lock);
  state.host = std::move(host);
}

void start_phone_link(const std::filesystem::path& data_dir, const std::filesystem::path& home) {
  start_phone_link(data_dir, home, phone_port());
}

void start_phone_link(const std::filesystem::path& data_dir, const std::filesystem::path& home, std::uint16_t port) {
  LinkState& state = link_state();
  // Held for the whole restart, so two starts, or a start and a stop, cannot interleave. Status
  // calls wait meanwhile.
  std::lock_guard lock(state.lock);
  stop_locked(state);
  state.error.reset();
  state.port = port;
  dispatch::PhoneConfig config = dispatch::read_phone_config(data_dir);
  // The old listeners are already stopped at this point, so for a link that is off or has no valid
  // token this return is the switch-off.
  if (!config.enabled || !dispatch::is_link_token(config.token)) return;
  // Comes before the addresses are worked out, so a "home" road can already be open at the first
  // start.
  if (!config.home_networks) record_first_home_network(data_dir, config);
  {
    std::lock_guard token_lock(state.token->lock);
    state.token->token = config.token;
  }
  const std::vector<std::string> wanted = wanted_addresses(config);
  // Each start makes a new flag. A loop that outlived the stop's wait keeps the old one, still
  // true, and cannot be revived by this start.
  state.stop = std::make_shared<std::atomic<bool>>(false);
  auto host = state.host ? state.host : placeholder_phone_host();
  for (const std::string& address : wanted) {
    auto listener = core::bind_tcp_listener(address, port);
    if (!listener) {
      core::debug_linef("phone: could not listen on {}:{} ({})", address, port, listener.error());
      // Only a failure on loopback reaches the status as an error; an address that cannot be bound
      // is otherwise logged and skipped while the rest still start.
      if (address == "127.0.0.1") state.error = fmt::format("could not listen on port {}: {}", port, listener.error());
      continue;
    }
    core::sys::Fd fd(*listener);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    std::uint16_t bound_port = port;
    // With port 0 the system picks a port for each socket, so the real one is read back; if that
    // fails, the requested port is recorded.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) == 0)
      bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                     : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    // Must be duplicated before `fd` is moved into the start record. The close-on-exec flag keeps
    // child programs from inheriting it and holding the address bound.
    core::sys::Fd wake(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    auto end = std::make_shared<LoopEnd>();
    PhoneServerStart start{
        .listener = std::move(fd),
        .config_dir = data_dir,
        .home = home,
        .stop = state.stop,
        .token = state.token,
        .host = host,
        .router = route_phone_request,
        .admit =
            [data_dir](const sockaddr_storage& peer, const sockaddr_storage& local) {
              // phone.json is read for every connection: a changed road applies at once.
              const auto config = dispatch::read_phone_config(data_dir);
              return admit_peer(address_text(peer), address_text(local), config, interface_addresses(),
                                lan_open_now(config));
            },
        .own_address = [](const sockaddr_storage& peer) { return is_own_address(address_text(peer)); },
        .ended =
            [end] {
              std::lock_guard hold(end->lock);
              end->ended = true;
              end->changed.notify_all();
            },
    };
    // The record goes through a shared pointer so the thread's lambda stays copyable, while the
    // record itself is moved into the server.
    auto shared = std::make_shared<PhoneServerStart>(std::move(start));
    auto started = core::start_detached("phone", [shared] { phone_server(std::move(*shared)); });
    if (!started) {
      core::debug_linef("phone: could not start the accept loop on {} ({})", address, started.error());
      continue;
    }
    // Recorded only after the thread has started; an entry without a loop would make the next stop
    // wait its full 5 s for an end that never comes.
    state.listening.push_back({{address, bound_port}, std::move(wake), end});
  }
}

void stop_phone_listeners() {
  LinkState& state = link_state();
  std::lock_guard lock(state.lock);
  stop_locked(state);
}

// Returns a copy taken under the lock, so the caller can compare or restart without holding it.
std::vector<BoundAddress> phone_bound_addresses() {
  LinkState& state = link_state();
  std::lock_guard lock(state.lock);
  std::vector<BoundAddress> bound;
  for (const Listening& l : state.listening) bound.push_back(l.at);
  return bound;
}

void fill_phone_status(const std::filesystem::path& data_dir, dispatch::PhoneStatus& status) {
  const auto config = dispatch::read_phone_config(data_dir);
  const auto addresses = interface_addresses();
  status.lan_open = lan_open_now(config);
  if (auto overlay = overlay_address(addresses)) status.overlay = dispatch::Json{{"address", *overlay}};
  // The settings, interfaces and router were looked up before this lock, so a slow lookup does not
  // hold up a start or stop.
  LinkState& state = link_state();
  std::lock_guard lock(state.lock);
  status.error = state.error;
  status.running = !state.listening.empty();
  // The error is already copied, so a link that failed to start still tells why. Port, link and
  // code are left as the caller passed them.
  if (!status.running) return;
  status.port = state.listening.front().at.port;
  std::vector<std::string> listened;
  for (const auto& l : state.listening) listened.push_back(l.at.address);
  const std::string shown = shown_address(listened);
  status.url = link_url(shown, *status.port, config.token);
  // The code carries an address the phone can reach: the one from anywhere,
  // else this computer's on the network or the overlay; never loopback.
  std::optional<std::string> coded = status.public_link;
  if (!coded && !is_loopback(shown)) coded = status.url;
  if (coded)
    if (auto modules = qr_modules(*coded)) status.qr_svg = qr_svg(*modules);
}

// The lambda picks the start that takes its port from the environment; the bare name would be
// ambiguous between the two overloads.
dispatch::PhoneLinkHooks phone_link_hooks() {
  return {[](const std::filesystem::path& data_dir, const std::filesystem::path& home) { start_phone_link(data_dir, home); },
          fill_phone_status};
}

}  // namespace tamlix::phone
