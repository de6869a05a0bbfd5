/*
 * Builds signed store heads and entries, spoils them one at a time and compares the exact sentence
 * the checks answer with. The payload builders give a head and entries that agree on version, org,
 * store and times, so in the table-driven tests the altered field is what gets refused. `sealed`
 * signs a payload, and the two outcome helpers turn a check's result into "ok" or its error text.
 * The rebuild test needs no signatures and hands plain entries to build_store_view. The checks
 * that need a time are given a fixed one, so the results don't depend on the clock.
 */
#include "store/store_view.hpp"

#include <gtest/gtest.h>

#include "store_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
using Json = nlohmann::ordered_json;

namespace {

// Counted in milliseconds: a good payload is made 1'000 (one second) before this moment and
// expires 86'400'000 (one day) after it.
constexpr std::int64_t kViewNow = 1'780'000'000'000;
// The one key the checks are told to trust. Seeds 22 and 9 further down make signers that have to
// be refused.
const auto kViewKey = test_seed(21);

// Version 4 is the number the entries repeat and the one compared with the version already seen.
// Each caller gets a new copy, so it can be altered freely before signing.
Json head_payload() {
  return {{"format", "tamlix.store-head/1"}, {"version", 4},        {"madeAt", rfc3339(kViewNow - 1000)},
          {"expires", rfc3339(kViewNow + 86'400'000)}, {"org", "acme"}, {"store", "Acme"},
          {"catalog", {{"apps", nullptr}}},         {"revoked", Json::array()}};
}

// Used for both the catalog entry and the index line, so the two agree until a case changes one
// side. The digest has 64 characters, the length of a SHA-256 in hex.
Json package(const std::string& id) {
  return {{"path", "catalog/packages/" + id + ".vapp"}, {"bytes", 10}, {"sha256", std::string(64, 'a')}};
}

// The id stands at the top, in the catalog entry and in the index line. A case that renames an
// entry has to change all three, or the entry would also disagree with itself.
Json entry_payload(const std::string& id, Json at = 0) {
  return {{"format", "tamlix.store-entry/1"},
          {"store", "Acme"},
          {"org", "acme"},
          {"version", 4},
          {"madeAt", rfc3339(kViewNow - 1000)},
          {"expires", rfc3339(kViewNow + 86'400'000)},
          {"id", id},
          {"catalog", {{"id", id}, {"build", 3}, {"package", package(id)}}},
          {"index", {{"id", id}, {"build", 3}, {"package", package(id)}}},
          {"at", at}};
}

// The signature covers the exact text of dump(), so a change to the content has to be made before
// this call. A change made afterwards damages the envelope instead.
Json sealed(const Json& payload) { return Json::parse(signed_envelope(payload.dump(), {kViewKey})); }

// `seen` is the newest version already seen: 0 lets version 4 pass and 5 makes it too old.
std::string head_outcome(const Json& payload, std::uint64_t seen = 0, const std::string& company = "acme") {
  auto r = store::check_store_head(sealed(payload), {trusted_key(kViewKey)}, kViewNow, seen, company);
  return r ? "ok" : r.error();
}

// The entries checked as the store's view check takes them, under a good head.
std::string entries_outcome(const std::vector<Json>& payloads) {
  // Sealed in the order given, so the number in a sentence such as "entries[1]" is the position in
  // `payloads`.
  Json entries = Json::array();
  for (const Json& p : payloads) entries.push_back(sealed(p));
  const Json view = {{"format", "tamlix.store-view/1"}, {"head", sealed(head_payload())}, {"entries", entries}};
  auto r = store::check_store_view(view, {trusted_key(kViewKey)}, kViewNow, 0, "acme");
  return r ? "ok" : r.error();
}

}  // namespace

