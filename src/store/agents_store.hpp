#pragma once
// The agents store's own files in the data folder: the bookings and requests
// made through store agents, the owner's relay settings (where each agent's
// requests go), and the source folders of the store's demo listings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_agents.hpp"
#include "core/result.hpp"

namespace tamlix::store {

// What the agents store needs of the installed shared agents. They live in an
// area built on this one, so the caller hands their reader and remover in.
struct SharedAgentsAccess {
  std::function<std::vector<core::SharedAgentRow>(const std::filesystem::path& data)> list;
  std::function<Result<void>(const std::filesystem::path& data, std::string_view name)> remove;
};

// The cards of the agents that are installed and usable (a card, no error), in order.
std::vector<core::Card> installed_agent_cards(const std::vector<core::SharedAgentRow>& agents);

// One booking or request made through a store agent.
struct Booking {
  std::string agent;
  std::string slot;  // the local date and time the agent offered, "2026-10-08T14:30"
  std::string what;
  std::string with;
  std::string code;  // the confirmation code; names a request when it is settled
  std::uint64_t at = 0;  // larger is newer
  bool demo = false;
  std::string status;  // "" for a plain booking, else "requested", "confirmed" or "declined"
  std::string to;      // where a request went
};
TAMLIX_RECORD(Booking,
  (agent, req),
  (slot, req),
  (what, req),
  (with, req),
  (code, req),
  (at, req),
  (demo, req),
  (status, def | omit_empty),
  (to, def | omit_empty));

// The owner's setting for one agent's requests.
struct Relay {
  std::string email;
  std::string sms;  // "+" and digits, or digits only
  std::string via;  // "email" or "text"
};
TAMLIX_RECORD(Relay, (email), (sms), (via));

// By agent name, in byte order.
using Relays = std::map<std::string, Relay>;

std::filesystem::path relay_path(const std::filesystem::path& data);
std::filesystem::path bookings_path(const std::filesystem::path& data);
std::filesystem::path store_sources_path(const std::filesystem::path& data, std::string_view name);

// Never fail: a missing file or one that does not read is no bookings, no settings.
std::vector<Booking> load_bookings(const std::filesystem::path& data);
Relays load_relays(const std::filesystem::path& data);

// Read, change and write one file under its lock. A file that is there but
// does not read is kept aside (and logged) before the new one replaces it,
// so nothing the owner had is lost. A change that fails writes nothing.
Result<void> update_bookings(const std::filesystem::path& data,
                             const std::function<Result<void>(std::vector<Booking>&)>& change);
Result<void> update_relays(const std::filesystem::path& data, const std::function<Result<void>(Relays&)>& change);

// The listings the store no longer offers.
inline constexpr std::string_view kWithdrawnDemoListings[] = {"harbor-dental", "quayside-motors"};

// Removes a shared agent installed from a withdrawn listing, and at a later
// run the listing's leftover sources folder. An agent of the same name
// cloned from anywhere else is left alone. Never fails.
void remove_withdrawn_demo_listings(const std::filesystem::path& data, const SharedAgentsAccess& agents);

}  // namespace tamlix::store
