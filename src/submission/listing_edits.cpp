/*
 * Writes the What's new text, hashtags and genre into an app's manifest.json. apply_listing_edits
 * decides which folder is written: a folder source is edited in place, an installed app's build is
 * copied under submit/ in the data folder and the copy edited, and a package passes through
 * untouched. edit_listing_text runs the setters in turn, stopping at the first refusal. Each
 * setter checks its text, then hands rewrite_manifest a lambda that changes the parsed JSON and
 * tells whether a write is needed.
 */
#include "submission/listing_edits.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "packages/vapp_schema.hpp"
#include "submission/rules.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostTagsAtOnce = 3;

// Reads, changes and writes manifest.json under its lock; `change` answers
// false when nothing would change.
template <class Change>
Result<void> rewrite_manifest(const fs::path& folder, Change change) {
  const fs::path file = folder / "manifest.json";
  std::error_code ec;
  // symlink_status doesn't follow links, so a manifest.json that is a link is refused below rather
  // than written through.
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return fail("the app's folder has no manifest.json");
  if (!fs::is_regular_file(status)) return fail("manifest.json isn't a file; not writing it");
  // Taken before the read and held to the end, so nobody else using this lock, add_store_media
  // included, can change the file between the read and the write.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  auto text = core::read_text_or_error(file);
  if (!text) return fail(fmt::format("could not read manifest.json: {}", text.error()));
  auto manifest = core::json::parse_text(*text);
  if (!manifest) return fail(fmt::format("manifest.json isn't JSON: {}", manifest.error()));
  if (!manifest->is_object()) return fail("manifest.json isn't an object");
  const bool changed = TAMLIX_TRY(change(*manifest));
  if (!changed) return {};
  // dump writes bare "\n" line ends and none at the end, so the file's own habits are put back.
  // The final newline goes on before the replacement, so it becomes "\r\n" too. Newlines inside
  // JSON strings are escaped, so the replacement doesn't reach them.
  std::string out = manifest->dump(2);
  if (text->ends_with('\n')) out += '\n';
  if (text->find("\r\n") != std::string::npos) out = core::replace_all(out, "\n", "\r\n");
  return core::write_file_atomic(file, out);
}

Result<void> set_whats_new(const fs::path& folder, const std::string& given) {
  // Line ends are unified before counting, so "a\r\nb" is 3 characters, not 4.
  const std::string text(core::trim_text(core::replace_all(given, "\r\n", "\n")));
  if (auto max = packages::schema_check_field("whatsNew"); max && core::char_count(text) > *max)
    return fail(fmt::format("What's new is {} characters, and the App Store takes {} at most: shorten it",
                            core::grouped_number(core::char_count(text)), core::grouped_number(*max)));
  return rewrite_manifest(folder, [&](core::json::Json& m) -> Result<bool> {
    const core::json::Json now = member(m, "whatsNew");
    if (now.is_string() && core::trim_text(now.get_ref<const std::string&>()) == text) return false;
    // An empty text takes the key out; erase answers how many keys went, so a manifest without one
    // counts as unchanged.
    if (text.empty()) return m.erase("whatsNew") > 0;
    m["whatsNew"] = text;
    return true;
  });
}

// Replaces the manifest's tags with the given ones; keywords without a "#" stay. "#Story sprint
// story" gives #Story and #sprint: the hash is optional, and a repeat in another case is dropped
// in favour of the first spelling. An empty text clears the tags.
Result<void> set_tags(const fs::path& folder, const std::string& given) {
  std::vector<std::string> tags;
  const std::size_t tag_max = packages::schema_check_field("keywords[]").value_or(40);
  for (std::string_view piece : core::split_runs(given, [](char32_t c) { return c == ',' || core::is_unicode_space(c); })) {
    const std::string_view bare = core::drop_leading(piece, "#");
    const bool ok = !bare.empty() && std::all_of(bare.begin(), bare.end(), [](char c) {
      return core::is_ascii_alnum(c) || c == '_';
    });
    if (!ok)
      return fail(fmt::format("\"{}\" isn't a tag: a tag is letters and numbers with no spaces, like #PocketStorySprint",
                              piece));
    const std::string tag = "#" + std::string(bare);
    // Counted with its "#": under the fallback of 40 that leaves 39 characters after it.
    if (core::char_count(tag) > tag_max)
      return fail(fmt::format("{} is {} characters, and the App Store takes {} at most", tag, core::char_count(tag), tag_max));
    const bool seen = std::any_of(tags.begin(), tags.end(), [&](const std::string& t) {
      return core::ascii_lower(t) == core::ascii_lower(tag);
    });
    if (!seen) tags.push_back(tag);
  }
  if (tags.size() > kMostTagsAtOnce) return fail(fmt::format("that's {} tags; an app carries {} at most", tags.size(), kMostTagsAtOnce));
  const std::size_t keyword_max = packages::schema_keywords_rule().value_or(20);
  return rewrite_manifest(folder, [&](core::json::Json& m) -> Result<bool> {
    const core::json::Json old_v = member(m, "keywords");
    const auto old = core::json_string_list(old_v.is_array() ? &old_v : nullptr);
    std::vector<std::string> fresh;
    // ["puzzle", "#Old", "kids"] with #New becomes ["puzzle", "kids", "#New"]: plain keywords keep
    // their order and tags go last.
    for (const std::string& k : old)
      if (!k.starts_with("#")) fresh.push_back(k);
    fresh.insert(fresh.end(), tags.begin(), tags.end());
    // The size test catches an array holding entries that json_string_list left out: equal text
    // lists alone would pass it as unchanged.
    if (fresh == old && (old_v.is_array() ? old_v.size() == old.size() : old.empty())) return false;
    if (fresh.size() > keyword_max)
      return fail(fmt::format("its manifest has {} keywords with the tags, and the App Store takes {} at most",
                              fresh.size(), keyword_max));
    if (fresh.empty()) return m.erase("keywords") > 0;
    m["keywords"] = core::json::Json(fresh);
    return true;
  });
}

