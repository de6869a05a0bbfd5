/*
 * Changes the developer record and keeps the submissions list in step with it. Signing out and
 * moving to another intake follow one path: take developer_lock, read the record, change it, write
 * it, and empty the list after the write has succeeded. The list has its own lock, taken while
 * developer_lock is held, so code that needs both must take them in that order. write_developer
 * takes no lock itself.
 */
#include "submission/developer.hpp"

#include <string>

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "guards/store_rules.hpp"
#include "submission/board.hpp"
#include "submission/intake.hpp"
#include "submission/routes.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// With `text` set, a value that isn't a string counts as missing, and a missing value reads as
// null.
core::json::Json field(const core::json::Json& record, const char* name, bool text) {
  if (!record.is_object()) return core::json::Json();
  auto it = record.find(name);
  if (it == record.end() || (text && !it->is_string())) return core::json::Json();
  return *it;
}

void empty_submissions(const fs::path& data_dir) {
  std::lock_guard hold(submissions_lock());
  write_submissions(data_dir, {});
}

// The search goes on after the inserted text, so a replacement that contains `what` isn't replaced
// again. `what` must not be empty.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

std::mutex& developer_lock() {
  static std::mutex lock;
  return lock;
}

Result<void> write_developer(const fs::path& data_dir, const core::json::Json& record) {
  // Built afresh from four keys, so anything else in `record` is dropped from the file.
  core::json::Json out = core::json::Json::object();
  out["intake"] = field(record, "intake", true);
  out["token"] = field(record, "token", true);
  out["expires"] = field(record, "expires", true);
  out["developer"] = field(record, "developer", false);
  return core::write_private_file_atomic(data_dir / "apps" / "developer.json", core::json::dump_pretty(out));
}

Result<void> sign_out_developer(const fs::path& data_dir) {
  std::lock_guard hold(developer_lock());
  core::json::Json record = read_developer(data_dir);
  if (!record.is_object()) record = core::json::Json::object();
  // The intake stays, so the next sign-in goes to the same one.
  record["token"] = nullptr;
  record["expires"] = nullptr;
  record["developer"] = nullptr;
  TAMLIX_TRY(write_developer(data_dir, record));
  empty_submissions(data_dir);
  return {};
}

Result<void> set_developer_intake(const fs::path& data_dir, std::string_view address) {
  std::lock_guard hold(developer_lock());
  core::json::Json record = read_developer(data_dir);
  if (!record.is_object()) record = core::json::Json::object();
  const std::string_view given = core::trim_text(address);
  // Stays null for a blank address, which is how the record says "the built-in intake".
  core::json::Json intake;
  if (!given.empty()) {
    auto normal = guards::validate_store_address(given);
    if (!normal) return fail(replaced(normal.error(), "a store's address", "the intake's address"));
    // The developer's token goes to the intake: in the clear only to this computer.
    if (normal->starts_with("http://") && !is_loopback_host(core::url_host(*normal)))
      return fail("the intake's address must be https (http only on this computer)");
    std::string base = *normal;
    // The slash comes first so that a base already ending in "/intake/v1" is recognised and
    // doesn't get the path twice. A base ending in "/apps" becomes "/apps/intake/v1/".
    if (!base.ends_with('/')) base += '/';
    intake = base.ends_with("/intake/v1/") ? base : base + "intake/v1/";
    if (const Route route = intake_store(); route.kind == "company")
      return fail(fmt::format(
          "this Tamlix sends apps only to {}, never the public App Store, so it takes no App Store intake address",
          route.store));
  }
  // Compared in the normalised form, so giving the same intake again keeps the sign-in. On a move
  // the whole record is replaced, so the old token can't go to the new intake.
  const bool moved = field(record, "intake", true) != intake;
  if (moved) record = core::json::Json{{"intake", intake}, {"token", nullptr}, {"expires", nullptr}, {"developer", nullptr}};
  TAMLIX_TRY(write_developer(data_dir, record));
  if (moved) {
    empty_submissions(data_dir);
    clear_intake_probe();
  }
  return {};
}

}  // namespace tamlix::submission
