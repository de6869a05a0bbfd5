#pragma once
// The agents store as the Apps page shows it: the shared agents as listings,
// the bookings and requests made through them, and where each agent's
// requests go; and the changes the page makes to it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/agents_store.hpp"
#include "store/request_relays.hpp"

namespace tamlix::store {

// One shared agent as a listing of the store.
struct AgentListing {
  std::string name;
  std::string title;
  std::string publisher;
  std::string category;
  std::string description;
  std::string tagline;
  std::vector<std::string> knows;
  std::vector<std::string> actions;
  bool demo = false;
  bool installed = false;
  std::string source;
  std::string commit;
  std::string try_line;
  bool installable = false;  // the store has no demo listing to install
  std::string disclaimer;
};
TAMLIX_RECORD(AgentListing,
  (name, req),
  (title, req),
  (publisher, req),
  (category, req),
  (description, req),
  (tagline, req),
  (knows, req),
  (actions, req),
  (demo, req),
  (installed, req),
  (source, req),
  (commit, req),
  (try_line, req),
  (installable, req),
  (disclaimer, req));

struct StoreCatalog {
  std::vector<AgentListing> agents;
  std::vector<Booking> bookings;
  std::vector<RelayView> relays;
};
TAMLIX_RECORD(StoreCatalog, (agents, req), (bookings, req), (relays, req));

// Built afresh from the shared agents and the two store files. Never fails.
StoreCatalog build_store_catalog(const std::filesystem::path& data, const SharedAgentsAccess& agents);

// The work of the store commands; each but the install answers the catalog.
Result<StoreCatalog> install_store_demo(const std::filesystem::path& data, const std::filesystem::path& home,
                                        std::string_view name);
Result<StoreCatalog> store_remove_body(const std::filesystem::path& data, const SharedAgentsAccess& agents,
                                       std::string_view name);
Result<StoreCatalog> store_settle_body(const std::filesystem::path& data, const SharedAgentsAccess& agents,
                                       std::string_view code, std::string_view status);
Result<StoreCatalog> store_set_relay_body(const std::filesystem::path& data, const SharedAgentsAccess& agents,
                                          std::string_view name, std::string_view email, std::string_view sms,
                                          std::string_view via);

}  // namespace tamlix::store
