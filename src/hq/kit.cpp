/*
 * Keeps the scripts in an HQ that the program set up equal to the copies built into the program.
 * The embedded blobs are unpacked once into a map, and lay_out_hq_machinery compares the HQ's
 * files with them, moves what differs or doesn't belong into a stamped folder under
 * .viviro/scripts-replaced, and writes the program's text. Whether an HQ is touched at all rests
 * on is_app_made_hq, which asks the data folder's record first and then looks for signs in the HQ.
 * restore_standard_script goes through the same layout before a script is run, and
 * hq_machinery_log does so at launch.
 */
#include "hq/kit.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <brotli/decode.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "hq/kit_table.hpp"
#include "hq/seed.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

// This list decides what may stay in .viviro/scripts: a name not on it is moved aside at the next
// layout. Each name also needs a blob "scripts/<name>", because kit_is_current fails on one
// without text and restore_standard_script then refuses every script of an app-made HQ. The array
// size must change with the list, as a size too large would leave empty names at the end.
const std::array<std::string_view, 53> HQ_KIT_FILES = {
    "add-project.sh", "asks.py", "asks.sh", "brain.sh", "builds-retain.sh", "clean.sh", "commit-desk.sh", "desk.sh",
    "disk-full.sh", "disk-prune.sh", "dispatch-running.sh", "dispatch.py", "dispatch.sh", "files.py", "guard-args.sh",
    "hand-back.sh", "list-lock.sh", "memory.py", "memory.sh", "merge-run.py", "merge-run.sh", "morning-refresh.sh",
    "note.py", "note.sh", "org-audit.sh", "org-chart.py", "pause.sh", "pending.py", "pending.sh", "project-model.sh",
    "project-slug.sh", "project.sh", "qa.py", "qa.sh", "queue-drain.sh", "queue-reap.py", "queue-reap.sh", "queue.py",
    "queue.sh", "routines.py", "routines.sh", "row-held.py", "row-held.sh", "run-evidence.py", "stall-stop.py",
    "stall-stop.sh", "status.py", "status.sh", "todo-link.py", "todo-link.sh", "topics.py", "topics.sh",
    "wt-retire.sh",
};

namespace {

using core::text_lines;

constexpr std::string_view kSchemaRel = "Team/Memory/schema.sql";
constexpr std::string_view kOldRegistryHeader = "| Project | Path | Status | Team |";

std::string sys_text(const std::error_code& ec) { return core::os_error_text(ec.value()); }

// Laying out is one whole run at a time in the whole program.
std::mutex& layout_lock() {
  static std::mutex m;
  return m;
}

// Without dashes and colons, a stamp like 2030-01-02T03:04:05Z becomes 20300102T030405Z, which
// serves as a folder name.
std::string compact_now() {
  std::string s = core::utc_stamp(core::unix_now_secs());
  std::erase_if(s, [](char c) { return c == '-' || c == ':'; });
  return s;
}

bool is_kit_name(std::string_view name) { return std::ranges::find(HQ_KIT_FILES, name) != HQ_KIT_FILES.end(); }

// A kit development checkout links .viviro/scripts to its own bin folder.
bool is_kit_checkout(const fs::path& f) {
  std::error_code ec;
  if (!core::exists_no_follow(f / ".git")) return false;
  if (fs::symlink_status(f / "bin" / "dispatch.sh", ec).type() != fs::file_type::regular) return false;
  if (!fs::is_symlink(fs::symlink_status(f / ".viviro" / "scripts", ec))) return false;
  // Both sides are fully resolved, so a relative link or a chain of links still compares equal to
  // the real bin folder.
  auto a = fs::canonical(f / ".viviro" / "scripts", ec);
  if (ec) return false;
  auto b = fs::canonical(f / "bin", ec);
  return !ec && a == b;
}

// Both sides are compared after strip_additional_directories, so a difference that it removes
// doesn't count against the file. A link, an unreadable file or one that doesn't parse is no
// template.
bool settings_is_a_template(const fs::path& f) {
  fs::path file = f / ".viviro" / "settings.json";
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular) return false;
  auto text = core::read_file_head(file, 1 << 20);
  if (!text) return false;
  auto value = core::json::parse_text(*text);
  if (!value) return false;
  // Compared as unordered values: the keys may stand in any order.
  nlohmann::json stripped = strip_additional_directories(nlohmann::json(*value));
  const nlohmann::json current(core::json::parse_text(hq_settings_template()).value_or(core::json::Json()));
  if (stripped == strip_additional_directories(current)) return true;
  return std::ranges::any_of(hq_settings_earlier_templates(),
                             [&](const nlohmann::json& t) { return strip_additional_directories(t) == stripped; });
}

