/*
 * Reads and writes the store's two JSON files and clears away withdrawn demo listings. Loads and
 * updates share one reader that tells apart a missing file, one that does not read, and a value. A
 * plain load turns the first two into an empty value and takes no lock. An update holds the file's
 * lock from the read to the atomic write, so that two updates cannot overwrite each other's
 * change.
 */
#include "store/agents_store.hpp"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"

namespace tamlix::store {

namespace fs = std::filesystem;

namespace {

fs::path store_dir(const fs::path& data) { return data / "store"; }

// None for no file, an empty optional inside for one that is there but does
// not read as T.
template <class T>
std::optional<std::optional<T>> load(const fs::path& file) {
  // The outer layer is empty when reading failed, the inner one when there is no file.
  auto text = core::read_regular_file(file);
  // The typed empty optional fills the outer layer of the answer. With std::nullopt a failed read
  // would pass for a missing file, and an update would replace the file without keeping it aside.
  if (!text) return std::optional<T>();
  if (!*text) return std::nullopt;
  auto read = core::json::read_text<T>(**text);
  if (!read) return std::optional<T>();
  return std::optional<T>(std::move(*read));
}

template <class T>
T load_or_empty(const fs::path& file) {
  auto kept = load<T>(file);
  return kept && *kept ? std::move(**kept) : T{};
}

template <class T>
Result<void> update(const fs::path& file, const std::function<Result<void>(T&)>& change) {
  std::error_code ec;
  // A fresh data folder has no "store" folder yet to write into.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  auto kept = load<T>(file);
  T value = kept && *kept ? std::move(**kept) : T{};
  // Runs before the old file is set aside, so a refused change leaves even a file that does not
  // read in its place.
  TAMLIX_TRY(change(value));
  if (kept && !*kept) {
    // Whatever the owner had there stays readable beside the new file.
    auto aside = core::keep_aside(file);
    core::debug_linef("store: {} did not read; kept as {}", core::path_text(file),
                      aside ? core::path_text(*aside) : aside.error());
  }
  return core::write_file_atomic(file, core::json::write_pretty(value));
}

}  // namespace

fs::path relay_path(const fs::path& data) { return store_dir(data) / "relay.json"; }
fs::path bookings_path(const fs::path& data) { return store_dir(data) / "bookings.json"; }
fs::path store_sources_path(const fs::path& data, std::string_view name) {
  return store_dir(data) / "sources" / std::string(name);
}

std::vector<Booking> load_bookings(const fs::path& data) { return load_or_empty<std::vector<Booking>>(bookings_path(data)); }
Relays load_relays(const fs::path& data) { return load_or_empty<Relays>(relay_path(data)); }

Result<void> update_bookings(const fs::path& data, const std::function<Result<void>(std::vector<Booking>&)>& change) {
  return update<std::vector<Booking>>(bookings_path(data), change);
}

Result<void> update_relays(const fs::path& data, const std::function<Result<void>(Relays&)>& change) {
  return update<Relays>(relay_path(data), change);
}

std::vector<core::Card> installed_agent_cards(const std::vector<core::SharedAgentRow>& agents) {
  std::vector<core::Card> cards;
  for (const core::SharedAgentRow& row : agents)
    if (row.card && !row.error) cards.push_back(*row.card);
  return cards;
}

void remove_withdrawn_demo_listings(const fs::path& data, const SharedAgentsAccess& agents) {
  for (std::string_view name : kWithdrawnDemoListings) {
    const fs::path sources = store_sources_path(data, name);
    bool named = false;
    bool from_store = false;
    for (const core::SharedAgentRow& row : agents.list(data)) {
      // A row counts by its name even when it has an error or no card, since its clone may still
      // depend on the sources folder.
      if (row.name != name) continue;
      named = true;
      if (!row.source.empty() && fs::path(row.source) == sources) from_store = true;
    }
    if (from_store) {
      // Its sources folder goes at a later run, once nothing is cloned from it.
      if (auto removed = agents.remove(data, name); !removed)
        core::debug_linef("store: could not remove withdrawn {}: {}", name, removed.error());
      // The folder stays for this run whether or not the removal worked. Once a later run finds no
      // row of that name, it passes both checks and deletes the folder.
      continue;
    }
    if (named) continue;
    std::error_code ec;
    // symlink_status does not follow links, so a link standing in the folder's place is no
    // directory here and is left alone.
    if (fs::is_directory(fs::symlink_status(sources, ec))) fs::remove_all(sources, ec);
  }
}

}  // namespace tamlix::store