Result<void> set_genre(const fs::path& folder, const std::string& given) {
  const std::string wanted(core::trim_text(given));
  const auto genres = packages::schema_game_genres();
  // Case is ignored for finding it, but the schema's own spelling is what gets written.
  auto found = std::find_if(genres.begin(), genres.end(),
                            [&](const std::string& g) { return core::ascii_lower(g) == core::ascii_lower(wanted); });
  if (found == genres.end())
    return fail(fmt::format("\"{}\" isn't one of the App Store's game genres: {}", wanted, fmt::join(genres, ", ")));
  return rewrite_manifest(folder, [&](core::json::Json& m) -> Result<bool> {
    if (member(m, "kind") != "game") return fail("only a game has a genre");
    if (member(m, "category") == *found) return false;
    m["category"] = *found;
    return true;
  });
}

Result<void> copy_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(ec.message());
  for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    // Links are neither followed nor copied, so the copy can't pull in files from outside the
    // folder or run round a loop.
    const auto status = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    const fs::path dest = to / it->path().filename();
    if (fs::is_directory(status)) {
      TAMLIX_TRY(copy_folder(it->path(), dest));
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), dest, ec);
      if (ec) return fail(ec.message());
    }
  }
  // A failed open or increment turns the iterator into the end one and leaves the loop, so its
  // error is only seen here.
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

Result<void> edit_listing_text(const fs::path& folder, const ListingEdits& edits) {
  if (edits.whats_new) TAMLIX_TRY(set_whats_new(folder, *edits.whats_new));
  if (edits.tags) TAMLIX_TRY(set_tags(folder, *edits.tags));
  if (edits.genre) TAMLIX_TRY(set_genre(folder, *edits.genre));
  return {};
}

Result<EditedSource> apply_listing_edits(const fs::path& data_dir, const AppSource& source, const ListingEdits& edits,
                                         const OriginCheck& origin) {
  if (!edits.any() || source.kind == AppSource::Kind::package) return EditedSource{source, std::nullopt};
  if (source.kind == AppSource::Kind::folder) {
    TAMLIX_TRY(edit_listing_text(source.value, edits));
    return EditedSource{source, std::nullopt};
  }
  auto app = core::is_valid_app_id(source.value) ? core::find_installed_app(data_dir, source.value) : std::nullopt;
  if (!app) return fail("that app isn't installed");
  if (origin) TAMLIX_TRY(origin(data_dir, app->id));
  const fs::path copy = data_dir / "submit" / ("copy-" + TAMLIX_TRY(core::random_hex(8)));
  std::error_code ec;
  if (auto copied = copy_folder(core::app_build_dir(data_dir, app->id, app->build), copy); !copied) {
    // The caller learns the copy's path only on success, so each failure removes it here.
    fs::remove_all(copy, ec);
    return fail(fmt::format("could not copy it to change What's new: {}", copied.error()));
  }
  if (auto edited = edit_listing_text(copy, edits); !edited) {
    fs::remove_all(copy, ec);
    return fail(edited.error());
  }
  // The kind turns to folder, so prepare_submission packs the changed copy and not the installed
  // build.
  return EditedSource{AppSource{AppSource::Kind::folder, copy.string()}, EditCopy{copy, app->name}};
}

// Expects at least one edit to be set; the last return is for all three.
std::string edited_parts(const ListingEdits& edits) {
  std::vector<std::string> parts;
  if (edits.whats_new) parts.push_back("What's new");
  if (edits.tags) parts.push_back("its tags");
  if (edits.genre) parts.push_back("its genre");
  if (parts.size() == 1) return parts[0];
  if (parts.size() == 2) return parts[0] + " and " + parts[1];
  return fmt::format("{}, {} and {}", parts[0], parts[1], parts[2]);
}

}  // namespace tamlix::submission
