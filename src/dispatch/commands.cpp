/*
 * Fills a command table with entries that pair a name with an argument struct, a handler and the
 * choice of main thread or pool. A phone handler resolves the folders it needs, stops at the first
 * one that fails, and passes them on with the arguments to a function that does the work. Handlers
 * that change the link or its settings answer with a PhoneStatus. No state is kept here beyond the
 * copies of the link hooks that handlers hold.
 */
#include "dispatch/commands.hpp"

#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/phone_commands.hpp"
#include "dispatch/phone_firewall.hpp"
#include "dispatch/phone_settings.hpp"

namespace tamlix::dispatch {
namespace {

using core::NoArgs;
using core::Runs;

// The home folder, then the data folder: the order the restarting phone commands resolve them.
Result<core::DataAndHome> home_then_data() {
  // When both folders fail to resolve, the page sees the home folder's error, since the second
  // lookup is not reached.
  auto home = TAMLIX_TRY(core::owner_home_dir());
  auto data = TAMLIX_TRY(core::app_config_dir());
  return core::DataAndHome{data, home};
}

struct PhoneSetArgs {
  bool enabled = false;
};
TAMLIX_ARGS(PhoneSetArgs, (enabled, req));

// An empty optional makes phone_set_public clear the stored address, so leaving url out is a valid
// call and not an argument error.
struct PhoneSetPublicArgs {
  std::optional<std::string> url;
};
TAMLIX_ARGS(PhoneSetPublicArgs, (url, opt));

// Both strings must be sent even to remove the access key: phone_set_access takes two blank ones
// as clearing it.
struct PhoneSetAccessArgs {
  std::string client_id;
  std::string client_secret;
};
TAMLIX_ARGS(PhoneSetAccessArgs, (client_id, req), (client_secret, req));

// Holds unchecked text; phone_set_lan_road accepts off, home or any and refuses the rest.
struct LanRoadArgs {
  std::string road;
};
TAMLIX_ARGS(LanRoadArgs, (road, req));

// The port the running link listens on, else the one it would take.
std::uint16_t link_port(const std::filesystem::path& data_dir, const PhoneLinkHooks& link) {
  // A status without a port falls through to the default, so the firewall commands have a port to
  // ask about even then.
  if (auto port = phone_status(data_dir, link).port) return *port;
  return DEFAULT_PHONE_PORT;
}

// Handlers capture link by value because they outlive this call, and one overload of
// register_dispatch_commands passes a temporary; a reference capture would dangle.
void register_phone_commands(core::CommandTable& table, const PhoneLinkHooks& link) {
  // Runs on the main thread, so the time it takes counts toward the handler's slow-dispatch limit;
  // the pool commands below count only their hand-over.
  table.add<NoArgs>(
      "phone_status", [link]() -> Result<PhoneStatus> { return phone_status(TAMLIX_TRY(core::app_config_dir()), link); }, Runs::main);
  table.add<PhoneSetArgs>(
      "phone_set",
      [link](const PhoneSetArgs& a) -> Result<PhoneStatus> {
        auto dirs = TAMLIX_TRY(home_then_data());
        return phone_set(dirs.data_dir, dirs.home, a.enabled, link);
      },
      Runs::pool);
  // Needs the data folder alone, since phone_set_public stores the address without restarting the
  // link.
  table.add<PhoneSetPublicArgs>(
      "phone_set_public",
      [link](const PhoneSetPublicArgs& a) -> Result<PhoneStatus> {
        return phone_set_public(TAMLIX_TRY(core::app_config_dir()), a.url, link);
      },
      Runs::pool);
  table.add<PhoneSetAccessArgs>(
      "phone_set_access",
      [link](const PhoneSetAccessArgs& a) -> Result<PhoneStatus> {
        return phone_set_access(TAMLIX_TRY(core::app_config_dir()), a.client_id, a.client_secret, link);
      },
      Runs::pool);
  table.add<NoArgs>(
      "phone_new_link",
      [link]() -> Result<PhoneStatus> {
        auto dirs = TAMLIX_TRY(home_then_data());
        return phone_new_link(dirs.data_dir, dirs.home, link);
      },
      Runs::pool);
  table.add<NoArgs>(
      "phone_trust_network",
      [link]() -> Result<PhoneStatus> {
        auto dirs = TAMLIX_TRY(home_then_data());
        // The order is forget, then ask: home_network_id runs afterwards and its answer goes
        // straight to phone_trust_network, which refuses an empty one before anything is written.
        forget_home_network();
        return phone_trust_network(dirs.data_dir, dirs.home, home_network_id(), link);
      },
      Runs::pool);
  table.add<core::IdArgs>(
      "phone_forget_network",
      [link](const core::IdArgs& a) -> Result<PhoneStatus> {
        auto dirs = TAMLIX_TRY(home_then_data());
        return phone_forget_network(dirs.data_dir, dirs.home, a.id, link);
      },
      Runs::pool);
  table.add<LanRoadArgs>(
      "phone_set_lan_road",
      [link](const LanRoadArgs& a) -> Result<PhoneStatus> {
        auto dirs = TAMLIX_TRY(home_then_data());
        return phone_set_lan_road(dirs.data_dir, dirs.home, a.road, link);
      },
      Runs::pool);
  table.add<NoArgs>(
      "phone_firewall", [link]() -> Result<std::optional<FirewallReply>> {
        return phone_firewall(link_port(TAMLIX_TRY(core::app_config_dir()), link));
      }, Runs::pool);
  table.add<NoArgs>(
      "phone_firewall_fix", [link]() -> Result<std::optional<FirewallReply>> {
        return phone_firewall_fix(link_port(TAMLIX_TRY(core::app_config_dir()), link));
      }, Runs::pool);
  table.add<NoArgs>(
      "phone_check_access", []() -> Result<std::string> { return check_access_key(TAMLIX_TRY(core::app_config_dir())); }, Runs::pool);
  table.add<NoArgs>(
      "phone_apns_add",
      []() -> Result<std::string> {
        // Home is resolved before the data folder here too, so its error comes first.
        const auto downloads = core::downloads_dir(TAMLIX_TRY(core::owner_home_dir()));
        return phone_apns_add(downloads, TAMLIX_TRY(core::app_config_dir()));
      },
      Runs::pool);
  table.add<NoArgs>(
      "phone_apns_clear", []() -> Result<void> { return phone_apns_clear(TAMLIX_TRY(core::app_config_dir())); }, Runs::pool);
}

// All four channels are required, so a call lacking one fails as an argument error although the
// handler ignores the values.
struct TintArgs {
  double r = 0, g = 0, b = 0, a = 0;
};
TAMLIX_ARGS(TintArgs, (r, req), (g, req), (b, req), (a, req));

}  // namespace

void register_dispatch_commands(core::CommandTable& table, const PhoneLinkHooks& link) {
  table.add<NoArgs>("now_unix", now_unix, Runs::main);
  table.add<NoArgs>("stale_after_secs", stale_after_secs, Runs::main);
  // The main page sends its theme's tint; the window look takes its tint from
  // its own sources, so the colour is read and changes nothing.
  table.add<TintArgs>("set_glass_tint", [](const TintArgs&) {}, Runs::main);
  register_phone_commands(table, link);
}

// The phone names are registered even without a link server, so a page calling one doesn't get the
// command-not-found answer.
void register_dispatch_commands(core::CommandTable& table) { register_dispatch_commands(table, PhoneLinkHooks{}); }

}  // namespace tamlix::dispatch