// Splitting at n bars gives n + 1 cells: "a | b||c" gives "a", "b", "" and "c". Even empty input
// gives one empty cell, so callers may count on cells[0].
std::vector<std::string> cells_of(std::string_view inner) {
  std::vector<std::string> cells;
  for (;;) {
    auto bar = inner.find('|');
    cells.emplace_back(core::trim_text(inner.substr(0, bar)));
    if (bar == std::string_view::npos) return cells;
    inner.remove_prefix(bar + 1);
  }
}

// "My App (v2)!" becomes "my-app-v2": a run of other characters gives one dash, and dashes at
// either end are dropped. Bytes outside ASCII count as other characters, so a name made up of them
// alone gives an empty slug.
std::string slug_of(std::string_view name) {
  std::string out;
  for (char raw : name) {
    char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) out += c;
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace

const std::string* kit_blob(std::string_view path) {
  // Filled on the first call and unchanged afterwards, so the pointers returned here, and the
  // views kit_script_text makes from them, stay good until the program ends.
  static const std::map<std::string, std::string, std::less<>> texts = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (std::size_t i = 0; i < kKitBlobCount; ++i) {
      const KitBlob& b = kKitBlobs[i];
      if (!b.path) continue;
      std::string text(b.size, '\0');
      std::size_t size = text.size();
      // The size goes in as the room available and comes out as the bytes written. A blob that
      // fails to unpack or comes out short is left out of the map, and callers then see it as
      // absent.
      if (BrotliDecoderDecompress(b.body_size, b.body, &size, reinterpret_cast<std::uint8_t*>(text.data())) ==
              BROTLI_DECODER_RESULT_SUCCESS &&
          size == b.size)
        out.emplace(b.path, std::move(text));
    }
    return out;
  }();
  auto it = texts.find(path);
  return it == texts.end() ? nullptr : &it->second;
}

std::optional<std::string_view> kit_script_text(std::string_view name) {
  // The name check comes first, so a blob that isn't a listed script can't be fetched through
  // here.
  if (!is_kit_name(name)) return std::nullopt;
  const std::string* text = kit_blob(fmt::format("scripts/{}", name));
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

namespace {

// The HQs this program set up, as the data folder keeps them: agents can
// change anything inside an HQ, its manual's sentence included.
fs::path app_made_record() {
  auto data = core::app_config_dir();
  // Without a data folder the path is empty, which the readers below take as no record and
  // remember_app_made_hq as nothing to do.
  return data ? *data / "app-made-hq.json" : fs::path();
}

// Resolving links gives a folder one key however it was reached. If it can't be resolved, the path
// is tidied as text alone, so /a/./b/../c becomes /a/c.
std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  return core::path_text(ec ? folder.lexically_normal() : real);
}

// The folders the record names; none for no record, an error for one that
// is there but doesn't read whole.
Result<std::vector<std::string>> app_made_folders(const fs::path& record) {
  std::vector<std::string> out;
  if (record.empty()) return out;
  auto bytes = TAMLIX_TRY(core::read_regular(record));
  if (!bytes) return out;
  // Text that doesn't parse turns into a null value here, which the object check below reports as
  // an error. That keeps a damaged record apart from a missing one.
  const core::json::Json doc = core::json::parse_text(core::lossy_utf8(*bytes)).value_or(core::json::Json());
  if (!doc.is_object() || !doc.contains("folders") || !doc["folders"].is_array())
    return fail(fmt::format("{} doesn't read as a list of folders", core::path_text(record)));
  for (const auto& f : doc["folders"])
    if (f.is_string()) out.push_back(f.get<std::string>());
  return out;
}

}  // namespace

void remember_app_made_hq(const fs::path& folder) {
  const fs::path record = app_made_record();
  if (record.empty()) return;
  auto read = app_made_folders(record);
  if (!read) {
    // Written over, the HQs it named would no longer be known as Tamlix's own.
    std::fputs(fmt::format("hq machinery {}: could not remember it as Tamlix's own: {}\n", folder_key(folder), read.error())
                   .c_str(),
               stderr);
    return;
  }
  std::vector<std::string> folders = std::move(*read);
  const std::string key = folder_key(folder);
  // A folder already on the list leaves the record file unwritten, so calling this at each launch
  // costs one read.
  if (std::ranges::find(folders, key) != folders.end()) return;
  folders.push_back(key);
  // The error is not looked at here: if the folder couldn't be made, the write below fails and
  // reports it.
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  nlohmann::json doc = {{"folders", folders}};
  if (auto written = core::write_file_atomic(record, doc.dump(2) + "\n"); !written)
    std::fputs(fmt::format("hq machinery {}: could not remember it as Tamlix's own: {}\n", key, written.error()).c_str(),
               stderr);
}

