#pragma once
// Where a store agent's requests go: the owner's setting, else the address on
// the agent's card; and the guard that keeps a demo agent from ever sending
// to the real business it stands for.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_agents.hpp"
#include "core/result.hpp"
#include "store/agents_store.hpp"

namespace tamlix::store {

// What the catalog shows for one agent that takes requests.
struct RelayView {
  std::string agent;
  std::string title;  // the card's team
  std::string email;
  std::string sms;
  std::string via;
  bool custom = false;  // the owner has a setting for it
  bool demo = false;
};
TAMLIX_RECORD(RelayView, (agent, req), (title, req), (email, req), (sms, req), (via, req), (custom, req), (demo, req));

// The card's store section offers the action "request", exactly so written.
bool relays_requests(const core::Card& card);

// The address between the last "<" and the last ">" of the card's owner,
// when it looks like an e-mail address; else empty.
std::string default_relay_address(const core::Card& card);

// The first of the card's never_relay entries, as the card writes it, that
// the address or number belongs to.
std::optional<std::string> never_relay_hit(const core::Card& card, std::string_view address);

bool looks_like_email(std::string_view text);

// The number as stored ("+" and digits, or digits alone), or none when it is
// not a phone number of 7 to 16 digits.
std::optional<std::string> phone_number_form(std::string_view number);

// One view for each installed agent card that takes requests, in the order given.
std::vector<RelayView> relay_views(const std::filesystem::path& data, const std::vector<core::Card>& cards);

// Checks and saves the owner's setting for the named agent; both fields empty
// clears it.
Result<void> save_relay(const std::filesystem::path& data, const std::vector<core::Card>& cards, std::string_view name,
                        std::string_view email, std::string_view sms, std::string_view via);

}  // namespace tamlix::store
