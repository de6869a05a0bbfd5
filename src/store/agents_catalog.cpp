/*
 * Joins the shared agents, the bookings and the relay settings into one catalog, and carries out
 * the page's changes to them. A change runs first and only its success leads to a new catalog, so
 * the reply shows the state after the change, while a failure returns its error alone. Building is
 * more than reading: it first clears out withdrawn demo listings.
 */
#include "store/agents_catalog.hpp"

#include <fmt/format.h>


namespace tamlix::store {

namespace fs = std::filesystem;

namespace {

// The row must have a card, which is read unchecked. A missing or blank publisher falls back to
// the card's team, a blank category to "Team". A row with a card and an error is still listed,
// with installed false.
AgentListing listing_of(const core::SharedAgentRow& row) {
  const core::Card& card = *row.card;
  const core::StoreInfo store = card.store.value_or(core::StoreInfo{});
  return AgentListing{
      .name = card.name,
      .title = core::agent_label(card),
      .publisher = store.publisher.empty() ? card.team : store.publisher,
      .category = store.category.empty() ? "Team" : store.category,
      .description = card.description,
      .tagline = store.tagline,
      .knows = card.knows,
      .actions = store.actions,
      .demo = store.demo,
      .installed = !row.error,
      .source = row.source,
      .commit = row.commit,
      .try_line = store.try_line,
      .installable = false,
      .disclaimer = store.disclaimer,
  };
}

}  // namespace

StoreCatalog build_store_catalog(const fs::path& data, const SharedAgentsAccess& agents) {
  // Comes before the list is read, or an agent removed here would still show in this reply.
  remove_withdrawn_demo_listings(data, agents);
  const std::vector<core::SharedAgentRow> rows = agents.list(data);
  StoreCatalog catalog;
  for (const core::SharedAgentRow& row : rows)
    if (row.card) catalog.agents.push_back(listing_of(row));
  catalog.bookings = load_bookings(data);
  // Only cards without an error go in here, a narrower set than the listings above.
  catalog.relays = relay_views(data, installed_agent_cards(rows));
  return catalog;
}

Result<StoreCatalog> install_store_demo(const fs::path&, const fs::path&, std::string_view name) {
  // The store has no demo listing to install from.
  return fail(fmt::format("{} is not one of the store's demos", name));
}

Result<StoreCatalog> store_remove_body(const fs::path& data, const SharedAgentsAccess& agents, std::string_view name) {
  TAMLIX_TRY(agents.remove(data, name));
  return build_store_catalog(data, agents);
}

Result<StoreCatalog> store_settle_body(const fs::path& data, const SharedAgentsAccess& agents, std::string_view code,
                                       std::string_view status) {
  if (status != "confirmed" && status != "declined") return fail(fmt::format("{} is not confirmed or declined", status));
  TAMLIX_TRY(update_bookings(data, [&](std::vector<Booking>& bookings) -> Result<void> {
    for (Booking& b : bookings) {
      // A settled booking no longer matches, so confirming a code and then declining it fails the
      // second time.
      if (b.code == code && b.status == "requested") {
        b.status = std::string(status);
        return {};
      }
    }
    // This error makes the update return before it writes, so the file stays as it was.
    return fail(fmt::format("no request {} is waiting", code));
  }));
  return build_store_catalog(data, agents);
}

Result<StoreCatalog> store_set_relay_body(const fs::path& data, const SharedAgentsAccess& agents, std::string_view name,
                                          std::string_view email, std::string_view sms, std::string_view via) {
  TAMLIX_TRY(save_relay(data, installed_agent_cards(agents.list(data)), name, email, sms, via));
  return build_store_catalog(data, agents);
}

}  // namespace tamlix::store