bool is_app_made_hq(const fs::path& folder) {
  // This comes before the record, so a development checkout is left alone even if its path was
  // once written down.
  if (is_kit_checkout(folder)) return false;
  // A record that can't be read counts as empty here, and the signs inside the HQ decide.
  const std::vector<std::string> made = app_made_folders(app_made_record()).value_or(std::vector<std::string>());
  if (std::ranges::find(made, folder_key(folder)) != made.end()) return true;
  // The manual's sentence is enough by itself. A settings file that matches a template is the
  // weaker sign and counts only if the folder has no .git.
  bool seeded = false;
  if (auto manual = core::read_file_head(folder / "VIVIRO.md", 1 << 20);
      manual && manual->find(kSeedSentence) != std::string::npos)
    seeded = true;
  else if (settings_is_a_template(folder))
    seeded = !core::exists_no_follow(folder / ".git");
  return seeded;
}

// A link never matches, even if its target holds the right text, so layout replaces it with a real
// file.
bool kit_file_matches(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return false;
  auto size = fs::file_size(path, ec);
  if (ec || size != text.size()) return false;
  // One byte more than expected is asked for, so a file that grew after the size check doesn't
  // pass on its first bytes.
  auto bytes = core::read_file_head(path, text.size() + 1);
  return bytes && *bytes == text;
}

bool kit_mode_is_755(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  // The mask takes in the setuid, setgid and sticky bits, so 04755 is not accepted as 0755.
  return st && (st->st_mode & 07777) == 0755;
}

Result<void> chmod_755(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return fail(fmt::format("could not chmod {}: {}", core::path_text(path), sys_text(ec)));
  return {};
}

// The result stands where a path is expected. It names no file, so a caller that checks for one
// before running it stops there.
std::string not_run_note(const fs::path& path, std::string_view reason) {
  return fmt::format("{} (not run: {})", core::path_text(path), reason);
}

// The entry is moved and not copied, which frees its name for the program's file. The folder for
// replaced files is made here on demand and kept_in is set after a move, so a run that moves
// nothing leaves no empty stamped folder.
Result<void> keep_replaced_script(const fs::path& kept, const fs::path& path, const std::string& rel,
                                  MachineryReport& report) {
  fs::path dest = kept / rel;
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(dest.parent_path()), sys_text(ec)));
  fs::rename(path, dest, ec);
  if (ec) return fail(fmt::format("could not move {} aside: {}", core::path_text(path), sys_text(ec)));
  report.kept_in = core::path_text(kept);
  return {};
}

Result<void> write_kit_script(const fs::path& kept, const fs::path& path, const std::string& rel,
                              std::string_view text, bool executable, MachineryReport& report) {
  // A file with the right text at most gets its mode put right, and that is not listed in the
  // report.
  if (kit_file_matches(path, text)) {
    if (executable && !kit_mode_is_755(path)) TAMLIX_TRY(chmod_755(path));
    return {};
  }
  // Links are not followed, so a link at this name is itself moved aside, and the new text doesn't
  // end up in the file it points to.
  bool existed = core::exists_no_follow(path);
  if (existed) TAMLIX_TRY(keep_replaced_script(kept, path, rel, report));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(path.parent_path()), sys_text(ec)));
  auto written = executable ? core::write_file_atomic(path, text, 0755) : core::write_file_atomic(path, text);
  if (!written) return fail(fmt::format("could not write {}: {}", core::path_text(path), written.error()));
  // Set again after the write, because the umask can take bits away from a mode given when a file
  // is created.
  if (executable) TAMLIX_TRY(chmod_755(path));
  (existed ? report.replaced : report.installed).push_back(rel);
  return {};
}

Result<bool> seed_status_json(const fs::path& hq) {
  fs::path file = hq / "STATUS.json";
  // An existing STATUS.json is left as it is, whatever it holds.
  if (core::exists_no_follow(file)) return false;
  return write_if_absent(file, kStatusSeed);
}

