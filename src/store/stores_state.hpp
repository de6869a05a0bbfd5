#pragma once
// What the store list checks learned and keep between runs
// (apps/store-index.json), and the questions the rest of the program asks of
// it: has the store revoked the key an app is signed with.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "store/store_keys.hpp"

namespace tamlix::store {

// The last signed list accepted from one store.
struct Seen {
  std::uint64_t version = 0;
  std::int64_t expires_ms = 0;
  std::int64_t checked_at = 0;
};
TAMLIX_RECORD(Seen,
  (version, req),
  (expires_ms, req),
  (checked_at, req));

// An app (or some of its builds) the App Store's list turns off.
struct Revoked {
  std::string id;
  std::optional<std::vector<std::uint64_t>> builds;  // none: every build
  std::string reason;
  std::string at;
};
TAMLIX_RECORD(Revoked,
  (id, req),
  (builds, opt),
  (reason, req),
  (at, req));

struct State {
  std::map<std::string, Seen> seen;
  std::vector<Revoked> revoked;
  std::uint64_t revoked_version = 0;
  std::vector<RevokedKey> revoked_keys;
  bool countersign_required = false;
};
TAMLIX_RECORD(State,
  (seen),
  (revoked),
  (revoked_version),
  (revoked_keys),
  (countersign_required));

// apps/store-index.json in the data folder.
std::filesystem::path store_index_path(const std::filesystem::path& data_dir);

// The stores state; anything that does not read whole gives the empty state.
State store_sources_state(const std::filesystem::path& data_dir);
// Read, change and save while holding the process's stores-state lock and
// the file's own (a kit script or another copy may write it too). The change
// may leave the state as it was by returning false; the state it left. The
// state is written whole; a file there that does not read is set aside
// first. Failures are logged, not returned: the checks go on without it.
State update_stores_state(const std::filesystem::path& data_dir, const std::function<bool(State&)>& change);

// The process's stores-state lock, for a check that reads the state, works
// and then records what it learned (update_stores_state takes it again).
std::unique_lock<std::recursive_mutex> hold_stores_state();

// The key texts recorded for the org in company key lines ("org|64 hex"
// entries split at ";" and line feeds), lower-cased, in order.
std::vector<std::string> company_keys(std::string_view lines, std::string_view org);

// The store's reason when it turned this build of the app off; none otherwise.
std::optional<std::string> store_turned_off(const std::filesystem::path& data_dir, std::string_view app_id,
                                            std::uint64_t build);

// The store's reason when it revoked the developer key with this id; none
// otherwise (ids compare byte for byte).
std::optional<std::string> key_revoked(const std::filesystem::path& data_dir, std::string_view key_id);

}  // namespace tamlix::store
