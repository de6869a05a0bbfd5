/*
 * Decides whether a package may be installed, fills the sheet the owner sees and keeps the package
 * in memory until he answers. prepare_package_path reads the file and hands it to check_package,
 * which stops at the first failed rule, compares the package with the installed copy and registers
 * it under a new token as its last step. Later calls go by that token: taking or cancelling
 * removes the entry, while reading its id or face leaves it. The table and the one-value slots
 * last as long as the process, each behind its own mutex.
 */
#include "apps/prepared.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "apps/developer_mode.hpp"
#include "apps/trust_text.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "packages/chat_cards.hpp"
#include "packages/local_apps.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp_chain.hpp"
#include "packages/vapp_share.hpp"
#include "packages/vapp_trust.hpp"
#include "packages/vapp_manifest.hpp"
#include "store/store_source.hpp"
#include "store/stores_state.hpp"
#include "submission/submissions.hpp"

namespace tamlix::apps {
namespace {

namespace fs = std::filesystem;

// The lock must be held for every use of entries. The transparent std::less<> lets a string_view
// token be looked up without building a string.
struct Table {
  std::mutex lock;
  std::map<std::string, PreparedInstall, std::less<>> entries;
};
Table& table() {
  static Table t;
  return t;
}

// Holds at most one value: a second set before a take replaces the first, and a take empties the
// slot, so a value is handed out once.
struct Slot {
  std::mutex lock;
  std::optional<std::string> value;
  void set(std::string v) {
    std::lock_guard hold(lock);
    value = std::move(v);
  }
  std::optional<std::string> take() {
    std::lock_guard hold(lock);
    // A plain move would leave the optional engaged with a moved-from string, and the next take
    // would return that; exchange resets it to none.
    return std::exchange(value, std::nullopt);
  }
};
Slot& pending_app_slot() {
  static Slot s;
  return s;
}
Slot& pending_file_slot() {
  static Slot s;
  return s;
}
Slot& unshared_slot() {
  static Slot s;
  return s;
}

// A build that is missing, negative or fractional counts as 0, which the downgrade check ranks
// below an installed build of 1 or more.
std::uint64_t build_of(const core::json::Json& manifest) {
  const core::json::Json* b = json_at(manifest, {"build"});
  return b && b->is_number_unsigned() ? b->get<std::uint64_t>() : 0;
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Blank input must leave here, since the length below needs a real start. For "  ab " the start
  // is 2 and the last kept character is at 3, so 3 - 2 + 1 = 2 characters are kept.
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::string had_from_words(std::string_view source) {
  if (source == "catalog") return "a store";
  if (source == "folder") return "a folder";
  if (source == "share") return "a share";
  return "a file";
}

// The read error is dropped, so an unreadable file looks the same as a missing one; the rebuilt
// test in check_package treats both as a difference.
std::optional<std::string> file_bytes(const fs::path& file) {
  auto text = core::read_text_or_error(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A private share installs only on the computers it names, while it lasts,
// and only when this computer's key opens it.
Result<packages::Shared> check_share(const fs::path& data_dir, const packages::Package& package) {
  // check_recipient also comes here when share.json is among the streamed files alone; its text is
  // then not in files, and this lookup refuses the package.
  auto text = package.files.find("signature/share.json");
  if (text == package.files.end()) return fail("This private share is damaged: share.json is too large");
  const packages::ReceivedShare share = TAMLIX_TRY(packages::read_share(package, text->second));
  packages::Shared shared;
  shared.by = share.by;
  shared.people = static_cast<std::uint32_t>(share.recipients.size());
  // Negative times are raised to 0 before the cast: -5 turned straight into an unsigned number
  // would be an enormous time, and as an expiry it would lie far in the future.
  shared.issued_at = static_cast<std::uint64_t>(std::max<std::int64_t>(share.issued_at, 0));
  if (share.expires_at) shared.expires_at = static_cast<std::uint64_t>(std::max<std::int64_t>(*share.expires_at, 0));
  shared.encrypted = package.files.contains("signature/encryption.json");
  // An ended share is refused before the device key is loaded or made.
  if (auto ended = packages::share_ended_text(shared, static_cast<std::uint64_t>(core::unix_now_secs())))
    return fail(fmt::format("{} won't install: {}", manifest_display_name(package.manifest), *ended));
  const packages::DeviceKey device = TAMLIX_TRY(packages::load_or_make_device_key(data_dir));
  // The recipient list is searched before the unlock, so a computer it doesn't name gets the
  // not-shared sentence and not an unlock error.
  const bool named = std::any_of(share.recipients.begin(), share.recipients.end(),
                                 [&](const packages::ShareRecipient& r) { return r.install_id == device.install_id; });
  if (!named) return fail(packages::not_shared_here_text(manifest_display_name(package.manifest)));
  (void)TAMLIX_TRY(packages::unlock_share(package, share, device));
  return shared;
}

// Who the file is for: a package file installs when this Tamlix signed it,
// it is a private share for this Tamlix, or Developer mode is on.
Result<void> check_recipient(const fs::path& data_dir, const packages::Package& package, InstallContext& context) {
  const core::json::Json& m = package.manifest;
  // A package with a share file is decided by check_share alone: when that refuses, neither this
  // Tamlix's own signature nor Developer mode lets it through. The streamed files are searched
  // too, so a share file that wasn't kept in memory still marks the package as a share.
  if (package.files.contains("signature/share.json") || package.streamed.contains("signature/share.json")) {
    context.share = TAMLIX_TRY(check_share(data_dir, package));
    return {};
  }
  // signed_by is tested first because two empty optionals compare equal: without that test an
  // unsigned package would pass on a Tamlix that has no developer key.
  if (package.signed_by && own_developer_key_id(data_dir) == package.signed_by) return {};
  if (developer_mode_on(data_dir)) return {};
  return fail(fmt::format(
      "{} wasn't shared with you, and Developer mode is off in this Tamlix, so it won't install. To install a .vapp "
      "someone else made, turn on Developer mode in Settings → Apps & Stores (the switch \"Developer mode: install "
      "any .vapp file\"; {}), or ask its maker to share it privately with your Tamlix (they need your sharing code, "
      "on the same page). If you made it, put it beside the folder it was made from (or use Apps → Local → Add a "
      "folder…) and it runs from there. Apps for everyone come from the App Store.",
      manifest_display_name(m), "an App Store developer account doesn't do this"));
}

}  // namespace

Result<std::string> make_install_token() { return core::random_hex(8); }

void register_prepared(const std::string& token, PreparedInstall prepared) {
  std::lock_guard hold(table().lock);
  table().entries.insert_or_assign(token, std::move(prepared));
}

Result<PreparedInstall> take_prepared(std::string_view token) {
  std::lock_guard hold(table().lock);
  auto it = table().entries.find(token);
  if (it == table().entries.end()) return fail("that install sheet is out of date: press Get again");
  // The package is moved out before the erase, which destroys the map's element. A second take
  // with the same token then finds nothing and fails.
  PreparedInstall out = std::move(it->second);
  table().entries.erase(it);
  return out;
}

void cancel_prepared(std::string_view token) {
  std::lock_guard hold(table().lock);
  if (auto it = table().entries.find(token); it != table().entries.end()) table().entries.erase(it);
}

std::optional<std::string> prepared_app_id(std::string_view token) {
  std::lock_guard hold(table().lock);
  auto it = table().entries.find(token);
  if (it == table().entries.end()) return std::nullopt;
  return text_at(it->second.package.manifest, {"id"});
}

std::optional<PreparedFace> prepared_face(std::string_view token) {
  std::lock_guard hold(table().lock);
  auto it = table().entries.find(token);
  if (it == table().entries.end()) return std::nullopt;
  // This reference points into the table, so the face is copied out while the lock is held; a take
  // on another thread could otherwise erase the entry midway.
  const core::json::Json& m = it->second.package.manifest;
  return PreparedFace{text_at(m, {"id"}), text_at(m, {"name"}),
                      text_at(m, {"publisher", "name"}), package_icon_data_url(it->second.package)};
}

std::string price_text(const core::json::Json& price) {
  const core::json::Json* amount = json_at(price, {"amount"});
  // A missing, non-numeric, zero or negative amount reads as "Free". Other amounts are in whole
  // currency units, so 2.5 with EUR gives "€2.50", and a price without a currency is shown in
  // dollars.
  if (!amount || !amount->is_number() || amount->get<double>() <= 0) return "Free";
  const core::json::Json* cur = json_at(price, {"currency"});
  const std::string currency = cur && cur->is_string() ? cur->get<std::string>() : "USD";
  const std::string value = fmt::format("{:.2f}", amount->get<double>());
  if (currency == "USD") return "$" + value;
  if (currency == "EUR") return "€" + value;
  if (currency == "GBP") return "£" + value;
  return value + " " + currency;
}

packages::Trust package_trust(const packages::Package& package, std::string_view source,
                              const InstallContext& context) {
  packages::Trust t;
  t.source = std::string(source);
  t.store = context.store_key;
  t.store_address = context.store_address;
  t.developer_key = package.signed_by;
  // This records that the context holds a countersignature, without verifying it here;
  // check_package has verified it before it asks for this record.
  t.countersigned = context.countersignature.has_value();
  t.legacy = false;
  t.sealed_at = static_cast<std::uint64_t>(core::unix_now_secs());
  t.shared = context.share;
  return t;
}

// Joins two sources: the ids in orgs.json come first, then the company stores not already listed.
// Entries that aren't text or aren't valid ids are skipped, and a missing orgs.json still leaves
// the stores. With "a" and "b" in the file and stores "b" and "c", all valid, the result is a, b,
// c.
std::vector<std::string> member_orgs(const fs::path& data_dir) {
  std::vector<std::string> out;
  auto value = core::read_json_file(data_dir / "apps" / "orgs.json");
  const core::json::Json* orgs = value ? json_at(*value, {"orgs"}) : nullptr;
  if (orgs && orgs->is_array())
    for (const core::json::Json& o : *orgs)
      if (o.is_string() && core::is_valid_app_id(o.get_ref<const std::string&>())) out.push_back(o.get<std::string>());
  for (const std::string& org : store::list_company_stores(data_dir))
    if (core::is_valid_app_id(org) && std::find(out.begin(), out.end(), org) == out.end()) out.push_back(org);
  return out;
}

Result<StoreListing> check_package(const fs::path& data_dir, const fs::path& home, packages::Package package,
                                   std::uint64_t bytes, const std::optional<std::string>& expected_id,
                                   std::string_view source, InstallContext context) {
  // m refers into package, so package must stay in place until the last use of m; it is moved away
  // when it is registered at the end.
  const core::json::Json& m = package.manifest;
  const std::string name = manifest_display_name(m);
  const std::string id = text_at(m, {"id"});

  // Packages from other sources skip the recipient check. For a private share this call also fills
  // context.share, which the update test and the trust text read further down.
  if (source == "file") TAMLIX_TRY(check_recipient(data_dir, package, context));

  std::vector<std::string> replaced_keys;
  // The countersignature is checked against the package's checksums and signing key, so a package
  // without checksums is refused. The verified chain also names the older keys this one replaces,
  // which the key comparison below accepts without a warning.
  if (context.countersignature) {
    auto checksums = package.files.find("signature/checksums.json");
    if (checksums == package.files.end())
      return fail(fmt::format("{} carries a countersignature but no checksums for it to vouch for", name));
    auto counter = TAMLIX_TRY(packages::verify_certificate_chain(*context.countersignature,
                                                                 packages::load_trust_roots(data_dir), m,
                                                                 checksums->second, package.signed_by));
    replaced_keys = std::move(counter.replaces_keys);
  }
  if (package.signed_by)
    if (auto reason = store::key_revoked(data_dir, *package.signed_by))
      return fail(fmt::format("the App Store revoked the key this app is signed with: {}", *reason));
  if (expected_id && *expected_id != id)
    return fail(fmt::format("the catalog lists {}, but the package says it is {}", *expected_id, id));
  // Dropping the 8 characters of "company:" leaves the organisation, so "company:acme" gives
  // "acme". The manifest must both be limited to an organisation and name that one.
  if (context.store_key && context.store_key->starts_with("company:")) {
    const std::string org = context.store_key->substr(8);
    if (text_at(m, {"distribution", "visibility"}) != "organization" || text_at(m, {"distribution", "org", "id"}) != org)
      return fail(fmt::format("{0} isn't {1}'s app, so Tamlix won't install it from {1}'s store", name, org));
  }
  // Membership is tested whatever the source, so an organisation's app opened as a file needs it
  // as well.
  if (text_at(m, {"distribution", "visibility"}) == "organization") {
    const std::string org = text_at(m, {"distribution", "org", "id"});
    const auto members = member_orgs(data_dir);
    if (std::find(members.begin(), members.end(), org) == members.end()) {
      const core::json::Json* org_name = json_at(m, {"distribution", "org", "name"});
      return fail(fmt::format("{} is only for members of {}, and this Tamlix isn't one", name,
                              org_name && org_name->is_string() ? org_name->get<std::string>() : org));
    }
  }

  const std::uint64_t build = build_of(m);
  const std::optional<Installed> installed = find_installed_app(data_dir, id);
  // This stays empty when the app isn't installed, has no trust record or was unsigned, and the
  // key comparison below is then skipped.
  std::optional<std::string> installed_key;
  std::optional<packages::Trust> installed_trust;
  if (installed) {
    installed_trust = packages::read_trust(app_build_dir(data_dir, *installed));
    if (installed_trust) installed_key = installed_trust->developer_key;
  }

  StoreListing listing;
  // The owner's own folder app may give way to its store version. That takes a countersignature or
  // a checked list, an installed copy signed with this Tamlix's own developer key, and a publisher
  // id equal to the one in the installed manifest or the developer record.
  if (installed && installed->source == "folder" && (context.countersignature || context.list_checked)) {
    const auto own = own_developer_key_id(data_dir);
    const std::string publisher = trimmed(text_at(m, {"publisher", "id"}));
    // The publisher id must not be empty, because a missing id on both sides would compare equal
    // and pass as the same publisher.
    if (own && installed_key == own && !publisher.empty() &&
        (publisher == trimmed(text_at(read_app_manifest(data_dir, *installed), {"publisher", "id"})) ||
         publisher == trimmed(text_at(submission::read_developer(data_dir), {"publisher", "id"})))) {
      auto folder = packages::find_local_app(data_dir, id);
      listing.replaces_folder = folder ? core::tilde_home_path(core::path_text(*folder), home) : "your folder";
      listing.replaces_store = context.store_name.value_or("App Store");
    }
  }
  // A signed app followed by an unsigned package counts as a change too, since an empty signed_by
  // differs from a key. The change does not refuse the package: it goes on the listing for the
  // owner and into the prepared entry as a flag.
  if (installed_key && package.signed_by != installed_key &&
      std::find(replaced_keys.begin(), replaced_keys.end(), *installed_key) == replaced_keys.end() &&
      !listing.replaces_folder) {
    listing.key_change = KeyChange{*installed_key, package.signed_by, had_from_words(installed->source),
                                   installed->version, installed->publisher,
                                   context.countersignature ? true : context.list_checked};
  }
  // With build 12 installed, a package of build 9 is refused and one of build 12 goes on. A key
  // change or a replaced folder lifts this rule, so a lower build can then reach the sheet.
  if (installed && installed->build > build && !listing.key_change && !listing.replaces_folder)
    return fail(fmt::format("a newer build of {} is installed ({}); this package is {}", id, installed->build, build));

  // Native parts never run on this system, so no package has one for it.
  listing.native = std::nullopt;
  // Cards that fail to read refuse the package here, before a token exists.
  const auto cards = TAMLIX_TRY(packages::read_chat_cards(package));

  listing.id = id;
  listing.name = text_at(m, {"name"});
  listing.summary = text_at(m, {"summary"});
  listing.publisher = text_at(m, {"publisher", "name"});
  listing.version = text_at(m, {"version"});
  listing.build = build;
  listing.kind = text_at(m, {"kind"});
  listing.category = text_at(m, {"category"});
  listing.age_rating = packages::age_rating(text_at(m, {"ageRating"})).value_or("");
  listing.bytes = bytes;
  listing.unpacked = package.unpacked_bytes;
  // A manifest without a price passes a null value, which price_text shows as "Free".
  listing.price = price_text(json_at(m, {"price"}) ? *json_at(m, {"price"}) : core::json::Json());
  listing.icon = package_icon_data_url(package);
  if (const core::json::Json* p = json_at(m, {"permissions"}); p && p->is_array()) listing.permissions.assign(p->begin(), p->end());
  if (const core::json::Json* n = json_at(m, {"web", "network"}); n && n->is_array())
    for (const core::json::Json& o : *n)
      if (o.is_string()) listing.network.push_back(o.get<std::string>());
  listing.privacy = json_at(m, {"privacy"}) ? *json_at(m, {"privacy"}) : core::json::Json();
  if (const core::json::Json* p = json_at(m, {"purchases"}); p && p->is_array())
    for (const core::json::Json& item : *p) {
      core::json::Json row = core::json::Json::object();
      // The contains test must come first: item is const, and reading an absent key of a const
      // object with [] is undefined. A malformed item still gets a row, with a null title and type
      // and the price "Free".
      row["title"] = item.is_object() && item.contains("title") ? item["title"] : core::json::Json();
      row["price"] = price_text(item.is_object() && item.contains("price") ? item["price"] : core::json::Json());
      row["type"] = item.is_object() && item.contains("type") ? item["type"] : core::json::Json();
      listing.purchases.push_back(std::move(row));
    }
  for (const packages::CardType& c : cards) listing.cards.push_back(c.type);
  const bool shared = context.share.has_value();
  if (installed) {
    listing.installed_build = installed->build;
    // With build 4 installed, a package of build 5 is an update. A private share is marked neither
    // as an update nor as rebuilt, whatever its build.
    listing.update = !shared && installed->build < build;
    if (!shared && installed->build == build) {
      // Equal build numbers can hide different contents, so the checksum files are compared byte
      // for byte; when either one can't be had, the package counts as rebuilt.
      auto there = file_bytes(app_build_dir(data_dir, *installed) / "signature" / "checksums.json");
      auto ours = package.files.find("signature/checksums.json");
      listing.rebuilt = !there || ours == package.files.end() || *there != ours->second;
    }
  }
  listing.source = std::string(source);
  // The trust text needs both package and context, so it is worked out before they are moved into
  // the table.
  listing.trust = trust_text(package_trust(package, source, context));

  // Registering comes after the last check, so a refused package leaves no entry behind.
  listing.token = TAMLIX_TRY(make_install_token());
  register_prepared(listing.token,
                    PreparedInstall{std::move(package), std::string(source), std::move(context),
                                    listing.key_change.has_value()});
  return listing;
}

Result<StoreListing> prepare_package_path(const fs::path& data_dir, const fs::path& home, const fs::path& path,
                                          const std::optional<std::string>& expected_id, std::string_view source,
                                          InstallContext context) {
  auto package = TAMLIX_TRY(packages::read_package_manifest(path));
  std::error_code ec;
  // A size that can't be read doesn't stop the install; the listing then shows 0 bytes.
  const auto size = fs::file_size(path, ec);
  return check_package(data_dir, home, std::move(package), ec ? 0 : size, expected_id, source, std::move(context));
}

void set_pending_app(std::string id) { pending_app_slot().set(std::move(id)); }
std::optional<std::string> take_pending_app() { return pending_app_slot().take(); }
void set_pending_file(std::string path) { pending_file_slot().set(std::move(path)); }
std::optional<std::string> take_pending_file() { return pending_file_slot().take(); }

void remember_unshared_package(const std::string& path, std::string_view sentence) {
  // Callers may pass any refusal: one with other wording changes nothing, and a path remembered
  // earlier stays in the slot.
  if (sentence.find("wasn't shared with you") != std::string_view::npos) unshared_slot().set(path);
}
std::optional<std::string> take_unshared_package() { return unshared_slot().take(); }

}  // namespace tamlix::apps
