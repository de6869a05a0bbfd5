/*
 * Turns an app into a package and a JSON account of whether it can be submitted.
 * prepare_submission gets the package by the kind of source, hashes and checks it, reads the
 * manifest back out of it, picks the store, and then runs the checks that depend on that store.
 * Complaints about the app gather in one list and still give an answer, with can_send false;
 * failures that leave nothing to show return an error. The package is held under the answer's
 * token for the later send, together with the fuller copy of the answer.
 */
#include "submission/prepare.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/records_apps.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "packages/app_guide.hpp"
#include "packages/local_folders.hpp"
#include "packages/packer_script.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_pack.hpp"
#include "packages/vapp_schema.hpp"
#include "submission/account.hpp"
#include "submission/board.hpp"
#include "submission/conflicts.hpp"
#include "submission/facts.hpp"
#include "submission/held.hpp"
#include "submission/publisher.hpp"
#include "submission/rules.hpp"
#include "submission/standing.hpp"
#include "submission/state.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// Node may take its time over a large app, but never hangs a worker for good.
constexpr std::uint64_t kNodeLimitSecs = 900;

// Takes leading marks off a line of the packer's output. Marks that touch go together, so "✗! name
// is missing" gives "name is missing"; the loop doesn't skip blanks between two marks.
std::string remove_marks(std::string_view line) {
  std::string_view t = core::trim_text(line);
  for (bool more = true; more;) {
    more = false;
    for (std::string_view mark : {std::string_view("\u2717"), std::string_view("\u2713"), std::string_view("!")})
      if (t.starts_with(mark)) {
        t.remove_prefix(mark.size());
        more = true;
      }
  }
  return std::string(core::trim_text(t));
}

// The pack error's complaints, one problem each.
std::vector<std::string> pack_error_pieces(std::string_view error) {
  std::string_view rest = error;
  // 23 and 17 are the lengths of these two prefixes, which pack_for_submit and the folder case of
  // prepare_submission put on. A change of wording there needs the same change here, in text and
  // number.
  if (rest.starts_with("the packer refused it: ")) rest.remove_prefix(23);
  else if (rest.starts_with("it doesn't pack: ")) rest.remove_prefix(17);
  std::vector<std::string> out;
  std::size_t at = 0;
  // "a; b" gives "a" and "b". After a trailing "; " the position equals the size, which substr
  // still accepts; the empty piece is then skipped and the loop ends.
  while (at <= rest.size()) {
    const auto end = rest.find("; ", at);
    const std::string piece(core::trim_text(rest.substr(at, end == std::string_view::npos ? rest.npos : end - at)));
    if (!piece.empty() && !piece.ends_with("doesn't make a valid package:")) out.push_back(piece);
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return out;
}

Result<fs::path> make_out_folder(const fs::path& data_dir) {
  const fs::path folder = data_dir / "submit" / ("out-" + TAMLIX_TRY(core::random_hex(8)));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return folder;
}

void remove_folder(const std::optional<fs::path>& folder) {
  std::error_code ec;
  if (folder) fs::remove_all(*folder, ec);
}

// Packs the folder with the store's packer: the package, or the pack error.
Result<fs::path> pack_for_submit(const fs::path& data_dir, const fs::path& node, const fs::path& folder) {
  const fs::path script = TAMLIX_TRY(write_packer(data_dir));
  const fs::path out = TAMLIX_TRY(make_out_folder(data_dir));
  const fs::path package = out / "package.vapp";
  auto run = run_node(node, {script.string(), "pack", folder.string(), "-o", package.string()});
  if (!run) {
    remove_folder(out);
    return fail(run.error());
  }
  std::error_code ec;
  // On success the out folder stays and belongs to the caller, who finds it as the package's
  // parent. Exit status 0 without a package file counts as a refusal, like any other status.
  if (run->status == 0 && fs::is_regular_file(package, ec)) return package;
  remove_folder(out);
  return fail(fmt::format("the packer refused it: {}", packer_words(*run)));
}

// An update may go under the owner's standing yes only with the last send's
// answers, no fact changed since, and the same store as then.
bool can_stand_on(const core::json::Json& carry, const Route& route, const std::vector<Route>& routes) {
  // Each doubt answers no: missing answers, a changed fact, or a last store that is absent, can't
  // be resolved among the routes, or differs from the one chosen now.
  if (!member(carry, "content").is_object()) return false;
  if (const core::json::Json changed = member(carry, "changed"); changed.is_array() && !changed.empty()) return false;
  const core::json::Json store = member(carry, "store");
  if (!store.is_string()) return false;
  auto named = intake_route_words(routes, store.get<std::string>());
  return named && *named && same_route(route_json(**named), route_json(route));
}

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, "; ")); }

}  // namespace

