/*
 * Keeps the publisher named in an app's manifest in step with the signed-in developer account.
 * Folders are rewritten through check_submit_manifest, and a small JSON file maps each sent app id
 * to the publisher it went out as. send.cpp calls record_sent_as once the intake has taken a
 * package, and claim_folder_publisher reads that record later to notice that the account has
 * changed. check_publisher then compares a manifest with the account and adds what it finds to the
 * caller's lists.
 */
#include "submission/publisher.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "packages/app_guide.hpp"
#include "packages/local_apps.hpp"
#include "store/store_catalog.hpp"
#include "store/store_source.hpp"
#include "submission/rules.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// A file that is missing, unreadable or not an object reads as an empty object, so callers can
// look up or add an id without checking first.
core::json::Json read_sent_as(const fs::path& data_dir) {
  auto value = core::read_json_file(sent_as_path(data_dir));
  return value && value->is_object() ? std::move(*value) : core::json::Json::object();
}

// The publisher id the App Store's catalog gives the app, when it has it.
std::optional<std::string> catalog_publisher(const fs::path& data_dir, const fs::path& home, std::string_view app_id) {
  // An empty result covers no store source, no catalog entry and an id that is no text. It means
  // that no publisher is known, so the caller raises no conflict from it.
  const auto source = store::app_store_source(data_dir, home);
  if (!source) return std::nullopt;
  auto entry = store::check_catalog_index(data_dir, *source, app_id, {});
  if (!entry) return std::nullopt;
  const core::json::Json id = member(member(*entry, "publisher"), "id");
  return id.is_string() ? std::optional(id.get<std::string>()) : std::nullopt;
}

}  // namespace

// Without an account publisher no folder is touched. A folder is listed only when its manifest was
// really written: a failed write and a manifest that needed no change are both passed over.
std::vector<std::string> claim_local_apps(const fs::path& data_dir) {
  const auto publisher = packages::developer_publisher(data_dir);
  if (!publisher) return {};
  std::vector<std::string> changed;
  for (const std::string& folder : packages::local_app_folders(data_dir)) {
    auto wrote = check_submit_manifest(folder, *publisher, true);
    if (!wrote || !*wrote) continue;
    core::debug_line(fmt::format("publisher: {} now publishes as {}", folder, member_text(*publisher, "id")));
    changed.push_back(folder);
  }
  return changed;
}

fs::path sent_as_path(const fs::path& data_dir) { return data_dir / "apps" / "sent-as.json"; }

std::optional<std::string> sent_as(const fs::path& data_dir, std::string_view app_id) {
  const core::json::Json v = member(read_sent_as(data_dir), app_id);
  return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

void record_sent_as(const fs::path& data_dir, std::string_view app_id, std::string_view publisher_id) {
  // An app with no record never equals publisher_id, so a first send goes on to write; a repeat
  // under the same publisher leaves the file alone.
  if (app_id.empty() || publisher_id.empty() || sent_as(data_dir, app_id) == publisher_id) return;
  core::json::Json all = read_sent_as(data_dir);
  all[std::string(app_id)] = std::string(publisher_id);
  std::error_code ec;
  // The folder may not exist before the first send. The error code overload keeps a failure here
  // from throwing.
  fs::create_directories(sent_as_path(data_dir).parent_path(), ec);
  (void)core::write_file_atomic(sent_as_path(data_dir), all.dump());
}

// The order decides the outcome: "me" is claimed at once, a matching publisher needs nothing, and
// a different one is replaced only after the catalog and then the sent-as record raise no
// conflict. On a conflict the folder is left as it was. If the final write fails or changes
// nothing, both note and conflict stay empty.
PublisherClaim claim_folder_publisher(const fs::path& data_dir, const fs::path& home, const fs::path& folder,
                                      const core::json::Json& account) {
  const std::string mine = member_text(account, "id");
  core::json::Json manifest;
  if (auto read = core::read_json_file(folder / "manifest.json")) manifest = std::move(*read);
  const core::json::Json publisher_id = member(member(manifest, "publisher"), "id");
  const std::string theirs(publisher_id.is_string() ? core::trim_text(publisher_id.get<std::string>()) : "");
  const std::string app_id = member_text(manifest, "id");
  PublisherClaim out;
  const std::string set_note = fmt::format("Publisher set to your developer account's, {}.", mine);
  if (packages::publisher_is_me(manifest)) {
    if (auto wrote = check_submit_manifest(folder, account, false); wrote && *wrote) out.note = set_note;
    return out;
  }
  if (theirs == mine) return out;
  if (core::is_valid_app_id(app_id))
    if (auto other = catalog_publisher(data_dir, home, app_id); other && *other != mine)
      out.conflict = fmt::format("{} is already on the App Store from {}, and your account publishes as {}: give it an "
                                 "id of its own",
                                 app_id, *other, mine);
  // The record blocks only when the manifest still names the publisher it was sent as. With "acme"
  // recorded and in the manifest and "zed" as the account, this is a conflict; if the manifest
  // says "other", it is rewritten to "zed".
  if (!out.conflict)
    if (auto was = sent_as(data_dir, app_id); was && *was != mine && *was == theirs)
      out.conflict = fmt::format("{} was sent to the App Store as {}, and your account publishes as {}: sign in as {} "
                                 "to send it",
                                 app_id, *was, mine, *was);
  if (out.conflict) return out;
  if (auto wrote = check_submit_manifest(folder, account, false); wrote && *wrote)
    out.note = theirs.empty() ? set_note
                              : fmt::format("Publisher changed from {} to your developer account's, {}.", theirs, mine);
  return out;
}

void check_publisher(const core::json::Json& manifest, const core::json::Json& developer, const Route& route,
                     const std::optional<std::string>& conflict, Findings& into) {
  // The publisher sits two levels down in the developer record, whereas claim_folder_publisher is
  // handed the publisher object itself.
  const core::json::Json account_id = member(member(member(developer, "developer"), "publisher"), "id");
  if (account_id.is_string()) {
    const std::string said = member_text(member(manifest, "publisher"), "id");
    if (said != account_id.get<std::string>())
      into.problems.push_back(
          conflict ? fmt::format("Publisher: {}", *conflict)
                   : fmt::format("Publisher: the manifest says {}, and your account publishes as {}", said,
                                 account_id.get<std::string>()));
    return;
  }
  // Reached only when no account publisher is known. "me" is then a warning and not a problem,
  // since signing in settles it.
  if (packages::publisher_is_me(manifest) && route.kind != "company")
    into.warnings.push_back("Publisher: Tamlix puts your developer account's in by itself once you sign in.");
}

}  // namespace tamlix::submission
