/*
 * Reads the owner's saved submission and developer records and answers questions about an app
 * about to be submitted. source_folder_of_package finds the folder a package came from by matching
 * manifests to its file name, and update_of looks through saved records for the version sent
 * before. check_submit_manifest is the one function here that writes: it puts the publisher into
 * manifest.json under a file lock. The functions share no state, so they can be called in whatever
 * order the caller needs.
 */
#include "submission/submissions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/sys.hpp"
#include "packages/app_guide.hpp"
#include "packages/vapp_manifest.hpp"
#include "submission/rules.hpp"
#include "submission/board.hpp"

namespace tamlix::submission {

std::vector<core::json::Json> read_submissions(const std::filesystem::path& data_dir) {
  // The saved array as it is: each reader judges the entries it looks at.
  std::vector<core::json::Json> out;
  auto value = core::read_json_file(submissions_path(data_dir));
  if (!value) return out;
  // Two layouts are read: a bare array, or an object that holds the array under "submissions".
  const core::json::Json list = value->is_array() ? *value : member(*value, "submissions");
  if (list.is_array()) out.assign(list.begin(), list.end());
  return out;
}

core::json::Json read_developer(const std::filesystem::path& data_dir) {
  auto value = core::read_json_file(data_dir / "apps" / "developer.json");
  return value ? std::move(*value) : core::json::Json();
}

// Only the public App Store takes submissions until company stores can be set up.
namespace {

namespace fs = std::filesystem;

// Whether the folder holds the app the package's stem names: its manifest's
// id, or its id and version joined by "-". Links are never followed.
bool packed_from(const fs::path& folder, std::string_view stem) {
  std::error_code ec;
  if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return false;
  if (fs::is_symlink(folder / "manifest.json", ec)) return false;
  auto manifest = packages::read_local_manifest(folder);
  if (!manifest) return false;
  const std::string id = core::json::text_of(*manifest, "id");
  const std::string version = core::json::text_of(*manifest, "version");
  // For id "notes" and version "1.2", the stems "notes" and "notes-1.2" both match. The id must
  // not be empty, or a file named just ".vapp" could match a manifest without one.
  return !id.empty() && (stem == id || stem == fmt::format("{}-{}", id, version));
}

}  // namespace

std::optional<fs::path> source_folder_of_package(const fs::path& package) {
  const std::string name = package.filename().string();
  if (!name.ends_with(".vapp")) return std::nullopt;
  const std::string stem = name.substr(0, name.size() - 5);
  // A package given as a bare file name has an empty parent path, which can't be listed; "."
  // stands for the current folder.
  const fs::path beside = package.parent_path().empty() ? fs::path(".") : package.parent_path();
  std::vector<fs::path> folders;
  std::error_code ec;
  // A listing error ends the loop quietly, and the folders found up to then are still tried.
  for (fs::directory_iterator it(beside, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  // The same answer whatever order the folder lists its entries in; the
  // folder that holds the package is tried last.
  std::sort(folders.begin(), folders.end());
  for (const fs::path& f : folders)
    if (packed_from(f, stem)) return f;
  if (packed_from(beside, stem)) return beside;
  return std::nullopt;
}

std::optional<std::string> update_of(const std::vector<core::json::Json>& submissions, std::string_view id,
                                     std::string_view version) {
  if (id.empty()) return std::nullopt;
  const core::json::Json* best = nullptr;
  std::uint64_t best_build = 0;
  for (const core::json::Json& record : submissions) {
    const core::json::Json app = member(record, "app");
    if (member(app, "id") != id) continue;
    // A record of this very version ends the search at once, whatever was found before it.
    if (member(app, "version") == version) return std::nullopt;
    const core::json::Json b = member(app, "build");
    // A build that is missing or not an unsigned number counts as 0. With builds 4 (version 1.1)
    // and 5 (version 1.2) on record, asking for version 1.3 gives "1.2".
    const std::uint64_t build = b.is_number_unsigned() ? b.get<std::uint64_t>() : 0;
    // Among equal builds the later record wins.
    if (best == nullptr || build >= best_build) {
      best = &record;
      best_build = build;
    }
  }
  if (best == nullptr) return std::nullopt;
  const core::json::Json v = member(member(*best, "app"), "version");
  return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  const double b = static_cast<double>(bytes);
  // Each limit is the last byte count below the next unit: 1'048'575 bytes gives "1024.0 KB" and
  // one byte more gives "1.0 MB".
  if (bytes <= 1'048'575) return fmt::format("{:.1f} KB", b / 1024.0);
  if (bytes <= 1'073'741'823) return fmt::format("{:.1f} MB", b / (1024.0 * 1024.0));
  return fmt::format("{:.1f} GB", b / (1024.0 * 1024.0 * 1024.0));
}

Result<bool> check_submit_manifest(const std::filesystem::path& folder, const core::json::Json& publisher, bool claim) {
  const auto file = folder / "manifest.json";
  auto st = core::sys::stat(file, false);
  if (!st) return fail("the app's folder has no manifest.json");
  if (!S_ISREG(st->st_mode)) return fail("manifest.json isn't a file; not writing it");
  const core::json::Json id = member(publisher, "id"), name = member(publisher, "name");
  if (!id.is_string() || !name.is_string()) return fail("no publisher to write");
  // Taken before the text is read, so a change made by another holder of this lock between the
  // read and the write isn't lost.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  auto text = core::read_text_or_error(file);
  if (!text) return fail(fmt::format("could not read manifest.json: {}", text.error()));
  auto manifest = core::json::parse_text(*text);
  if (!manifest) return fail(fmt::format("manifest.json isn't JSON: {}", manifest.error()));
  if (!manifest->is_object()) return fail("manifest.json isn't an object");
  // False is not an error: it tells the caller the manifest was left as it was.
  if (claim && !packages::publisher_is_me(*manifest)) return false;
  // A reference into the parsed manifest, so the edits below land in what is written. A missing
  // publisher is added here, but in memory only, so the early return still leaves the file alone.
  core::json::Json& now = (*manifest)["publisher"];
  if (member(now, "id") == id && member(now, "name") == name) return false;
  // An object keeps its other keys; a publisher of another type is replaced whole.
  if (!now.is_object()) now = core::json::Json::object();
  now["id"] = id;
  now["name"] = name;
  // The file's final newline is carried over, so a manifest that ended with one still does.
  TAMLIX_TRY(core::write_file_atomic(file, core::json::dump_pretty(*manifest) + (text->ends_with('\n') ? "\n" : "")));
  return true;
}

}  // namespace tamlix::submission