TEST(StoreView, TheShapeAndTheHead) {
  // An empty head and an empty list pass: this check looks at the outer members, not at what they
  // hold.
  EXPECT_TRUE(store::check_store_view_shape(Json{{"format", "tamlix.store-view/1"}, {"head", Json::object()},
                                                 {"entries", Json::array()}}));
  EXPECT_EQ(store::check_store_view_shape(Json{{"format", "tamlix.store-view/1"}, {"head", Json::object()}}).error(),
            "signed.json: a person's store must be { format: tamlix.store-view/1, head, entries }");
  EXPECT_EQ(head_outcome(head_payload()), "ok");
  // The changes are made before signing, so the signature stays good and the content is at fault.
  // The future case puts madeAt 400'000 ms (400 seconds) ahead while expires stays a day ahead, so
  // the two times are still in order and the future rule alone is broken.
  struct Case {
    std::function<void(Json&)> change;
    std::string sentence;
    std::uint64_t seen = 0;
  } cases[] = {
      {[](Json& p) { p["format"] = "x"; }, "signed.json head: payload format must be tamlix.store-head/1"},
      {[](Json& p) { p["version"] = 0; }, "signed.json head: version must be a positive integer"},
      {[](Json& p) { p["expires"] = p["madeAt"]; }, "signed.json head: madeAt and expires must be times, expires after madeAt"},
      {[](Json&) {}, "signed.json: version 4 is older than 5, already seen", 5},
      {[](Json& p) { p["madeAt"] = rfc3339(kViewNow + 400'000); }, "signed.json: made in the future"},
      {[](Json& p) { p.erase("org"); }, "signed.json is for no company, not acme"},
      {[](Json& p) { p["org"] = "beta"; }, "signed.json is for beta, not acme"},
      {[](Json& p) { p.erase("catalog"); }, "signed.json head: needs catalog"},
      {[](Json& p) { p["revoked"] = nullptr; }, "signed.json head: needs revoked"},
      {[](Json& p) { p["revoked"] = Json::array({{{"id", "a"}, {"reason", "r"}, {"at", "t"}, {"builds", {0}}}}); },
       "signed.json head: bad revoked builds"},
      {[](Json& p) { p["revoked"] = Json::array({{{"id", ""}, {"reason", "r"}, {"at", "t"}}}); },
       "signed.json head: revoked entries need id, reason, at"},
  };
  for (const auto& c : cases) {
    Json p = head_payload();
    c.change(p);
    EXPECT_EQ(head_outcome(p, c.seen), c.sentence);
  }
  // The payload is a good one and only the signer differs, so the refusal can come from nothing
  // but the key.
  const auto other = test_seed(22);
  EXPECT_EQ(store::check_store_head(Json::parse(signed_envelope(head_payload().dump(), {other})), {trusted_key(kViewKey)},
                                    kViewNow, 0, "acme")
                .error(),
            "signed.json head: not signed by a store key this reader trusts");
}

TEST(StoreView, EachEntryMatchesItsHead) {
  EXPECT_EQ(entries_outcome({entry_payload("notes"), entry_payload("maps", 1)}), "ok");
  Json no_store_head_or_entry = entry_payload("notes");
  // Version 4.0 is refused against the head's 4, because the kind of a number counts as well as
  // its value. Sentences about the entry's own content add its id, as in "entries[1] (maps)",
  // while those about format, version, org or the id itself give the position alone.
  struct Case {
    std::function<void(Json&)> change;
    std::string sentence;
  } cases[] = {
      {[](Json& p) { p["format"] = "x"; }, "signed.json entries[1]: payload format must be tamlix.store-entry/1"},
      {[](Json& p) { p["version"] = 4.0; },
       "signed.json entries[1]: its version isn't the store's: an entry from another store or another deploy"},
      {[](Json& p) { p["org"] = "beta"; },
       "signed.json entries[1]: its org isn't the store's: an entry from another store or another deploy"},
      {[](Json& p) { p.erase("id"); }, "signed.json entries[1]: no id"},
      {[](Json& p) { p["id"] = "notes"; p["catalog"]["id"] = "notes"; p["index"]["id"] = "notes"; },
       "signed.json entries[1]: notes twice"},
      {[](Json& p) { p["index"]["package"]["extra"] = 1; },
       "signed.json entries[1] (maps): its catalog entry and index line aren't the same app and package"},
      {[](Json& p) { p["index"]["build"] = 4; },
       "signed.json entries[1] (maps): its catalog entry and index line aren't the same app and package"},
      {[](Json& p) { p["at"] = -1; }, "signed.json entries[1] (maps): at must be a position"},
      {[](Json& p) { p["at"] = 1.5; }, "signed.json entries[1] (maps): at must be a position"},
  };
  for (const auto& c : cases) {
    // The altered entry goes second, behind a good "notes", so the faults are named at entries[1]
    // and the renamed one has something to repeat.
    Json p = entry_payload("maps", 1);
    c.change(p);
    EXPECT_EQ(entries_outcome({entry_payload("notes"), p}), c.sentence);
  }
  // The comparison of the two packages isn't symmetric: the same extra member in the index line's
  // package is refused above. This entry also stands alone with at 1, so positions needn't start
  // from 0.
  Json extra = entry_payload("maps", 1);
  extra["catalog"]["package"]["extra"] = 1;
  EXPECT_EQ(entries_outcome({extra}), "ok") << "the catalog entry may carry more";
}

TEST(StoreView, TheCatalogAndIndexAreRebuiltFromTheEntries) {
  // The cards in `today` are addressed by their place in this list, 0 to 3, and the text at place
  // 1 counts as a place. The values given here for apps, spotlight and developers are replaced by
  // what the entries say.
  const Json head = Json::parse(R"({
    "title": "Acme apps",
    "apps": "ignored",
    "today": [{"title": "zero"}, "a text", {"title": "two"}, {"title": "three", "apps": ["old"]}],
    "sections": [{"id": "work", "title": "Work"}, {"id": "none"}, {"id": "work", "title": "Again"}, {"title": "Other"}],
    "spotlight": null,
    "developers": 0
  })");
  // A null section leaves the member out altogether, which is how an app without a section looks.
  auto entry = [](const std::string& id, Json at, Json section, Json publisher) {
    Json e = {{"id", id}, {"at", at}, {"catalog", {{"id", id}, {"publisher", publisher}}}, {"index", {{"id", id}}}};
    if (!section.is_null()) e["catalog"]["section"] = section;
    return e;
  };
  // Given out of order on purpose. Sorted by `at` they become a (0), b (1), c (1), late (null): b
  // and c tie and keep the order given, and an entry without a position goes last.
  std::vector<Json> entries = {
      entry("late", nullptr, "work", {{"id", "p1"}, {"name", "First"}, {"url", ""}}),
      entry("b", 1, "work", {{"id", "p2"}, {"name", "Second"}, {"url", "https://p2.example/"}}),
      entry("a", 0, nullptr, {{"id", "p1"}, {"name", "Renamed"}}),
      entry("c", 1, "other", {{"id", "p2"}}),
  };
  // Card 3 gets b at 5 and 1 and a at 2, which sorts to b, a, b, so one app may stand on a card
  // twice. The place on card 1 is lost because that card is a text.
  entries[1]["today"] = Json::array({{{"card", 3}, {"at", 5}}, {{"card", 3}, {"at", 1}}, {{"card", 1}, {"at", 0}}});
  entries[2]["today"] = Json::array({{{"card", 3}, {"at", 2}}});
  entries[3]["spotlight"] = Json::array({{{"item", "second"}, {"at", 2}}, {{"item", "first"}, {"at", 0}}});
  entries[0]["spotlight"] = Json::array({{{"item", "last"}}});
  const auto files = store::build_store_view(head, entries);
  const Json& c = files.catalog;
  EXPECT_EQ(c["title"], "Acme apps");
  EXPECT_EQ(c["apps"].size(), 4u);
  EXPECT_EQ(c["apps"][0]["id"], "a");
  EXPECT_EQ(c["apps"][3]["id"], "late");
  // Cards left without apps are dropped, and the old "apps" of card 3 is replaced, not added to.
  EXPECT_EQ(c["today"], Json::parse(R"([{"title": "three", "apps": ["b", "a", "b"]}])"));
  // Apps join sections by id, so the repeated "work" gets the same apps both times and "none" is
  // dropped as empty. App a has no section and lands in the section without an id. App c names
  // "other", which is no section's id, though a title looks like it.
  EXPECT_EQ(c["sections"], Json::parse(R"([{"id": "work", "title": "Work", "apps": ["b", "late"]},
                                           {"id": "work", "title": "Again", "apps": ["b", "late"]},
                                           {"title": "Other", "apps": ["a"]}])"));
  EXPECT_EQ(c["spotlight"], Json::parse(R"(["first", "second", "last"])"));
  // A developer's details come from its first app in sorted order, not in the order given: a
  // precedes late, so p1 is "Renamed". For p2, b supplies the name and url that c lacks.
  EXPECT_EQ(c["developers"], Json::parse(R"([{"id": "p1", "name": "Renamed", "apps": ["a", "late"]},
                                             {"id": "p2", "name": "Second", "url": "https://p2.example/", "apps": ["b", "c"]}])"));
  EXPECT_EQ(files.index["format"], "tamlix.catalog-index/1");
  EXPECT_EQ(files.index["apps"][0], Json::parse(R"({"id": "a"})"));
  EXPECT_FALSE(files.index["apps"].is_string());

  // With no entries, `today` still comes out as a list, even from an object, because the head has
  // it. Spotlight, which this head lacks, isn't added.
  const auto empty = store::build_store_view(Json::parse(R"({"today": {}, "sections": []})"), {});
  EXPECT_EQ(empty.catalog, Json::parse(R"({"today": [], "sections": []})"));
  EXPECT_EQ(empty.index["apps"], Json::array());
  EXPECT_FALSE(empty.catalog.contains("spotlight"));
}

TEST(JsonValues, NumbersKeepTheirKind) {
  // The library's own == calls 7 and 7.0 equal and, for ordered_json, minds the order of keys.
  // This comparison does the opposite on both, and it tells a missing member from a null one.
  EXPECT_TRUE(core::json::json_values_differ(Json(7), Json(7.0)));
  EXPECT_FALSE(core::json::json_values_differ(Json::parse(R"({"a":1,"b":[1,"x"]})"), Json::parse(R"({"b":[1,"x"],"a":1})")));
  EXPECT_TRUE(core::json::json_values_differ(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":null})")));
  EXPECT_TRUE(core::json::json_values_differ(Json(-1), Json(1u)));
}

TEST(StoreView, AWholeViewIsCheckedInOrderWhateverOpensFirst) {
  // Enough entries to be opened on several threads; the faults said are the
  // first in order, as if each entry were taken in turn.
  std::vector<Json> payloads;
  for (int i = 0; i < 150; ++i) payloads.push_back(entry_payload("app-" + std::to_string(i), i));
  // The change is made to envelopes already sealed, so a case can swap in another signer's or
  // break one. On success the count and the last id are looked at too, so that entries lost or
  // shuffled would show.
  const auto outcome = [&](std::function<void(Json&)> change) {
    Json entries = Json::array();
    for (const Json& p : payloads) entries.push_back(sealed(p));
    change(entries);
    const Json view = {{"format", "tamlix.store-view/1"}, {"head", sealed(head_payload())}, {"entries", entries}};
    auto r = store::check_store_view(view, {trusted_key(kViewKey)}, kViewNow, 0, "acme");
    if (!r) return r.error();
    return r->entries.size() == payloads.size() && r->entries[149]["id"] == "app-149" ? std::string("ok")
                                                                                    : std::string("wrong entries");
  };
  EXPECT_EQ(outcome([](Json&) {}), "ok");
  const Json other = Json::parse(signed_envelope(entry_payload("app-120", 120).dump(), {test_seed(9)}));
  // Two faults of different kinds, a bad signature at 120 and a repeated id at 140: the lower
  // position is the one reported.
  EXPECT_EQ(outcome([&](Json& e) {
              e[140] = sealed(entry_payload("app-3", 3));
              e[120] = other;
            }),
            "signed.json entries[120]: not signed by a store key this reader trusts");
  // The kinds are swapped. A repeat can only be seen by comparing entries, while a bad signature
  // shows in one entry alone, yet the repeat at 120 still comes before the signature at 140.
  EXPECT_EQ(outcome([&](Json& e) {
              e[140] = other;
              e[120] = sealed(entry_payload("app-3", 3));
            }),
            "signed.json entries[120]: app-3 twice");
  // "!" isn't in the base64 alphabet, so the payload can't be decoded and the sentence names that,
  // not the signature.
  EXPECT_EQ(outcome([&](Json& e) { e[77]["payload"] = "!"; }), "signed.json entries[77]: payload is not base64");
}
