/*
 * Checks a signed store view and rebuilds the plain catalog and index from its payloads.
 * check_store_view runs the shape check, then the head, then the entries; each entry is measured
 * against the head's payload, so the head has to pass first. The opened payloads are what
 * build_store_view spreads into cards, sections, spotlight and developers. That builder verifies
 * nothing itself and relies on its caller for checked payloads.
 */
#include "store/store_view.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/threads.hpp"
#include "store/store_catalog.hpp"
#include "store/store_index.hpp"
#include "store/store_records.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

bool same(const Json& a, const Json& b) { return !core::json::json_values_differ(a, b); }

// The JSON library may hold a whole number as signed or unsigned, so both are taken; a negative, a
// fraction or a string gives none.
std::optional<std::uint64_t> position_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A stable sort by position, values without one after every number.
template <class T>
void sort_by_position(std::vector<std::pair<std::optional<std::uint64_t>, T>>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    // Two values without a position compare as equal and keep their order: 2, none, 0, 2 becomes
    // 0, 2, 2, none, the first 2 still ahead of the second.
    if (!b.first) return a.first.has_value();
    return a.first && *a.first < *b.first;
  });
}

bool same_package(const Json& catalog, const Json& index) {
  const Json& a = member_or_null(catalog, "package");
  const Json& b = member_or_null(index, "package");
  // The index's package must have exactly the three members compared below; the catalog's may
  // carry more.
  if (!b.is_object() || b.size() != 3) return false;
  for (const char* key : {"path", "bytes", "sha256"})
    if (!b.contains(key) || !same(member_or_null(a, key), b[key])) return false;
  return true;
}

}  // namespace

Result<void> check_store_view_shape(const Json& view) {
  if (!view.is_object() || !member_or_null(view, "entries").is_array() ||
      core::json::text_of(view, "format") != "tamlix.store-view/1" || !member_or_null(view, "head").is_object())
    return fail("signed.json: a person's store must be { format: tamlix.store-view/1, head, entries }");
  return {};
}

Result<StoreHead> check_store_head(const Json& head, const std::vector<TrustedKey>& keys, std::int64_t now_ms,
                                   std::uint64_t seen_version, std::string_view company) {
  Json p = TAMLIX_TRY(open_signed_value(head, "signed.json head", keys));
  if (core::json::text_of(p, "format") != "tamlix.store-head/1")
    return fail("signed.json head: payload format must be tamlix.store-head/1");
  StoreHead out;
  const auto version = positive_member(p, "version");
  if (!version) return fail("signed.json head: version must be a positive integer");
  out.version = *version;
  const auto made = time_member(p, "madeAt"), expires = time_member(p, "expires");
  if (!made || !expires || *made >= *expires)
    return fail("signed.json head: madeAt and expires must be times, expires after madeAt");
  out.made_at_ms = *made;
  out.expires_ms = *expires;
  // The version last seen passes again, so an unchanged view can be re-read: with 7 seen, 7 and 8
  // pass and 6 fails.
  if (out.version < seen_version)
    return fail(fmt::format("signed.json: version {} is older than {}, already seen", out.version, seen_version));
  if (out.made_at_ms > now_ms + kFutureSlackMs) return fail("signed.json: made in the future");
  const Json& org = member_or_null(p, "org");
  if (!org.is_string() || org.get_ref<const std::string&>() != company)
    return fail(fmt::format("signed.json is for {}, not {}", org.is_string() ? org.get<std::string>() : "no company",
                            company));
  if (!member_or_null(p, "catalog").is_object()) return fail("signed.json head: needs catalog");
  const Json& revoked = member_or_null(p, "revoked");
  if (!revoked.is_array()) return fail("signed.json head: needs revoked");
  out.revoked = TAMLIX_TRY(read_revoked_entries(revoked, "signed.json head"));
  // Moved last, since org and revoked are references into p.
  out.payload = std::move(p);
  return out;
}

