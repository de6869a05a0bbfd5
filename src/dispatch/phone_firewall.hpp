#pragma once
// Whether the desktop's firewall lets a phone on the same network through to
// the phone link, and opening the link's port when the owner asks. The
// firewall tools a distribution runs are asked: firewalld (firewall-cmd)
// zone by zone, or ufw, whose rules only root may read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::dispatch {

inline constexpr std::uint16_t DEFAULT_PHONE_PORT = 8477;

struct FirewallNet {
  std::string name;      // the zone (firewalld), or "ufw"
  std::string category;  // what the zone covers ("interfaces: wlp2s0"), or the firewall's own word
  bool tailscale = false;
  std::string state;     // "allowed", "blocked", or "unasked" where only root may look
};
TAMLIX_RECORD(FirewallNet, (name), (category), (tailscale), (state));

struct FirewallReply {
  std::vector<FirewallNet> nets;
  bool ok = false;
};
TAMLIX_RECORD(FirewallReply, (nets), (ok));

// What firewall-cmd --get-active-zones prints, as the zones and what they cover.
std::vector<FirewallNet> firewalld_zones(std::string_view active_zones);

// The firewall's answer for the port; none when no firewall tool runs here.
Result<std::optional<FirewallReply>> phone_firewall(std::uint16_t port);

// Opens the port where the firewall blocks it (firewalld: in each blocking
// zone, now and for good; ufw: through pkexec, which asks for the
// administrator's password), then answers as phone_firewall.
Result<std::optional<FirewallReply>> phone_firewall_fix(std::uint16_t port);

}  // namespace tamlix::dispatch
