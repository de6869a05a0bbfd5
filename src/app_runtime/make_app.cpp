/*
 * Turns an app folder into a signed .vapp package and words the outcome for the chat.
 * make_app_package sorts what it was given into installed app, ready package or folder; for a
 * folder the manifest checks come first, then packing into a temporary file, and only make mode
 * moves that file to its final name beside the folder. run_make_app turns a failure into a
 * shortened refusal in an otherwise empty result, so a result of its with the folder set means a
 * package was made. make_and_add_local_app relies on that before it registers the folder and runs
 * it.
 */
#include "app_runtime/make_app.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_runtime/folder_apps.hpp"
#include "apps/installed.hpp"
#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/app_guide.hpp"
#include "packages/developer_key.hpp"
#include "packages/local_apps.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_manifest.hpp"
#include "packages/vapp_pack.hpp"
#include "packages/vapp_schema.hpp"
#include "submission/submissions.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

// Must match the path rules' own wording: word_refusal recognises such files by this ending and
// cuts it off to get the bare path.
constexpr std::string_view kOutsideFolders = " is not under app/, docs/, agent/, store/, locales/, native/ or signature/";

std::string display_name(const core::json::Json& manifest) {
  if (auto name = packages::json_str(manifest, "name")) return std::string(*name);
  return manifest_text(manifest, "id");
}

// For display, where a missing, negative or non-number build reads as 0; usable_build keeps such a
// build apart from a real 0, which matters when comparing with the installed one.
std::uint64_t build_of(const core::json::Json& manifest) {
  if (!manifest.is_object() || !manifest.contains("build")) return 0;
  const core::json::Json& b = manifest["build"];
  return b.is_number_unsigned() ? b.get<std::uint64_t>() : 0;
}

std::optional<std::uint64_t> usable_build(const core::json::Json& manifest) {
  if (!manifest.is_object() || !manifest.contains("build") || !manifest["build"].is_number_unsigned())
    return std::nullopt;
  return manifest["build"].get<std::uint64_t>();
}

// Eight random bytes give 16 hex digits, so runs at the same time get temporary names of their
// own.
Result<std::string> random_part() {
  return core::hex_encode(TAMLIX_TRY(core::random_bytes(8)));
}

// A file that can't be read or parsed gives a null Json, not an error, so what takes the result
// must cope with a value that isn't an object.
core::json::Json read_folder_manifest(const fs::path& folder) {
  auto text = core::read_text_or_error(folder / "manifest.json");
  if (!text) return core::json::Json();
  auto parsed = core::json::parse_text(*text);
  return parsed ? std::move(*parsed) : core::json::Json();
}

Result<void> settle_publisher(const fs::path& data_dir, const fs::path& folder, const core::json::Json& manifest,
                              bool make_mode) {
  if (!packages::publisher_is_me(manifest)) return {};
  const core::json::Json publisher = packages::fetch_publisher(data_dir);
  const core::json::Json publisher_now = manifest.is_object() && manifest.contains("publisher") ? manifest["publisher"] : core::json::Json();
  const auto id = packages::json_string(publisher_now, "id");
  // A check doesn't fill in a publisher: an id that is set, even "me", passes, and a missing or
  // empty one is refused with the text to put in.
  if (!make_mode) {
    if (id && !id->empty()) return {};
    return fail(fmt::format("manifest.json has no publisher: put \"publisher\":{} in it", publisher.dump()));
  }
  if (id && *id == "me" && manifest_text(publisher, "id") == "me") return {};
  TAMLIX_TRY(submission::check_submit_manifest(folder, publisher, true));
  return {};
}

// Whether something other than a package sits where the package goes.
bool blocked_by_other(const fs::path& file) {
  // A free path isn't blocked, and neither is a regular file that starts with the four bytes of a
  // zip entry, so an earlier package can be replaced. Folders, files that won't open and files
  // under four bytes count as blocked.
  auto st = core::sys::stat(file, false);
  if (!st) return false;
  if (!S_ISREG(st->st_mode)) return true;
  char head[4] = {};
  std::FILE* f = std::fopen(file.c_str(), "rbe");
  if (f == nullptr) return true;
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got != sizeof head || std::string_view(head, sizeof head) != std::string_view("PK\x03\x04", 4);
}