std::optional<std::string> migrate_registry_md(const fs::path& hq) {
  // Read whole or not at all: the rewrite puts back every line it keeps.
  auto bytes = core::read_regular(core::below(hq) / "Teams" / "REGISTRY.md");
  if (!bytes || !*bytes) return std::nullopt;
  const std::string text = core::lossy_utf8(**bytes);
  auto lines = text_lines(text);
  // The new header differs from the old one, so a registry that has been migrated is not touched
  // again.
  bool old = std::ranges::any_of(lines, [](std::string_view l) { return core::trim_text(l) == kOldRegistryHeader; });
  if (!old) return std::nullopt;
  std::string out;
  bool in_table = false;
  for (std::string_view line : lines) {
    std::string_view t = core::trim_text(line);
    if (t == kOldRegistryHeader) {
      out += "| Name | Slug | Path | Status | Team |\n|---|---|---|---|---|\n";
      in_table = true;
      continue;
    }
    if (in_table && !t.empty() && t.front() == '|') {
      std::string_view inner = t;
      while (!inner.empty() && inner.front() == '|') inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == '|') inner.remove_suffix(1);
      std::vector<std::string> cells = cells_of(inner);
      // The row |---|---| is dropped, because the new header has already brought a separator of
      // its own. Empty cells pass this test too, so a row with nothing in it goes as well.
      bool separator = std::ranges::all_of(cells, [](const std::string& c) {
        return std::ranges::all_of(c, [](char ch) { return ch == '-' || ch == ':'; });
      });
      if (separator) continue;
      // Short rows are padded to four cells so that the indexes below stay in range. "| My App |
      // /p/app | active | Ops |" becomes "| My App | `my-app` | /p/app | active | Ops |", and
      // cells past the fourth are not carried over.
      cells.resize(std::max<std::size_t>(cells.size(), 4));
      out += fmt::format("| {} | `{}` | {} | {} | {} |\n", cells[0], slug_of(cells[0]), cells[1], cells[2], cells[3]);
      continue;
    }
    // The first line that doesn't start with a bar ends the table, so later tables are copied as
    // they stand.
    in_table = false;
    out += line;
    out += '\n';
  }
  return out;
}

std::string bracketed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

// Anything but an app-made HQ gets an empty report and no error, so success alone doesn't mean
// that files were laid out. An error can come after some files have already been moved or written;
// a later run starts again from what it finds.
Result<MachineryReport> lay_out_hq_machinery(const fs::path& hq) {
  MachineryReport report;
  std::error_code ec;
  if (!fs::is_directory(hq, ec) || !is_app_made_hq(hq)) return report;
  std::lock_guard guard(layout_lock());
  // One stamp is taken for the whole run, so everything it sets aside lands in the same folder.
  const fs::path kept = hq / ".viviro" / "scripts-replaced" / compact_now();
  const fs::path scripts = hq / ".viviro" / "scripts";

  // A link here would send each write below into the folder it points to, so anything but a real
  // folder is moved away whole first.
  if (core::exists_no_follow(scripts) && fs::symlink_status(scripts, ec).type() != fs::file_type::directory) {
    TAMLIX_TRY(keep_replaced_script(kept, scripts, "scripts", report));
    report.moved_aside.push_back(".viviro/scripts");
  }
  fs::create_directories(scripts, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(scripts), sys_text(ec)));

  // The names are collected before anything moves, because renaming entries during the walk could
  // make it skip some. Sorting them gives the report a steady order.
  std::vector<std::string> names;
  fs::directory_iterator it(scripts, ec);
  if (ec) return fail(fmt::format("could not read {}: {}", core::path_text(scripts), sys_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  for (const auto& name : names) {
    if (name.starts_with('.') || is_kit_name(name)) continue;
    TAMLIX_TRY(keep_replaced_script(kept, scripts / name, "scripts/" + name, report));
    report.moved_aside.push_back(name);
  }

  for (std::string_view name : HQ_KIT_FILES) {
    auto text = kit_script_text(name);
    if (!text) continue;
    TAMLIX_TRY(write_kit_script(kept, scripts / name, fmt::format("scripts/{}", name), *text, true, report));
  }
  // The schema lies outside the scripts folder and is not run, so it goes in without the
  // executable mode.
  if (const std::string* schema = kit_blob("schema.sql"))
    TAMLIX_TRY(write_kit_script(kept, hq / kSchemaRel, std::string(kSchemaRel), *schema, false, report));

  if (TAMLIX_TRY(seed_status_json(hq))) report.installed.push_back("STATUS.json");

  if (auto migrated = migrate_registry_md(hq)) {
    fs::path registry = hq / "Teams" / "REGISTRY.md";
    fs::create_directories(kept / "Teams", ec);
    if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(kept / "Teams"), sys_text(ec)));
    // Copied and not moved, so the registry never disappears from its place. The rewrite comes
    // after the copy, and a copy that fails ends the run with the registry unchanged.
    fs::copy_file(registry, kept / "Teams" / "REGISTRY.md", ec);
    if (ec) return fail(fmt::format("could not keep {} aside: {}", core::path_text(registry), sys_text(ec)));
    report.kept_in = core::path_text(kept);
    if (auto w = core::write_file_atomic(registry, *migrated); !w)
      return fail(fmt::format("could not write {}: {}", core::path_text(registry), w.error()));
    report.replaced.push_back("Teams/REGISTRY.md");
  }

  // A run that changed nothing, or only put modes right, prints no line.
  if (!report.installed.empty() || !report.replaced.empty() || !report.moved_aside.empty()) {
    std::string line = fmt::format("hq machinery {} ({}, {}): installed {}, replaced {}, moved aside {}{}\n", core::path_text(hq),
                                   kBuildIdentifier, kBuildFingerprint, bracketed(report.installed),
                                   bracketed(report.replaced), bracketed(report.moved_aside),
                                   report.kept_in ? fmt::format(" into {}", *report.kept_in) : "");
    std::fputs(line.c_str(), stderr);
  }
  return report;
}

