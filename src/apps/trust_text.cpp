/*
 * Puts an app's trust record into a sentence for the owner, and decides whether an installed app
 * may open. The wording goes only by the record handed in and checks nothing itself. The launch
 * check does the real work afresh on each call: first the store's turned-off record, then the
 * files against their checksums.
 */
#include "apps/trust_text.hpp"

#include <fmt/format.h>

#include "apps/app_list.hpp"
#include "core/app_log.hpp"
#include "packages/vapp_seal.hpp"

namespace tamlix::apps {
namespace {

// The order matters: a countersignature wins over the source, so a package opened from a file but
// countersigned is described by its countersignature.
std::string base_phrase(const packages::Trust& t) {
  const bool key = t.developer_key.has_value();
  if (t.countersigned) return key ? "Signed by its developer and countersigned by the store" : "Countersigned by the store";
  if (t.source == "folder") return "Runs from its folder on this computer, signed with your key; not from a store";
  if (t.source == "file")
    return key ? "Signed by its developer; not from a store"
               : "Not from a store, and not signed: only open it if you trust where it came from";
  return key ? "Signed by its developer; not countersigned by the store yet" : "Listed by the store; not countersigned yet";
}

// The count includes the owner, so 5 gives "with you and 4 others", and both 0 and 1 mean alone.
std::string people_phrase(std::uint32_t people) {
  if (people <= 1) return "with you alone";
  if (people == 2) return "with you and one other person";
  return fmt::format("with you and {} others", people - 1);
}

}  // namespace

std::string trust_text(const packages::Trust& t) {
  if (!t.shared) {
    // Neither the phrases nor these endings carry a final full stop; the format adds it.
    return fmt::format("{}{}.", base_phrase(t),
                       t.legacy ? ". Checked against how it was at its first launch here" : ". Checked every time it opens");
  }
  const packages::Shared& s = *t.shared;
  const std::string until = s.expires_at ? fmt::format(", until {}", packages::share_expiry_text(*s.expires_at)) : "";
  return fmt::format("Shared privately by {} {}{}. Signed by its maker{}.{}", s.by, people_phrase(s.people), until,
                     s.encrypted ? " and encrypted for this Tamlix only" : "",
                     t.legacy ? "" : " Checked every time it opens.");
}

Result<void> check_app_may_launch(const std::filesystem::path& data_dir, const Installed& app) {
  // Asked first, so the owner of a pulled app reads the store's reason and not a complaint about
  // its files.
  if (auto reason = store::store_turned_off(data_dir, app.id, app.build))
    return fail(fmt::format("{} is turned off: the App Store pulled it. {}", app.name, *reason));
  auto sealed = packages::verify_checksums(data_dir, core::AppRecord{app.id, app.name, app.build, app.source});
  if (!sealed) {
    core::debug_line(fmt::format("apps: launch check refused {} build {}: {}", app.id, app.build, sealed.error()));
    return fail(sealed.error());
  }
  return {};
}

}  // namespace tamlix::apps
