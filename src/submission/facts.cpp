/*
 * Turns a manifest, or the store's preview of a submission, into the same set of comparable facts,
 * and uses them to tell what an update changed. record_sent keeps the facts and the owner's
 * answers for an app in one file shared by all apps. carry_for later joins that record with the
 * submissions list and the current manifest to prefill the next send. Both sources of facts must
 * word a value alike, or unchanged apps would be reported as changed.
 */
#include "submission/facts.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "submission/rules.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// Every send that rewrites apps/submit-sent.json holds this from its read to its write.
std::mutex& sent_lock() {
  static std::mutex lock;
  return lock;
}

// The keys are those privacy_label writes. A fact added there without a label here is never
// reported as changed, since carry_for skips keys it has no label for.
constexpr std::pair<const char*, const char*> kFactLabels[] = {
    {"kind", "its kind"},
    {"category", "its category"},
    {"ageRating", "its age rating"},
    {"permissions", "its permissions"},
    {"network", "the servers it reaches"},
    {"collects", "the data it collects"},
    {"tracking", "tracking"},
    {"purchases", "in-app purchases"},
    {"visibility", "who it's for"},
};

const char* fact_label(std::string_view key) {
  for (const auto& [k, label] : kFactLabels)
    if (key == k) return label;
  return nullptr;
}

// The facts the store saw, rebuilt from its preview of a submission.
core::json::Json facts_of_preview(const core::json::Json& preview) {
  // Holds just the facts a preview can tell: `collects`, `tracking` and `visibility` are left out,
  // and carry_for, which walks the old facts, then doesn't compare them. The rating and the lists
  // go through the same helpers as in privacy_label, so an old "12+" equals today's "13+".
  core::json::Json f = core::json::Json::object();
  f["kind"] = member(preview, "kind");
  f["category"] = member(preview, "category");
  f["ageRating"] = age_rating_word(member(preview, "ageRating"));
  f["permissions"] = kinds_list(member(preview, "permissions"));
  f["network"] = kinds_list(member(preview, "network"));
  const core::json::Json iap = member(preview, "inAppPurchases");
  // The preview gives a number and the manifest a list; both become a plain yes or no so that they
  // can be compared.
  f["purchases"] = iap.is_number_integer() && iap.get<std::int64_t>() > 0;
  return f;
}

// Whether answers can be carried over from this submission. One that failed or was turned down is
// passed over, as is one whose content was refused, and carry_for goes on to the next. A missing
// state doesn't rule it out. The content must be an object, which carry_for relies on.
bool usable(const core::json::Json& s, std::string_view app_id) {
  const core::json::Json id = member(member(s, "app"), "id");
  if (!id.is_string() || id != app_id) return false;
  const core::json::Json state = member(s, "state");
  if (state.is_string() &&
      core::one_of(state.get<std::string>(), {"failed", "refused", "expired", "rejected", "checks-failed"}))
    return false;
  if (member(member(s, "contentHold"), "state") == "refused") return false;
  return member(member(s, "listing"), "content").is_object();
}

}  // namespace

core::json::Json age_rating_word(const core::json::Json& rating) {
  if (!rating.is_string()) return core::json::Json();
  if (rating == "12+") return "13+";
  if (rating == "17+") return "18+";
  return rating;
}

core::json::Json privacy_label(const core::json::Json& manifest) {
  const core::json::Json privacy = member(manifest, "privacy");
  // A set sorts the names and drops repeats, so reordering the manifest's list is no change: b, a,
  // a becomes a, b.
  std::set<std::string> collects;
  if (const core::json::Json list = member(privacy, "collects"); list.is_array())
    for (const core::json::Json& item : list)
      if (const core::json::Json data = member(item, "data"); data.is_string()) collects.insert(data.get<std::string>());
  const core::json::Json purchases = member(manifest, "purchases");
  const core::json::Json tracking = member(privacy, "tracking");
  const core::json::Json visibility = member(member(manifest, "distribution"), "visibility");
  core::json::Json f = core::json::Json::object();
  f["kind"] = member(manifest, "kind");
  f["category"] = member(manifest, "category");
  f["ageRating"] = age_rating_word(member(manifest, "ageRating"));
  f["permissions"] = kinds_list(member(manifest, "permissions"));
  f["network"] = kinds_list(member(member(manifest, "web"), "network"));
  f["collects"] = core::json::Json(std::vector<std::string>(collects.begin(), collects.end()));
  // Missing or malformed values become false rather than null, because carry_for skips an old null
  // and would then miss a later "yes".
  f["tracking"] = tracking.is_boolean() && tracking.get<bool>();
  f["purchases"] = purchases.is_array() && !purchases.empty();
  // A manifest that doesn't say counts as "public", so writing that default out later is no
  // change.
  f["visibility"] = visibility.is_string() ? visibility : core::json::Json("public");
  return f;
}

fs::path submit_sent_path(const fs::path& data_dir) { return data_dir / "apps" / "submit-sent.json"; }