namespace {

// A script runs with the kit around it (the Python beside it, the lock helper
// it sources, the scripts it calls), so the whole kit must be the program's.
bool kit_is_current(const fs::path& scripts, bool with_modes) {
  return std::ranges::all_of(HQ_KIT_FILES, [&](std::string_view name) {
    // A name without text fails here before the text is used, so a blob missing from the program
    // also counts as a kit that isn't current.
    auto text = kit_script_text(name);
    const fs::path path = scripts / std::string(name);
    return text && kit_file_matches(path, *text) && (!with_modes || kit_mode_is_755(path));
  });
}

}  // namespace

// Returns the script's path, or a "(not run: ...)" note if an app-made HQ can't offer the standard
// one. For other HQs the path comes back unchecked and may lead to nothing.
std::string restore_standard_script(const fs::path& hq, std::string_view name) {
  // Both "status.sh" and ".viviro/scripts/status.sh" are taken.
  if (name.starts_with(".viviro/scripts/")) name.remove_prefix(std::string_view(".viviro/scripts/").size());
  const fs::path scripts = hq / ".viviro" / "scripts";
  fs::path path = scripts / std::string(name);
  if (!is_app_made_hq(hq)) return core::path_text(path);
  if (!kit_script_text(name))
    return not_run_note(path, "not one of HQ's standard scripts, and this HQ was set up by the app");
  if (kit_is_current(scripts, true)) return core::path_text(path);
  // A failed layout is just printed, because it may have stopped at something other than the
  // scripts. The check after it decides.
  if (auto laid = lay_out_hq_machinery(hq); !laid)
    std::fputs(fmt::format("hq machinery {}: {}\n", core::path_text(hq), laid.error()).c_str(), stderr);
  // Modes are not asked for this time: matching text is enough here, and whether the file can be
  // executed is left to the caller, as hq_script_to_run does.
  if (kit_is_current(scripts, false)) return core::path_text(path);
  return not_run_note(path, "the standard script could not be put back");
}

void run_hq_machinery(const fs::path& hq) {
  if (auto laid = lay_out_hq_machinery(hq); !laid)
    std::fputs(fmt::format("hq machinery {}: {}\n", core::path_text(hq), laid.error()).c_str(), stderr);
}

void hq_machinery_log(const fs::path& hq, AdoptDecisions adopt) {
  if (hq.empty()) return;
  // At launch: an HQ seen as the program's own before the data folder kept
  // that is kept so now, and taking its manual's sentence out changes nothing.
  if (is_app_made_hq(hq)) remember_app_made_hq(hq);
  run_hq_machinery(hq);
  // The callback may be empty. If given, it runs after the layout even when that failed, since
  // run_hq_machinery prints the error and goes on.
  if (!adopt) return;
  auto adopted = adopt(hq);
  if (!adopted) {
    std::fputs(fmt::format("hq machinery {}: leftover Decisions: {}\n", core::path_text(hq), adopted.error()).c_str(), stderr);
    return;
  }
  if (!adopted->filed.empty() || !adopted->given.empty())
    std::fputs(fmt::format("hq machinery {}: Decisions filed {}, given ids {}\n", core::path_text(hq), bracketed(adopted->filed),
                           bracketed(adopted->given))
                   .c_str(),
               stderr);
}

}  // namespace tamlix::hq