namespace {

std::string entry_label(std::size_t position) { return fmt::format("signed.json entries[{}]", position); }

// An opened entry's payload against the head and the entries before it.
Result<Json> check_entry_payload(std::size_t position, Json p, const Json& head, std::vector<std::string>& ids) {
  const std::string label = entry_label(position);
  if (core::json::text_of(p, "format") != "tamlix.store-entry/1")
    return fail(fmt::format("{}: payload format must be tamlix.store-entry/1", label));
  // Entries are signed one by one, so a good signature alone doesn't tie one to this head: an
  // entry made for version 6 under a head of version 7 stops here.
  for (const char* key : {"store", "org", "version", "madeAt", "expires"})
    if (!same(member_or_null(p, key), member_or_null(head, key)))
      return fail(fmt::format("{}: its {} isn't the store's: an entry from another store or another deploy", label, key));
  const Json& id = member_or_null(p, "id");
  if (!id.is_string()) return fail(fmt::format("{}: no id", label));
  const std::string& app = id.get_ref<const std::string&>();
  if (std::find(ids.begin(), ids.end(), app) != ids.end()) return fail(fmt::format("{}: {} twice", label, app));
  ids.push_back(app);
  const Json& catalog = member_or_null(p, "catalog");
  const Json& index = member_or_null(p, "index");
  // The payload holds the app twice, as catalog entry and as index line; both have to agree with
  // its id and with each other on build and package, as build_store_view copies each into a
  // different file.
  if (!same(member_or_null(catalog, "id"), id) || !same(member_or_null(index, "id"), id) ||
      !same(member_or_null(catalog, "build"), member_or_null(index, "build")) || !same_package(catalog, index))
    return fail(fmt::format("{} ({}): its catalog entry and index line aren't the same app and package", label, app));
  if (!position_of(member_or_null(p, "at"))) return fail(fmt::format("{} ({}): at must be a position", label, app));
  return p;
}

}  // namespace

Result<CheckedView> check_store_view(const Json& view, const std::vector<TrustedKey>& keys, std::int64_t now_ms,
                                     std::uint64_t seen_version, std::string_view company) {
  TAMLIX_TRY(check_store_view_shape(view));
  // The shape check has to come first: view is const, and operator[] on a const object can't add a
  // missing key but needs it present.
  CheckedView out{TAMLIX_TRY(check_store_head(view["head"], keys, now_ms, seen_version, company)), {}};
  const Json& entries = view["entries"];
  // Opening an entry (its signature above all) is most of the work and
  // stands alone; the checks across entries then go in order, so the first
  // fault is the one said, as if each entry had been taken in turn.
  std::vector<std::optional<Result<Json>>> opened(entries.size());
  // Each task writes only its own slot in opened, so the slots need no lock. 63 entries ask for
  // one thread; 64 with eight usable cores ask for four.
  const std::size_t threads = std::min<std::size_t>(4, core::usable_cores());
  core::run_spread("store view", entries.size(), entries.size() >= 64 ? threads : 1,
                   [&](std::size_t i) { opened[i] = open_signed_value(entries[i], entry_label(i), keys); });
  std::vector<std::string> ids;
  out.entries.reserve(entries.size());
  // Every slot must be filled by now, as each is dereferenced. If entry 1 has a wrong org and
  // entry 3 a bad signature, entry 1 is reported.
  for (std::size_t i = 0; i < opened.size(); ++i)
    out.entries.push_back(TAMLIX_TRY(check_entry_payload(i, TAMLIX_TRY(std::move(*opened[i])), out.head.payload, ids)));
  return out;
}

