/*
 * Decides whether a store's list may be used for installing, and says why when it may not.
 * check_store_list_with sends a company store to load_store and handles the App Store itself. Both
 * fetch signed.json, narrow the keys to the pinned ones, check the list against the highest
 * version seen from that store, and record the new version only once the list is accepted.
 * Failures come back as a StoreListCheck with a sentence in it, not as an error. An expired list
 * is still recorded, but isn't usable.
 */
#include "store/store_list.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/web_url.hpp"
#include "guards/work_build.hpp"
#include "core/text.hpp"
#include "store/store_keys.hpp"
#include "store/store_site.hpp"
#include "store/store_view.hpp"
#include "store_build.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

// Used for log lines: a web store shows its host alone, and a folder store, which has no host, one
// fixed word.
std::string host_or_folder(const StoreSource& source) {
  return source.kind == StoreSource::Kind::folder ? std::string("folder") : core::address_host(source.address);
}

// Undoes the prefix store_index.cpp puts on its sentences: "signed.json: made in the future"
// becomes "made in the future". Other text passes unchanged.
std::string without_prefix(std::string_view sentence) {
  constexpr std::string_view prefix = "signed.json: ";
  if (sentence.starts_with(prefix)) sentence.remove_prefix(prefix.size());
  return std::string(sentence);
}

std::int64_t now_ms() { return static_cast<std::int64_t>(core::now_unix_ms()); }

// The keys that may sign this store's list. A store the build pins keys for
// takes only the keys whose digest (the SHA-256 of the key's SPKI form, whose
// first 16 digits are its id) is pinned, so a key that leaked from elsewhere
// or was slipped into a profile cannot speak for it; a list signed only by a
// key the pins leave out is refused with its own reason.
Result<std::vector<TrustedKey>> keys_for_pins(const StoreSource& source, std::string_view pins_text,
                                              std::vector<TrustedKey> keys, std::string_view body) {
  // A folder store, an address that gives no store id and a store without pins all keep the full
  // set of keys.
  if (source.kind != StoreSource::Kind::web) return keys;
  const auto store_id = guards::store_id_of(source.address);
  if (!store_id) return keys;
  const std::vector<std::string> pins = guards::store_pins(pins_text, *store_id);
  if (pins.empty()) return keys;
  std::vector<TrustedKey> pinned;
  for (const TrustedKey& key : keys) {
    const std::string raw(reinterpret_cast<const char*>(key.key.raw.data()), key.key.raw.size());
    // The whole digest is compared, not just the 16 digits that form the key's id.
    if (std::find(pins.begin(), pins.end(), core::sha256_hex(core::ed25519_spki(raw))) != pins.end())
      pinned.push_back(key);
  }
  // Tells two failures apart. If the full set verifies the list but the pinned set doesn't, the
  // signer is a known key that isn't pinned, and the sentence names it. If neither verifies, the
  // pinned keys are returned, perhaps none, and the caller's own check gives the reason.
  if (!check_signed_envelope(body, "signed.json", pinned))
    if (auto signer = check_signed_envelope(body, "signed.json", keys))
      return fail(fmt::format("signed.json is signed by store key {}, which isn't a key this Tamlix pins for that store",
                              signer->key_id));
  return pinned;
}

StoreListCheck app_store_refusal(std::string_view inner) {
  return refused_list(fmt::format(
      "Tamlix couldn't trust the App Store's list ({}), so nothing can be installed from it right now.", inner));
}

// The record of what one store's list showed, kept for the version guard.
void record_seen(const fs::path& data_dir, const StoreSource& source, std::uint64_t version, std::int64_t expires_ms,
                 const std::function<void(State&)>& more = {}) {
  // `more` runs inside the same update, so what it changes is stored together with the version it
  // belongs to.
  update_stores_state(data_dir, [&](State& state) {
    state.seen[store_cache_key(source)] = Seen{version, expires_ms, core::unix_now_secs()};
    if (more) more(state);
    return true;
  });
}