core::json::Json read_sent_records(const fs::path& data_dir) {
  auto file = core::read_json_file(submit_sent_path(data_dir));
  const core::json::Json apps = file ? member(*file, "apps") : core::json::Json();
  return apps.is_object() ? apps : core::json::Json::object();
}

void record_sent(const fs::path& data_dir, std::string_view app_id, std::string_view version, std::uint64_t build,
                 std::string_view store_word, const core::json::Json& facts, const Listing& listing) {
  // The file holds the records of all apps, so two sends that both read it before either wrote
  // would lose one app's record.
  std::lock_guard hold(sent_lock());
  core::json::Json apps = read_sent_records(data_dir);
  core::json::Json record = core::json::Json::object();
  record["version"] = std::string(version);
  record["build"] = build;
  record["store"] = std::string(store_word);
  record["testing"] = std::string(core::trim_text(listing.testing));
  record["contact"] = std::string(core::trim_text(listing.contact));
  // Null when there are no answers; carry_for then can't use this record on its own.
  record["content"] = listing.content && listing.content->is_object() ? *listing.content : core::json::Json();
  record["sig"] = facts;
  record["at"] = core::unix_now_secs();
  apps[std::string(app_id)] = std::move(record);
  (void)core::write_private_file_atomic(submit_sent_path(data_dir), core::json::dump_compact(core::json::Json{{"apps", apps}}));
}

std::string fact_text(const core::json::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array() && !value.empty())
    return fmt::format("{}", fmt::join(core::json_string_list(&value), ", "));
  // Reached by null, an empty list and a plain number alike.
  return "none";
}

// Prefers the first usable submission and falls back to the sent record when there is none. With
// neither, or with a record that has no content, nothing is carried.
std::optional<core::json::Json> carry_for(const fs::path& data_dir, std::string_view app_id, const core::json::Json& manifest) {
  if (app_id.empty()) return std::nullopt;
  const core::json::Json record = member(read_sent_records(data_dir), app_id);
  const std::vector<core::json::Json> submissions = read_submissions(data_dir);
  const auto last = std::find_if(submissions.begin(), submissions.end(), [&](const core::json::Json& s) { return usable(s, app_id); });

  core::json::Json content, version, build, sig, from;
  if (last != submissions.end()) {
    // The const [] needs the keys to exist; usable() has already checked them.
    content = (*last)["listing"]["content"];
    version = member(member(*last, "app"), "version");
    build = member(member(*last, "app"), "build");
    // The recorded facts count only if they are of the same build. If build 9 was sent and
    // refused, the record describes 9 while the last usable submission is 8, so the facts come
    // from the preview of 8 instead.
    if (record.is_object() && member(record, "build") == build && member(record, "sig").is_object())
      sig = record["sig"];
    else if (member(*last, "preview").is_object())
      sig = facts_of_preview((*last)["preview"]);
    from = core::json::Json{{"id", member(*last, "id")}, {"version", version}, {"build", build}, {"state", member(*last, "state")}};
  } else {
    if (!member(record, "content").is_object()) return std::nullopt;
    content = record["content"];
    sig = member(record, "sig");
    from = core::json::Json{{"id", nullptr}, {"version", member(record, "version")}, {"build", member(record, "build")},
                {"state", nullptr}};
  }

  core::json::Json changed = core::json::Json::array();
  // With no facts from either source, `changed` stays empty, which means nothing could be
  // compared, not that nothing changed.
  if (sig.is_object()) {
    const core::json::Json now = privacy_label(manifest);
    for (const auto& [key, old] : sig.items()) {
      const char* label = fact_label(key);
      // An old null is a fact that wasn't known, so it can't be called changed. An old rating of
      // "13+" against "18+" now gives "its age rating changed (13+ to 18+)".
      if (!label || old.is_null()) continue;
      const core::json::Json current = member(now, key);
      if (current != old) changed.push_back(fmt::format("{} changed ({} to {})", label, fact_text(old), fact_text(current)));
    }
  }
  // The sent record's testing notes come first; the submission's listing is asked when the record
  // has none.
  std::string testing;
  if (const core::json::Json t = member(record, "testing"); t.is_string() && !t.get_ref<const std::string&>().empty())
    testing = t.get<std::string>();
  else if (last != submissions.end())
    testing = member_text(member(*last, "listing"), "testing");

  core::json::Json carry = core::json::Json::object();
  carry["from"] = from;
  carry["content"] = content;
  carry["changed"] = changed;
  carry["testing"] = std::string(core::trim_text(testing));
  if (last != submissions.end()) {
    // A submission without a store id went to the public App Store, written here as "app-store".
    // Without a submission, the store word saved by record_sent is used.
    const core::json::Json store_id = member(member(*last, "store"), "id");
    carry["store"] = store_id.is_string() ? store_id : core::json::Json("app-store");
  } else {
    carry["store"] = member(record, "store");
  }
  carry["notes"] = std::string(core::trim_text(member_text(manifest, "whatsNew")));
  return carry;
}

}  // namespace tamlix::submission