Result<MadeApp> package_given(const fs::path& file, const fs::path& home) {
  const packages::Package package = TAMLIX_TRY(packages::read_package_manifest(file));
  const std::string shown = path_for_display(file, home);
  MadeApp made;
  made.name = display_name(package.manifest);
  made.message = fmt::format("{} is a package Tamlix can install ({}, build {}).", shown, made.name,
                             build_of(package.manifest));
  made.summary = shown;
  made.title = fmt::format("{} is ready to install", made.name);
  made.package = file;
  return made;
}

Result<MadeApp> make_from_folder(const fs::path& data_dir, const fs::path& home, const fs::path& folder,
                                 bool make_mode) {
  const fs::path parent = folder.parent_path();
  std::error_code ec;
  // The package is written beside the folder, which therefore needs a name and a real parent: "/"
  // has an empty filename and stops here.
  if (parent.empty() || folder.filename().empty() || !fs::is_directory(parent, ec))
    return fail("that folder has no parent");
  const core::json::Json manifest = read_folder_manifest(folder);
  if (auto over = packages::check_manifest_schema(manifest); !over.empty())
    return fail(fmt::format("manifest.json is over the App Store's limits: {}", fmt::join(over, "; ")));
  const auto genre_note = game_genre_note(manifest);
  // A wrong genre stops a check, but making goes on and carries the note to the end of the
  // message.
  if (genre_note && !make_mode) return fail(*genre_note);
  TAMLIX_TRY(settle_publisher(data_dir, folder, manifest, make_mode));

  fs::path target;
  if (make_mode) {
    // The temporary file sits in the same directory as the final one, so the rename below stays
    // within one file system and puts the finished package in place in one step.
    target = parent / fmt::format(".tamlix-pack-{}.part", TAMLIX_TRY(random_part()));
  } else {
    const fs::path checks = data_dir / "apps" / "checks";
    fs::create_directories(checks, ec);
    if (ec) return fail(core::os_error_text(ec.value()));
    target = checks / fmt::format("check-{}.vapp", TAMLIX_TRY(random_part()));
  }
  // Removes the temporary file on each way out. After a successful rename nothing is left under
  // that name and the removal does nothing; in a check this is what deletes the trial package.
  struct Cleanup {
    fs::path file;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } cleanup{target};

  const packages::Signer signer = [&](std::string_view checksums) {
    return packages::sign_with_owner_key(data_dir, checksums);
  };
  const packages::Package package = TAMLIX_TRY(packages::pack_app_folder(folder, target, signer));
  const std::uint64_t size = fs::file_size(target, ec);
  // From here the manifest inside the package is used, not the one read earlier, so name, version
  // and build describe what was packed.
  const core::json::Json& packed = package.manifest;
  const std::string name = display_name(packed), version = manifest_text(packed, "version");
  // Read before the rename, so a failure here leaves no new package beside the folder.
  const auto knowledge = TAMLIX_TRY(packages::agent_app_knowledge(folder, package, manifest_text(packed, "kind"),
                                                                   assistant_document_reader()));
  const fs::path final_path = parent / fmt::format("{}-{}.vapp", manifest_text(packed, "id"), version);
  const std::string shown = path_for_display(final_path, home);
  // The rename would replace a plain file without asking, so this check comes before it; an older
  // package of the same id and version is replaced.
  if (blocked_by_other(final_path)) return fail(fmt::format("{} is already there and isn't a package; move it first", shown));
  if (make_mode) {
    fs::rename(target, final_path, ec);
    if (ec) return fail(fmt::format("could not write {}: {}", shown, core::os_error_text(ec.value())));
  }

  std::string notes;
  if (!knowledge.documents.empty()) notes += fmt::format(". Its documents read as text: {}", fmt::join(knowledge.documents, ", "));
  if (!knowledge.cards.empty()) notes += fmt::format(". It adds {} to your chat once installed", fmt::join(knowledge.cards, ", "));
  const std::string verb = make_mode ? "made" : "would make";
  MadeApp made;
  made.name = name;
  made.title = fmt::format("{} {} {}{}", verb, name, version, notes);
  made.summary = fmt::format("{} {} {} (build {}), {} files, {}: {}{}", verb, name, version, build_of(packed),
                             package.files.size() + package.streamed.size(), submission::human_size(ec ? 0 : size),
                             shown, notes);
  made.message = made.summary;
  if (const auto installed = apps::find_installed_app(data_dir, manifest_text(packed, "id"))) {
    // With build 7 installed, a packed 8 offers the update. A packed 7 or 6, or a build that isn't
    // a usable number, gets the text about raising it.
    const auto build = usable_build(packed);
    if (build && *build > installed->build) {
      if (make_mode) made.message += ". Install it below to update the one installed here";
    } else {
      made.message += fmt::format(
          ". Build {} is already installed here, so installing this changes nothing: raise build in manifest.json "
          "and make it again",
          installed->build);
    }
  } else if (make_mode) {
    // Where the owner installs a file: the App Store page's own menu.
    made.message += ". Install it below, or the App Store → Installed → Install from a file…";
  }
  if (make_mode && genre_note) made.message += ". Before it can go to the App Store: " + *genre_note;
  made.folder = folder;
  made.package = final_path;
  return made;
}