Result<fs::path> write_packer(const fs::path& data_dir) {
  // Always the packer built into this program: each version of an installed
  // copy lives in a folder of its own, so no tree beside a running program
  // carries a newer one.
  const std::string& script = packages::packer_script_text();
  const fs::path copy = data_dir / "submit" / "vapp.mjs";
  // The whole text is compared, so a copy left by another build of this program, or altered since,
  // is replaced before Node runs it, while an equal one isn't rewritten.
  if (auto now = core::read_regular_file(copy); now && *now && **now == script) return copy;
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (auto written = core::write_file_atomic(copy, script); !written)
    return fail(fmt::format("could not write the packer: {}", written.error()));
  return copy;
}

Result<NodeRun> run_node(const fs::path& node, const std::vector<std::string>& args) {
  core::Command command;
  command.program = node.string();
  command.args = args;
  auto ran = core::run_script_with_timeout(command, "Node", kNodeLimitSecs);
  if (!ran) return fail(fmt::format("couldn't run Node: {}", ran.error()));
  // A script that ran and failed is still a success here, so callers must look at the status. A
  // run without an exit code gets -1 and can't pass for 0.
  return NodeRun{ran->exit_code.value_or(-1), std::move(ran->stdout), std::move(ran->stderr)};
}

// Boils a run's output down to at most six lines joined by "; ", errors first. Stack trace and
// usage lines are left out: err "✗ no id\n    at main" gives "no id". pack_error_pieces splits on
// the same "; ".
std::string packer_words(const NodeRun& run) {
  const std::string both = run.err + "\n" + run.out;
  std::vector<std::string> kept;
  for (std::string_view line : core::split_lines(both)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string said = remove_marks(line);
    if (said.empty() || said.starts_with("at ") || said.starts_with("usage")) continue;
    kept.push_back(said);
    if (kept.size() == 6) break;
  }
  return joined(kept);
}

Result<PackerCheck> run_packer_check(const fs::path& data_dir, const fs::path& node, const fs::path& package) {
  const fs::path script = TAMLIX_TRY(write_packer(data_dir));
  const NodeRun run = TAMLIX_TRY(run_node(node, {script.string(), "validate", package.string(), "--json"}));
  // The exit status isn't consulted: what counts is whether standard output is JSON. Only the
  // first element is read, as one package was passed; an answer that isn't a filled array leaves
  // both lists empty.
  auto answer = core::json::parse_text(run.out);
  if (!answer) return fail(fmt::format("the packer's check didn't answer: {}", packer_words(run)));
  PackerCheck check;
  if (answer->is_array() && !answer->empty()) {
    const core::json::Json first = (*answer)[0];
    for (const char* list : {"errors", "warnings"}) {
      const core::json::Json items = member(first, list);
      auto& into = std::string_view(list) == "errors" ? check.errors : check.warnings;
      into = core::json_string_list(items.is_array() ? &items : nullptr);
    }
  }
  return check;
}

void note_checks(const fs::path& data_dir, const core::json::Json& prepared) {
  const core::json::Json problems = member(prepared, "problems");
  const core::json::Json app = {{"id", member(prepared, "id")}, {"name", member(prepared, "name")},
                    {"version", member(prepared, "version")}, {"build", member(prepared, "build")}};
  if (problems.is_array() && !problems.empty()) {
    note_stopped(data_dir, app,
                 fmt::format("didn't pass {}'s checks: {}", member_text(member(prepared, "route"), "store"),
                             joined(core::json_string_list(&problems))),
                 false);
    return;
  }
  const std::string id = member_text(prepared, "id");
  // With no problems left, an earlier note about failed checks is out of date and is forgotten. It
  // is recognised by the opening words written above, so the two must stay alike; a note with
  // another reason is kept. Only the first row for this app is looked at.
  for (const core::json::Json& row : stopped(data_dir))
    if (member_text(member(row, "app"), "id") == id) {
      const std::string why = member_text(row, "why");
      if (why.size() > 10 && why.starts_with("didn't pass")) forget_stopped(data_dir, id);
      break;
    }
}