// An expired list still counts as checked, but is marked out of date and not usable. The caller
// adds the sentence for that.
StoreListCheck loaded(std::vector<Revoked> revoked, FileRef catalog, std::optional<FileRef> index, std::uint64_t version,
                      bool expired) {
  StoreListCheck out;
  out.revoked = std::move(revoked);
  out.catalog = std::move(catalog);
  out.index = std::move(index);
  out.version = version;
  out.checked = true;
  out.out_of_date = expired;
  out.usable = !expired;
  return out;
}

// A person's store: the view checked, then its served files held to what its entries make.
Result<StoreListCheck> load_store_view(const fs::path& data_dir, const StoreSource& source, std::string_view company,
                                       const Json& view, const std::vector<TrustedKey>& keys, std::uint64_t seen,
                                       std::optional<std::string>& fetch_failure) {
  // The clock is read once, so the check of the view and the expiry test below can't disagree.
  const std::int64_t now = now_ms();
  CheckedView checked = TAMLIX_TRY(check_store_view(view, keys, now, seen, company));
  StoreHead& head = checked.head;
  // The signed entries decide what the catalog and the index must hold; the served files are only
  // compared with this result.
  const StoreViewFiles expected = build_store_view(head.payload["catalog"], checked.entries);
  // Slot 0 is the catalog and slot 1 the index, in the order of `files`; the call to loaded at the
  // end relies on it.
  std::optional<FileRef> refs[2];
  const std::pair<const char*, const Json*> files[] = {{"catalog", &expected.catalog}, {"index", &expected.index}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string name = fmt::format("{}.json", files[i].first);
    auto body = fetch_store_file(data_dir, source, "catalog/" + name, true);
    if (!body) {
      // Set only when a download fails, so load_store can say that it couldn't check the list and
      // not that it couldn't trust it.
      fetch_failure = body.error().sentence;
      return fail(body.error().sentence);
    }
    auto served = core::json::parse_text(*body);
    if (!served || core::json::json_values_differ(*served, *files[i].second))
      return fail(fmt::format("its {} isn't what its signed entries make", files[i].first));
    // The size and digest come from the served bytes that were just compared, so the reference
    // names exactly those bytes.
    refs[i] = FileRef{name, body->size(), core::sha256_hex(*body)};
  }
  const bool expired = now >= head.expires_ms;
  // Comes after both files matched: a view that fails leaves the recorded version as it was.
  record_seen(data_dir, source, head.version, head.expires_ms);
  return loaded(std::move(head.revoked), std::move(*refs[0]), std::move(refs[1]), head.version, expired);
}

std::string out_of_date_sentence(const StoreSource& source) {
  return fmt::format("{} list is out of date, so nothing can be installed or updated from it. Ask IT to re-sign the store.",
                     store_possessive(source));
}

}  // namespace

StoreListCheck refused_list(std::string message) {
  StoreListCheck out;
  out.message = std::move(message);
  return out;
}

// The log gets the full sentence, while the user gets a shorter reason.
StoreListCheck refuse_store_list(const StoreSource& source, std::string_view company, std::string_view sentence) {
  core::debug_linef("store: {} ({}) refused: {}", host_or_folder(source), company, sentence);
  // The case is chosen by the wording of the error, so this text must stay in step with the
  // sentence the signature check gives.
  const std::string reason = sentence.find("not signed by a store key") != std::string_view::npos
                                 ? fmt::format("it isn't signed with {}'s store key", company)
                                 : without_prefix(sentence);
  return refused_list(fmt::format("Tamlix couldn't trust {} list ({}), so nothing can be installed from it.",
                                  store_possessive(source), reason));
}

StoreTrust builtin_store_trust() {
  // The values fill StoreTrust in the order of its fields. The two pin texts are joined by a line
  // break so that the last line of one doesn't run into the first of the other.
  return {builtin_store_key("index"), builtin_store_key("root"), std::string(build::kCompanyKeyLines),
          guards::read_company_policy().company_stores,
          fmt::format("{}\n{}", guards::kBuiltInStorePins, guards::kBuildStorePins)};
}