std::optional<std::string> argument_of(const core::json::Json& args) {
  if (args.is_string()) return args.get<std::string>();
  if (!args.is_object()) return std::nullopt;
  // "folder" wins when both are given as text.
  for (const char* key : {"folder", "app"})
    if (args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

// A count piece of the path rules' list: "and 12 more".
std::optional<std::uint64_t> more_count(std::string_view piece) {
  if (!piece.starts_with("and ") || !piece.ends_with(" more")) return std::nullopt;
  // The two fixed ends take 4 + 5 = 9 characters: "and 12 more" has 11, which leaves "12".
  // from_chars takes no plus sign, so one is dropped first; a stray character or an overflow makes
  // the piece an ordinary name.
  std::string_view digits = piece.substr(4, piece.size() - 9);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Boils a long refusal down to one sentence. "Path rules: A; B; and 12 more" gives two named
// pieces and 12 unnamed, 14 in all; when A and B both end in kOutsideFolders, the answer says 14
// files and names A. A refusal without the prefix is just cut to 220 characters.
std::string word_refusal(const std::string& refusal) {
  constexpr std::string_view prefix = "Path rules: ";
  if (!refusal.starts_with(prefix)) return cut_to_chars(refusal, 220);
  std::vector<std::string> named;
  std::uint64_t unnamed = 0;
  std::string_view rest = std::string_view(refusal).substr(prefix.size());
  while (true) {
    const std::size_t at = rest.find("; ");
    const std::string_view piece = rest.substr(0, at);
    if (auto n = more_count(piece))
      unnamed += *n;
    else
      named.emplace_back(piece);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  const std::uint64_t total = named.size() + unnamed;
  // all_of is true for an empty list, so the test for names comes first: front() below needs one.
  // Unnamed files are taken to be like the named ones.
  const bool all_outside = !named.empty() && std::all_of(named.begin(), named.end(), [](const std::string& p) {
    return p.ends_with(kOutsideFolders);
  });
  if (all_outside) {
    const std::string first = named.front().substr(0, named.front().size() - kOutsideFolders.size());
    if (total == 1) return fmt::format("{} sits outside the folders an app may hold (app/, docs/, agent/, store/)", first);
    return fmt::format(
        "{} files sit outside the folders an app may hold (app/, docs/, agent/, store/), {} among them; this looks "
        "like a project folder, not an app's",
        group_thousands(total), first);
  }
  // Other path refusals show the first piece and count the rest: 14 in all reads "and 13 more like
  // it".
  if (!named.empty() && total > 1)
    return fmt::format("{} (and {} more like it)", cut_to_chars(named.front(), 180), group_thousands(total - 1));
  return cut_to_chars(refusal, 220);
}

}  // namespace

std::string cut_to_chars(std::string_view text, std::size_t limit) {
  if (core::char_count(text) <= limit) return std::string(text);
  if (limit == 0) return "";
  // The ellipsis counts towards the limit: at 220, a longer text keeps 219 characters and the
  // mark.
  return core::first_chars(text, limit - 1) + "…";
}

std::string group_thousands(std::uint64_t n) { return core::grouped_number(n); }

std::string path_for_display(const fs::path& path, const fs::path& home) {
  return core::tilde_home_path(core::path_text(path), home);
}

std::optional<std::string> game_genre_note(const core::json::Json& manifest) {
  const auto genre = packages::check_game_genre(manifest);
  if (!genre || genre->known) return std::nullopt;
  const std::string lowered = core::ascii_lower(genre->category);
  std::optional<std::string> suggestion;
  // A genre that differs only in letter case is suggested in its listed spelling, and "rpg" in any
  // case suggests "Role Playing" when that is listed.
  for (const std::string& g : genre->genres)
    if (core::ascii_lower(g) == lowered || (lowered == "rpg" && g == "Role Playing")) {
      suggestion = g;
      break;
    }
  const std::string value = core::trim_text(genre->category).empty()
                                ? std::string("it has none")
                                : fmt::format("\"{}\" isn't one", genre->category);
  return fmt::format(
      "a game's manifest.json \"category\" is its genre, exactly one of {}; {}{}. Set \"category\" to the one that "
      "fits the game best: the App Store shelves every game by its genre and refuses a game without one",
      fmt::join(genre->genres, ", "), value, suggestion ? fmt::format(" (did you mean \"{}\"?)", *suggestion) : "");
}

Result<MadeApp> make_app_package(const fs::path& data_dir, const fs::path& home, const std::optional<std::string>& text,
                                 bool make_mode) {
  const std::string given = text.value_or("");
  const auto source = TAMLIX_TRY(packages::check_source_folder(data_dir, home, given));
  if (std::holds_alternative<packages::SourceInstalled>(source))
    return fail(fmt::format("{} is an installed app; give the folder it is made from", core::trim_text(given)));
  if (const auto* package = std::get_if<packages::SourcePackage>(&source)) return package_given(package->path, home);
  return make_from_folder(data_dir, home, std::get<packages::SourceFolder>(source).path, make_mode);
}

MadeApp run_make_app(const fs::path& data_dir, const fs::path& home, const core::json::Json& args) {
  auto made = make_app_package(data_dir, home, argument_of(args), true);
  if (made) return std::move(*made);
  core::debug_linef("make_app refused: {}", made.error());
  MadeApp refused;
  refused.message = "the app wasn't made: " + word_refusal(made.error());
  return refused;
}

MadeApp make_and_add_local_app(const fs::path& data_dir, const fs::path& home, const core::json::Json& args) {
  MadeApp made = run_make_app(data_dir, home, args);
  if (!made.folder) return made;
  // The steps below can fail although the package exists, so the answer still reports it as made
  // and adds the reason; local_app stays unset.
  auto not_running = [&](const std::string& why) {
    made.message = fmt::format("{}. It isn't running from Apps → Local yet: {}. The card below installs it", made.title, why);
    return made;
  };
  if (auto added = packages::add_local_app(data_dir, home, *made.folder, "dovrin"); !added) return not_running(added.error());
  auto run = run_folder_app(data_dir, home, *made.folder, false);
  if (!run) return not_running(run.error());
  // run_folder_app doesn't rebuild an app open from this folder, so the package is new while the
  // build on screen isn't, and the text has to say so.
  if (held(run->app.id))
    made.message = fmt::format(
        "{}. He has {} open now, so the build he is playing stays as it was: the new one waits, and the app's bar "
        "shows Load new build (closing and opening it loads it too). Tell him that; don't say it updated",
        made.title, run->app.name);
  else
    made.message = fmt::format(
        "{}. It runs from Apps → Local, on this computer: no install step, and it picks up every change to its "
        "folder when it opens",
        made.title);
  made.local_app = run->app.id;
  return made;
}

}  // namespace tamlix::app_runtime