Result<core::json::Json> prepare_submission(const fs::path& data_dir, const fs::path& home, const AppSource& source,
                                const std::optional<Route>& requested, const OriginCheck& origin,
                                const std::optional<std::string>& shown_from) {
  // A failed renewal is only logged, since the app can be packed and checked without an account.
  if (auto renewed = renew_sign_in(data_dir); !renewed)
    core::debug_line(fmt::format("submit: renewing the sign-in: {}", renewed.error()));
  // Each kind of source takes a missing Node differently: an installed app is refused, a folder
  // goes to the built-in packer, and a package skips the packer's check.
  const auto node = find_node(home);
  const auto account_publisher = packages::developer_publisher(data_dir);

  std::string from;
  std::optional<fs::path> package;
  std::optional<fs::path> temp;
  std::optional<std::string> pack_error;
  std::optional<fs::path> manifest_from;  // where the source's own manifest is
  PublisherClaim claim;
  bool in_folder = false;
  const std::string no_node =
      "packing an app needs Node.js 18 or newer (nodejs.org), and it isn't on this computer";
  switch (source.kind) {
    case AppSource::Kind::installed: {
      auto app = core::is_valid_app_id(source.value) ? core::find_installed_app(data_dir, source.value) : std::nullopt;
      if (!app) return fail("that app isn't installed");
      if (origin) TAMLIX_TRY(origin(data_dir, app->id));
      const fs::path build = core::app_build_dir(data_dir, app->id, app->build);
      from = fmt::format("your installed {}", app->name);
      if (!node) return fail(no_node);
      // Set before packing, so that after a refusal the app's name, version and other details can
      // still be read from the source.
      manifest_from = build;
      auto packed = pack_for_submit(data_dir, *node, build);
      if (packed) package = *packed;
      else pack_error = packed.error();
      break;
    }
    case AppSource::Kind::folder: {
      const fs::path folder(source.value);
      from = core::tilde_home_path(folder.string(), home);
      in_folder = true;
      manifest_from = folder;
      // The package carries the account's publisher, so it is settled before packing.
      if (account_publisher) claim = claim_folder_publisher(data_dir, home, folder, *account_publisher);
      if (node) {
        auto packed = pack_for_submit(data_dir, *node, folder);
        if (packed) package = *packed;
        else pack_error = packed.error();
        break;
      }
      // Without Node a folder is packed by the program's own packer.
      const fs::path out = TAMLIX_TRY(make_out_folder(data_dir));
      if (auto packed = packages::pack_app_folder(folder, out / "package.vapp")) {
        package = out / "package.vapp";
      } else {
        // temp is set only when there is a package, so nothing later would remove this folder.
        remove_folder(out);
        pack_error = fmt::format("it doesn't pack: {}", packed.error());
      }
      break;
    }
    case AppSource::Kind::package:
      from = core::tilde_home_path(source.value, home);
      package = fs::path(source.value);
      break;
  }
  // The out folder made for this package, removed if a later step returns early and otherwise
  // handed on with the held package. A package the owner chose must not set it: its parent is his
  // own folder, which remove_folder would delete with everything in it.
  if (package && source.kind != AppSource::Kind::package) temp = package->parent_path();
  if (shown_from) {
    // A copy made for listing edits arrives as a folder source; it is shown under the given name,
    // and its edits don't count as made in the app's own folder.
    from = *shown_from;
    in_folder = false;
  }

  core::json::Json manifest;
  Findings found;
  std::vector<std::string>& problems = found.problems;
  std::vector<std::string>& warnings = found.warnings;
  // A refused pack doesn't end the work: with the source's manifest readable, the complaints
  // become problems in the answer. Without it, the pack error is all there is to tell. Both cases
  // that set pack_error also set manifest_from.
  if (pack_error) {
    auto own = packages::read_local_manifest(*manifest_from);
    if (!own) return fail(*pack_error);
    manifest = *own;
  }
  std::uint64_t bytes = 0;
  std::string sha256;
  if (package) {
    std::error_code ec;
    bytes = fs::file_size(*package, ec);
    if (ec) {
      remove_folder(temp);
      return fail(fmt::format("could not read the package: {}", ec.message()));
    }
    auto digest = core::sha256_file_hex(*package);
    if (!digest) {
      remove_folder(temp);
      return fail(digest.error());
    }
    sha256 = *digest;
    if (node) {
      auto check = run_packer_check(data_dir, *node, *package);
      if (!check) problems.push_back(check.error());
      else {
        problems.insert(problems.end(), check->errors.begin(), check->errors.end());
        warnings.insert(warnings.end(), check->warnings.begin(), check->warnings.end());
      }
    }
    // The manifest inside the package is the one judged from here on. Failing to open it is added
    // only when the packer's check hasn't already given a reason.
    auto read = packages::read_package_manifest(*package);
    if (read) manifest = read->manifest;
    else if (problems.empty()) problems.push_back(fmt::format("Tamlix can't open it: {}", read.error()));
  }
  std::string id = member_text(manifest, "id");
  // From here an empty id stands for a missing or malformed one, which also switches off the
  // standing lookup and the note of the result.
  if (!core::is_valid_app_id(id)) id.clear();
  // Pieces that only repeat a schema message are left out, because check_manifest_schema just
  // below reports on the same manifest itself.
  if (pack_error)
    for (std::string& piece : pack_error_pieces(*pack_error))
      if (!packages::schema_messages(piece)) problems.push_back(std::move(piece));
  if (auto schema = packages::check_manifest_schema(manifest); !schema.empty()) {
    // When the program's own schema check finds something, its messages replace the packer's
    // versions of them and go to the front; other problems follow in their old order.
    std::erase_if(problems, [](const std::string& p) { return packages::schema_messages(p); });
    schema.insert(schema.end(), problems.begin(), problems.end());
    problems = std::move(schema);
  }
  // The filtering above may have dropped every piece, and a failed pack must not end up without a
  // problem.
  if (pack_error && problems.empty()) problems.push_back(*pack_error);

  // Where it goes: a manifest made for a store, else the owner's choice, else where it went last.
  const std::vector<Route> stores = intake_stores();
  const core::json::Json carry = carry_for(data_dir, id, manifest).value_or(core::json::Json());
  const core::json::Json carried_store = member(carry, "store");
  auto chosen = choose_route(stores, manifest, requested,
                             carried_store.is_string() ? std::optional(carried_store.get<std::string>()) : std::nullopt);
  if (!chosen) {
    remove_folder(temp);
    return fail(chosen.error());
  }
  const Route& route = chosen->route;
  const core::json::Json developer = read_developer(data_dir);
  // A package that couldn't be opened has no manifest to check and is already reported, so
  // field-by-field complaints would only add noise.
  if (!manifest.is_null() || pack_error) {
    check_distribution(manifest, route, stores, problems);
    check_publisher(manifest, developer, route, claim.conflict, found);
  }
  const std::string version = member_text(manifest, "version");

  const SendReach reach = send_reach(data_dir, route, developer);
  // A stored token isn't enough: the chosen route must also have an intake host to send to.
  const bool signed_in = member(developer, "token").is_string() && reach.intake_host.has_value();

  const core::json::Json build = member(manifest, "build");
  // A missing, negative or non-numeric build number counts as 0.
  const std::uint64_t build_number = build.is_number_unsigned() ? build.get<std::uint64_t>() : 0;
  const std::vector<core::json::Json> sent = read_submissions(data_dir);
  check_earlier_submissions(sent, id, version, build_number, route, found);
  const auto update_of_version = update_of(sent, id, version);

  std::optional<packages::GameGenre> genre;
  if (member_text(manifest, "kind") == "game") genre = packages::check_game_genre(manifest);
  // The packer's genre warnings go, because an unknown genre is raised as a problem just below.
  std::erase_if(warnings, [](const std::string& w) { return w.starts_with("Genre: "); });
  if (genre && !genre->known && (!manifest.is_null() || pack_error)) {
    const std::string was = member_text(manifest, "category");
    problems.push_back(core::trim_text(was).empty()
                           ? std::string("Genre: pick this game's genre below; the App Store shelves every game by its genre")
                           : fmt::format("Genre: \"{}\" isn't one of the App Store's game genres; pick this game's genre "
                                         "below",
                                         was));
  }

  core::json::Json p = core::json::Json::object();
  p["token"] = TAMLIX_TRY(core::random_hex(8));
  p["id"] = id;
  p["name"] = member_text(manifest, "name");
  p["version"] = version;
  p["build"] = build_number;
  p["kind"] = member_text(manifest, "kind");
  p["publisher_id"] = member_text(member(manifest, "publisher"), "id");
  p["publisher_name"] = member_text(member(manifest, "publisher"), "name");
  // An id and version 1.2.0 give a name ending in "-1.2.0.vapp"; without a valid id it is plain
  // "package.vapp".
  p["file_name"] = id.empty() ? std::string("package.vapp") : fmt::format("{}-{}.vapp", id, version);
  p["bytes"] = bytes;
  p["sha256"] = sha256;
  p["from"] = from;
  p["problems"] = core::json::Json(problems);
  p["warnings"] = core::json::Json(warnings);
  p["intake_host"] = reach.intake_host ? core::json::Json(*reach.intake_host) : core::json::Json();
  const core::json::Json email = member(member(developer, "developer"), "email");
  p["account"] = signed_in && email.is_string() ? email : core::json::Json();
  // Warnings don't stand in the way of sending; a single problem does.
  p["can_send"] = signed_in && problems.empty();
  p["last"] = last_submission(sent, id);
  p["route"] = route_json(route);
  core::json::Json offered = core::json::Json::array();
  for (const Route& r : chosen->routes) offered.push_back(route_json(r));
  p["routes"] = offered;
  p["check_only"] = reach.check_only ? core::json::Json(*reach.check_only) : core::json::Json();
  p["claimed"] = claim.note ? core::json::Json(*claim.note) : core::json::Json();
  p["update_of"] = update_of_version ? core::json::Json(*update_of_version) : core::json::Json();
  p["carry"] = carry;
  if (auto max = packages::schema_check_field("whatsNew")) {
    const std::string text = member_text(manifest, "whatsNew");
    p["whats_new"] = core::json::Json{{"text", text}, {"chars", core::char_count(text)}, {"max", *max}, {"in_folder", in_folder}};
  } else {
    p["whats_new"] = nullptr;
  }
  core::json::Json tags = core::json::Json::array();
  if (member(manifest, "keywords").is_array())
    for (const core::json::Json& k : manifest["keywords"])
      if (k.is_string() && k.get_ref<const std::string&>().starts_with("#")) tags.push_back(k);
  p["tags"] = core::json::Json{{"tags", tags}, {"in_folder", in_folder}};
  // Left out for anything but a game. An unknown category gives an empty genre, with the
  // manifest's own word in "was".
  if (genre)
    p["genre"] = core::json::Json{{"genre", genre->known ? genre->category : std::string()},
                      {"was", member_text(manifest, "category")},
                      {"genres", core::json::Json(genre->genres)},
                      {"in_folder", in_folder}};
  p["standing"] = !id.empty() && read_standing(data_dir).contains(id);
  // Says only whether the standing yes could cover this update. Problems play no part here;
  // can_send accounts for them.
  p["can_stand"] = update_of_version && signed_in && can_stand_on(carry, route, chosen->routes);
  p["facts"] = privacy_label(manifest);

  // Must come before the facts are erased below, since the held copy keeps them for the send. temp
  // goes along because the package lies in that folder, which therefore isn't removed here.
  // Without a package nothing is held under the token.
  if (package) hold_submission(p["token"].get<std::string>(), HeldSubmission{*package, p, temp});
  if (!id.empty()) note_checks(data_dir, p);
  // The facts stay with the held copy for the send; the pages don't read them.
  p.erase("facts");
  return p;
}

}  // namespace tamlix::submission