StoreListCheck load_store(const fs::path& data_dir, const StoreSource& source, std::string_view company,
                          const std::vector<std::string>& key_texts, std::string_view pins) {
  std::vector<TrustedKey> keys;
  // A text that doesn't parse as a key is passed over; the store is refused only when none is
  // left, which covers an empty list of keys too.
  for (const std::string& text : key_texts)
    if (auto key = parse_public_key_raw(text)) keys.push_back(std::move(*key));
  if (keys.empty())
    return refused_list(fmt::format("Your organisation's store keys for {} aren't keys Tamlix can use, so nothing can be "
                                    "installed from it. Ask IT to check the Tamlix profile.",
                                    store_display_name(source)));
  auto body = fetch_store_file(data_dir, source, "catalog/signed.json", true);
  if (!body) {
    // 404 is an answer, namely that there is no signed list. Any other failure means the list
    // couldn't be checked.
    if (body.error().status == 404)
      return refused_list(fmt::format("{} isn't signed, so Tamlix won't install from it.", store_display_name(source)));
    return refused_list(fmt::format("Tamlix couldn't check {} list ({}), so nothing can be installed right now.",
                                    store_possessive(source), body.error().sentence));
  }
  // `keys` is moved from here and must not be read until it is assigned again below.
  auto pinned = keys_for_pins(source, pins, std::move(keys), *body);
  if (!pinned) return refuse_store_list(source, company, pinned.error());
  keys = std::move(*pinned);
  // Kept to the end of the function, so it spans both reading the version seen and recording the
  // new one. The version guard relies on no other list being recorded in between.
  auto held = hold_stores_state();
  const State state = store_sources_state(data_dir);
  const auto seen_it = state.seen.find(store_cache_key(source));
  // A store without a record counts as version 0, which any list passes, since versions start at
  // 1.
  const std::uint64_t seen = seen_it == state.seen.end() ? 0 : seen_it->second.version;

  auto parsed = core::json::parse_text(*body);
  // The format is read here before any signature check, but it only picks the route:
  // check_store_view and read_store_index are each given the keys and do their own checking.
  if (parsed && parsed->is_object() && core::json::text_of(*parsed, "format") == "tamlix.store-view/1") {
    std::optional<std::string> fetch_failure;
    auto result = load_store_view(data_dir, source, company, *parsed, keys, seen, fetch_failure);
    if (!result) {
      if (fetch_failure)
        return refused_list(fmt::format("Tamlix couldn't check {} list ({}), so nothing can be installed right now.",
                                        store_possessive(source), *fetch_failure));
      return refuse_store_list(source, company, result.error());
    }
    if (result->out_of_date) result->message = out_of_date_sentence(source);
    return std::move(*result);
  }
  auto index = read_store_index(*body, keys, now_ms(), seen);
  if (!index) return refuse_store_list(source, company, index.error());
  // A valid signature isn't enough, as the list must also name this company; a list without an org
  // compares unequal and is refused. This stands before record_seen, so such a list can't raise
  // the recorded version.
  if (index->org != company)
    return refused_list(fmt::format("{} list is signed for {}, not {}, so Tamlix won't install from it.",
                                    store_possessive(source), index->org.value_or("no company"), company));
  record_seen(data_dir, source, index->version, index->expires_ms);
  StoreListCheck out = loaded(std::move(index->revoked), std::move(index->catalog), std::move(index->index),
                              index->version, index->expired);
  if (out.out_of_date) out.message = out_of_date_sentence(source);
  return out;
}