StoreViewFiles build_store_view(const Json& head_catalog, const std::vector<Json>& entries) {
  std::vector<Json> ordered = order_signed_entries(entries);
  Json apps = Json::array(), lines = Json::array();
  for (const Json& e : ordered) {
    apps.push_back(member_or_null(e, "catalog"));
    lines.push_back(member_or_null(e, "index"));
  }

  // A card is matched by its place in the head's list, n, before empty cards are dropped: with
  // apps on cards 0 and 2 of three, the result has two cards and card 1 is gone. An item whose
  // card is no position matches none.
  auto today = [&](const Json& cards) {
    Json out = Json::array();
    if (!cards.is_array()) return out;
    for (std::size_t n = 0; n < cards.size(); ++n) {
      std::vector<std::pair<std::optional<std::uint64_t>, Json>> pairs;
      for (const Json& e : ordered) {
        const Json& list = member_or_null(e, "today");
        if (!list.is_array()) continue;
        for (const Json& item : list)
          if (position_of(member_or_null(item, "card")) == n)
            pairs.emplace_back(position_of(member_or_null(item, "at")), member_or_null(e, "id"));
      }
      if (!cards[n].is_object() || pairs.empty()) continue;
      sort_by_position(pairs);
      Json card = cards[n];
      card["apps"] = Json::array();
      for (auto& [key, id] : pairs) card["apps"].push_back(std::move(id));
      out.push_back(std::move(card));
    }
    return out;
  };
  // Apps join the section whose id equals their own section member, in the order of apps; a
  // section left with none is dropped.
  auto sections = [&](const Json& given) {
    Json out = Json::array();
    if (!given.is_array()) return out;
    for (const Json& section : given) {
      if (!section.is_object()) continue;
      Json ids = Json::array();
      for (const Json& app : apps)
        if (same(member_or_null(app, "section"), member_or_null(section, "id"))) ids.push_back(member_or_null(app, "id"));
      if (ids.empty()) continue;
      Json copy = section;
      copy["apps"] = std::move(ids);
      out.push_back(std::move(copy));
    }
    return out;
  };
  auto spotlight = [&] {
    std::vector<std::pair<std::optional<std::uint64_t>, Json>> pairs;
    for (const Json& e : ordered) {
      const Json& list = member_or_null(e, "spotlight");
      if (!list.is_array()) continue;
      for (const Json& item : list) pairs.emplace_back(position_of(member_or_null(item, "at")), member_or_null(item, "item"));
    }
    sort_by_position(pairs);
    Json out = Json::array();
    for (auto& [key, item] : pairs) out.push_back(std::move(item));
    return out;
  };
  // Groups by publisher id in order of first appearance, with name and url from the first app met:
  // A by p1, B by p2, C by p1 gives p1 [A, C], then p2 [B].
  auto developers = [&] {
    Json out = Json::array();
    for (const Json& app : apps) {
      const Json& publisher = member_or_null(app, "publisher");
      const Json& pid = member_or_null(publisher, "id");
      auto known = std::find_if(out.begin(), out.end(), [&](const Json& d) { return same(d["id"], pid); });
      if (known != out.end()) {
        (*known)["apps"].push_back(member_or_null(app, "id"));
        continue;
      }
      Json d = {{"id", pid}, {"name", member_or_null(publisher, "name")}};
      const Json& url = member_or_null(publisher, "url");
      if (url.is_string() && !url.get_ref<const std::string&>().empty()) d["url"] = url;
      d["apps"] = Json::array({member_or_null(app, "id")});
      out.push_back(std::move(d));
    }
    return out;
  };

  StoreViewFiles files{Json::object(), Json::object()};
  // The head decides which members exist, so today items in the entries yield nothing when the
  // head has no today member. For apps, spotlight and developers only the key counts; the head's
  // value is replaced.
  if (head_catalog.is_object()) {
    for (auto it = head_catalog.begin(); it != head_catalog.end(); ++it) {
      const std::string& key = it.key();
      if (key == "apps") files.catalog[key] = apps;
      else if (key == "today") files.catalog[key] = today(*it);
      else if (key == "sections") files.catalog[key] = sections(*it);
      else if (key == "spotlight") files.catalog[key] = spotlight();
      else if (key == "developers") files.catalog[key] = developers();
      else files.catalog[key] = *it;
    }
  }
  // The index repeats the catalog apart from format and apps. Both app lists were filled in one
  // loop, so line k and app k come from the same entry. The lines are set even when the head has
  // no apps member.
  files.index = files.catalog;
  files.index.erase("apps");
  files.index["format"] = "tamlix.catalog-index/1";
  files.index["apps"] = std::move(lines);
  return files;
}

}  // namespace tamlix::store