StoreListCheck check_store_list_with(const fs::path& data_dir, const StoreSource& source, const StoreTrust& trust) {
  // A company name on the source marks a company store; everything after this block is about the
  // App Store.
  if (!source.company.empty()) {
    std::vector<std::string> texts;
    // The first policy entry for the company decides, even if a later one names it again.
    for (const auto& p : trust.policy_stores)
      if (p.org == source.company) {
        texts = p.store_keys;
        break;
      }
    // The keys from the company key lines are used only when the policy gave none. A repeated key
    // is added once.
    if (texts.empty())
      for (std::string& key : company_keys(trust.company_key_lines, source.company))
        if (std::find(texts.begin(), texts.end(), key) == texts.end()) texts.push_back(std::move(key));
    // A company store is never used unsigned: without keys its list cannot be trusted.
    return load_store(data_dir, source, source.company, texts, trust.pins);
  }
  auto body = fetch_store_file(data_dir, source, "catalog/signed.json", true);
  if (!body) {
    if (body.error().status != 404)
      return refused_list(fmt::format(
          "Tamlix couldn't check the App Store's list ({}), so nothing can be installed right now.", body.error().sentence));
    // A folder without signed.json is usable but not marked as checked, and it carries no catalog
    // reference. In return, the state is set to require countersigning.
    if (source.kind == StoreSource::Kind::folder) {
      update_stores_state(data_dir, [](State& state) {
        // The requirement is already on, so there is nothing to change.
        if (state.countersign_required) return false;
        state.countersign_required = true;
        return true;
      });
      StoreListCheck out;
      out.usable = true;
      return out;
    }
    auto url = core::parse_web_url(source.address);
    // A 404 under this path is put down to the program's age and not to the store, so the caller
    // is told that an update is needed.
    if (url && url->path.starts_with("/w/")) {
      StoreListCheck out = refused_list("This version of Tamlix can't reach the App Store. Update Tamlix.");
      out.update_needed = true;
      return out;
    }
    return refused_list("This App Store isn't signed, so Tamlix won't install from it.");
  }
  auto index_keys = keys_for_pins(source, trust.pins, trust.index_keys, *body);
  if (!index_keys) {
    core::debug_linef("store: {} refused: {}", host_or_folder(source), index_keys.error());
    return app_store_refusal(index_keys.error());
  }
  // As in load_store, this spans the reading and the recording of the version.
  auto held = hold_stores_state();
  const State state = store_sources_state(data_dir);
  const auto seen_it = state.seen.find(store_cache_key(source));
  const std::uint64_t seen = seen_it == state.seen.end() ? 0 : seen_it->second.version;
  const Revocations revocations = effective_revoked_keys(data_dir, trust.root_keys);
  // Looks for the signer before the list is read, so that a revoked key is refused with its own
  // reason. If no key verifies the envelope, nothing is decided here and read_store_index below
  // gives the error.
  if (auto signer = check_signed_envelope(*body, "signed.json", *index_keys)) {
    if (auto revoked = signer_revoked(revocations, "signed.json", signer->key_id)) {
      core::debug_linef("store: {}", *revoked);
      return app_store_refusal(*revoked);
    }
  }
  auto index = read_store_index(*body, *index_keys, now_ms(), seen);
  if (!index) {
    core::debug_linef("store: {} refused: {}", host_or_folder(source), index.error());
    return app_store_refusal(without_prefix(index.error()));
  }
  record_seen(data_dir, source, index->version, index->expires_ms, [&](State& st) {
    // `seen` is kept per store, but the revocations are shared by the whole state. If they came
    // from version 9 and another source now shows an accepted version 7, its `seen` becomes 7
    // while the revocations of version 9 stay. An equal version replaces them.
    if (index->version < st.revoked_version) return;
    st.revoked = index->revoked;
    st.revoked_keys = index->revoked_keys;
    st.revoked_version = index->version;
    if (!index->countersign_required)
      core::debug_linef("store: list v{} says countersign optional; held to required", index->version);
    // Set whatever the list says; "optional" only leaves a line in the log.
    st.countersign_required = true;
  });
  // Must follow record_seen, whose callback copies the revocations out of `index` before they are
  // moved away here.
  StoreListCheck out = loaded(std::move(index->revoked), std::move(index->catalog), std::move(index->index),
                              index->version, index->expired);
  if (out.out_of_date)
    out.message = "The App Store's list is out of date, so nothing can be installed or updated right now. It may be "
                  "offline, or someone may be holding back updates.";
  return out;
}

StoreListCheck check_store_list(const fs::path& data_dir, const StoreSource& source) {
  // The company policy is read again on each call, through builtin_store_trust.
  return check_store_list_with(data_dir, source, builtin_store_trust());
}

}  // namespace tamlix::store
