/*
 * Turns path texts from the owner's message and the assistant's list into checked, hashed and
 * numbered files, ready to upload. Each text goes through choose, which takes a plain file as it
 * is or walks a folder and packs it into a zip under the outbox; both ways use ticket_file_check.
 * The chosen list is then cut to the entry limit, and pack_ticket_files measures and hashes what
 * is left. A refusal along the way becomes a note and the other files go on. The uploads read from
 * the paths in the result, so clear_ticket_zips belongs after the last put_ticket_file.
 */
#include "account/ticket_files.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include "account/bug_report.hpp"
#include "browser_tools/upload_check.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/secret_detect.hpp"
#include "page_tools/zip_writer.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

// 50 × 1024 × 1024. The same limit holds for one file, for the contents read into one zip and for
// the finished zip.
constexpr std::uint64_t kMaxBytes = 52'428'800;
constexpr std::size_t kMaxEntries = 20;
// The walk may gather one file more than this, so 2001 found means "too many" while exactly 2000
// still goes.
constexpr std::size_t kMaxFolderFiles = 2000;
// The named folder is depth 0. A folder at depth 12 is still read, but the folders inside it are
// noted as too deep.
constexpr int kMaxDepth = 12;
constexpr std::int64_t kOutboxAge = 86'400;
// Compared without the dot and in lower case, so a new entry must be written the same way.
constexpr std::array<std::string_view, 12> kProgramExtensions = {"exe", "dll", "msi", "msix", "appx", "scr",
                                                                  "com", "sys", "dmg", "pkg", "jar",  "app"};

fs::path outbox(const fs::path& data_dir) { return data_dir / "support-outbox"; }

// Anything in the outbox older than a day is left from a ticket that never finished.
void sweep_outbox(const fs::path& data_dir) {
  // A missing outbox sets the error at once and the loop doesn't run. An entry whose time can't be
  // read is left where it is, and a failed removal doesn't hold up the ticket.
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(outbox(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code time_ec;
    const auto when = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - when).count() > kOutboxAge) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

// Lines of the message that name an upload: "attached …" with the uploads folder's path in it.
std::vector<std::string> attached_upload_paths(std::string_view said, const fs::path& uploads) {
  // The path runs from the uploads folder's text to the end of the line, so a file name with
  // spaces stays whole: "attached a b.png: /d/uploads/x-a b.png" gives "/d/uploads/x-a b.png".
  std::vector<std::string> out;
  const std::string folder = core::path_text(uploads);
  for (std::string_view line : core::split_lines(said)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view lead = line;
    while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t')) lead.remove_prefix(1);
    if (!lead.starts_with("attached ")) continue;
    const std::size_t at = line.find(folder);
    if (at == std::string_view::npos) continue;
    out.emplace_back(core::trim_text(line.substr(at)));
  }
  return out;
}

// One thing that will go on the ticket. A count of 0 in `files` marks a plain file of the owner's;
// above 0 it is a zip in the outbox. cap_entries and clear_ticket_zips tell the two apart by that
// count.
struct Chosen {
  fs::path path;
  std::string name;
  std::uint64_t files = 0;
};

// Compares places, not names, so a file that is both attached and named by the assistant goes
// once, while two files of the same name in different folders both go.
bool already_chosen(const std::vector<Chosen>& chosen, const fs::path& path) {
  return std::any_of(chosen.begin(), chosen.end(), [&](const Chosen& c) { return core::same_path(c.path, path); });
}

// `names` holds the steps below the named folder, the file's own name last; they become the name
// inside the zip.
struct FoundFile {
  fs::path path;
  std::vector<std::string> names;
};

// Depth first, with `found` and `notes` shared by the whole recursion, so the file limit counts
// across folders and not for each one.
void walk_ticket_folder(const fs::path& folder, const std::vector<std::string>& above, int depth,
                        std::vector<FoundFile>& found, std::vector<std::string>& notes) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return;
  // A directory is listed in no fixed order; sorting gives the zip and the notes the same order
  // each time.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    // Once the limit is passed, each level above meets the same test at its next entry and returns
    // too, so the walk ends soon.
    if (found.size() > kMaxFolderFiles) return;
    std::vector<std::string> names = above;
    const std::string name = core::path_text(entry.filename());
    names.push_back(name);
    // The entry's own type is wanted here, not that of a link's target: a link gets a note and
    // isn't followed, so it can't lead the walk out of the folder or round in a circle.
    auto st = core::sys::stat(entry, false);
    if (!st) continue;
    const std::string shown = joined(names, "/");
    if (S_ISDIR(st->st_mode)) {
      if (name.starts_with('.') || core::one_of(core::lower_text(name), {"library", "node_modules", "secrets", "memory"}))
        notes.push_back(fmt::format("{}/ (a private or hidden folder)", shown));
      else if (depth < kMaxDepth) walk_ticket_folder(entry, names, depth + 1, found, notes);
      else notes.push_back(fmt::format("{}/ (too deep)", shown));
    } else if (S_ISLNK(st->st_mode)) {
      notes.push_back(fmt::format("{} (a link)", shown));
    } else if (name.starts_with('.')) {
      notes.push_back(fmt::format("{} (a hidden file)", shown));
    } else if (S_ISREG(st->st_mode)) {
      // Pipes, sockets and devices match none of the branches and are passed over; reading a pipe
      // could wait for ever.
      found.push_back({entry, std::move(names)});
    }
  }
}

struct Zipped {
  fs::path path;
  std::uint64_t files = 0;
};

// Stored, not compressed: a ticket's files are read back by people, not by size.
Result<std::optional<Zipped>> zip_ticket_files(const fs::path& data_dir, const std::string& zip_name,
                                               const std::vector<std::pair<fs::path, std::string>>& entries) {
  // Three outcomes for the caller: an error, an empty optional when there was nothing to pack, or
  // the zip. An empty list makes no outbox folder.
  if (entries.empty()) return std::optional<Zipped>();
  std::vector<page_tools::ZipEntry> zip;
  std::uint64_t total = 0;
  for (const auto& [path, name] : entries) {
    // One unreadable file fails the whole zip, so a ticket doesn't go with a hole nobody was told
    // about.
    auto bytes = core::read_existing(path);
    if (!bytes)
      return fail(fmt::format("{} couldn't be read: {}", name, core::sys::system_description(bytes.error())));
    // The contents are all held in memory until the zip is written, and the sum is tested after
    // each read: 30 MB and then 25 MB stops at the second file.
    total += bytes->size();
    if (total > kMaxBytes) return fail("its files come to more than 50 MB packed; send a smaller folder");
    zip.push_back({name, std::move(*bytes)});
  }
  // Each zip gets a folder of its own with a random name. Two zips of the same name don't meet,
  // and clear_ticket_zips can remove the folder whole.
  const fs::path folder = outbox(data_dir) / TAMLIX_TRY(core::random_hex(6));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const fs::path file = folder / zip_name;
  if (auto written = core::write_file_atomic(file, page_tools::write_zip(zip)); !written)
    return fail(std::string(core::sys::system_description(written.error())));
  return std::optional<Zipped>(Zipped{file, entries.size()});
}

// A file name for a zip: nothing that could climb out of its folder or fool a shell.
std::string safe_zip_name(std::string_view folder_name) {
  // Passing a single name turns any slash in it into an underscore. ".notes" becomes
  // "folder.notes.zip", and an empty name "folder.zip".
  std::string name = zip_entry_name({std::string(folder_name)});
  if (name.empty() || name.starts_with('.')) name = "folder" + name;
  return name + ".zip";
}

// Takes both kinds of slash and drops those at the end first: "~/docs/" gives "docs". A lone "/"
// gives an empty name.
std::string name_of(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  const std::size_t cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// Walks the folder, checks each file found, and zips those that pass; a refused file is noted and
// the others still go. What the walk and the checks left out is gathered into one note that names
// the zip, so a large folder doesn't flood the list.
void pack_folder(const fs::path& data_dir, const fs::path& home, const fs::path& path, const std::string& name,
                 std::vector<Chosen>& chosen, std::vector<std::string>& notes) {
  // The test for parent steps stands beside the home test because a path like "~/docs/../../other"
  // begins below home and yet leads out of it.
  if (!core::path_below(path, home) || core::has_parent_step(path)) {
    notes.push_back(fmt::format("{}/ (outside your home folder)", name));
    return;
  }
  std::vector<FoundFile> found;
  std::vector<std::string> walk_notes;
  walk_ticket_folder(path, {}, 0, found, walk_notes);
  if (found.size() > kMaxFolderFiles) {
    notes.push_back(fmt::format("{}/ (more than {} files; send a smaller folder)", name, kMaxFolderFiles));
    return;
  }
  std::vector<std::pair<fs::path, std::string>> entries;
  for (const FoundFile& f : found) {
    auto ok = ticket_file_check(core::path_text(f.path), home, data_dir);
    if (!ok) {
      walk_notes.push_back(fmt::format("{} ({})", joined(f.names, "/"), ok.error()));
      continue;
    }
    // The folder's own name comes first, as in "docs/a/b.txt", so that unpacking gives one folder.
    // The file is read by the path the check returned, not by the one the walk found.
    std::vector<std::string> names = {name};
    names.insert(names.end(), f.names.begin(), f.names.end());
    entries.emplace_back(*ok, zip_entry_name(names));
  }
  const std::string zip_name = safe_zip_name(name);
  auto zipped = zip_ticket_files(data_dir, zip_name, entries);
  if (!zipped) notes.push_back(fmt::format("{}/ ({})", name, zipped.error()));
  else if (!*zipped) notes.push_back(fmt::format("{}/ (nothing in it could go)", name));
  else chosen.push_back({(*zipped)->path, zip_name, (*zipped)->files});
  if (!walk_notes.empty()) notes.push_back(fmt::format("from {}: {}", zip_name, joined(walk_notes, "; ")));
}

// The count 0 marks the entry as a plain file. One that is already chosen is dropped without a
// note, since it does go.
void choose_file(const std::string& text, const std::string& name, const fs::path& home, const fs::path& data_dir,
                 std::vector<Chosen>& chosen, std::vector<std::string>& notes) {
  auto ok = ticket_file_check(text, home, data_dir);
  if (!ok) notes.push_back(fmt::format("{} ({})", name, ok.error()));
  else if (!already_chosen(chosen, *ok)) chosen.push_back({*ok, name, 0});
}

// Tries the readings of a text in order: a file directly in the uploads, a bare name already
// chosen, then a path that may be quoted, relative or below "~". The first that fits ends the
// search.
void choose(const std::string& candidate, const fs::path& data_dir, const fs::path& home, const std::string& hq,
            std::vector<Chosen>& chosen, std::vector<std::string>& notes) {
  const fs::path uploads = data_dir / "uploads";
  const std::string uploads_text = core::path_text(uploads);
  std::string_view trimmed = core::trim_text(candidate);
  if (trimmed.starts_with(uploads_text)) {
    std::string rest(trimmed.substr(uploads_text.size()));
    // Removes the slashes after the folder's path. When nothing else follows, the erase takes the
    // whole text and the empty rest is turned away below.
    rest.erase(0, rest.find_first_not_of("/\\"));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    const fs::path upload = uploads / rest;
    auto st = core::sys::stat(upload, false);
    // Just a single name directly in the uploads folder counts here; anything deeper goes on to
    // the general rules for paths.
    if (!rest.empty() && rest.find('/') == std::string::npos && st && S_ISREG(st->st_mode)) {
      const std::string stored = core::path_text(upload.filename());
      // The first nine characters of a stored name are left off for display: "abcd1234-a.txt"
      // shows as "a.txt". A name of nine characters or fewer is shown whole.
      choose_file(core::path_text(upload), stored.size() > 9 ? stored.substr(9) : stored, home, data_dir, chosen,
                  notes);
      return;
    }
  }
  // Attachments are chosen before the named files, so a bare "photo.png" that matches one is taken
  // as that attachment and isn't looked up below the HQ folder.
  if (candidate.find_first_of("/\\") == std::string::npos &&
      std::any_of(chosen.begin(), chosen.end(), [&](const Chosen& c) { return c.name == candidate; }))
    return;
  std::string text(trimmed);
  while (!text.empty() && (text.front() == '"' || text.front() == '\'' || text.front() == '`')) text.erase(0, 1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'' || text.back() == '`')) text.pop_back();
  if (text.starts_with("~\\")) text = "~/" + text.substr(2);
  // A relative path is meant from the HQ folder: with "/h/hq", "./a.txt" becomes "/h/hq/a.txt".
  // Without an HQ folder the text stays as it is.
  if (!text.starts_with('~') && !text.starts_with("file://") && !text.starts_with('/') && !hq.empty()) {
    std::string_view rel = text;
    while (rel.starts_with("./")) rel.remove_prefix(2);
    text = core::path_text(fs::path(hq) / std::string(rel));
  }
  const std::string name = name_of(text);
  const fs::path path = text.starts_with("~/") ? home / text.substr(2) : fs::path(text);
  // This look only decides between folder and file. A path that doesn't exist goes to choose_file,
  // whose check supplies the reason for the note.
  auto st = core::sys::stat(path, false);
  if (st && S_ISDIR(st->st_mode)) pack_folder(data_dir, home, path, name, chosen, notes);
  else choose_file(text, name, home, data_dir, chosen, notes);
}

// Past the 20th entry: the plain files go together in one more zip; folders' zips stay behind.
void cap_entries(const fs::path& data_dir, std::vector<Chosen>& chosen, std::vector<std::string>& notes) {
  // Keeps 19 entries so that the extra zip can be the 20th: of 25 chosen, 19 stay and the plain
  // files among the other 6 go into "more-files.zip". If those 6 are all zips, none is made and 19
  // go.
  if (chosen.size() <= kMaxEntries) return;
  std::vector<Chosen> rest(chosen.begin() + (kMaxEntries - 1), chosen.end());
  chosen.resize(kMaxEntries - 1);
  std::vector<std::pair<fs::path, std::string>> plain;
  for (const Chosen& c : rest)
    if (c.files == 0) plain.emplace_back(c.path, zip_entry_name({c.name}));
  auto zipped = zip_ticket_files(data_dir, "more-files.zip", plain);
  if (!zipped) {
    for (const Chosen& c : rest)
      if (c.files == 0) notes.push_back(fmt::format("{} ({})", c.name, zipped.error()));
  } else if (*zipped) {
    chosen.push_back({(*zipped)->path, "more-files.zip", (*zipped)->files});
  }
  for (const Chosen& c : rest)
    if (c.files > 0) notes.push_back(fmt::format("{} (at most {} files on a ticket)", c.name, kMaxEntries));
}

}  // namespace

std::vector<std::string> ticket_attachment_paths(const Json& files) {
  std::vector<std::string> out;
  if (!files.is_array()) return out;
  for (const Json& entry : files) {
    const Json* text = entry.is_string() ? &entry : nullptr;
    // An object without a text under "path" leaves `text` null and is skipped, as a number or a
    // null would be.
    if (entry.is_object())
      if (auto it = entry.find("path"); it != entry.end() && it->is_string()) text = &*it;
    if (!text) continue;
    const std::string_view trimmed = core::trim_text(text->get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

Result<fs::path> ticket_file_check(std::string_view path_text, const fs::path& home, const fs::path& data_dir) {
  // The upload check words its refusals for a website and speaks of "his home"; both are changed
  // below to suit a ticket note.
  auto checked = browser_tools::check_upload_file(path_text, home, data_dir);
  if (!checked)
    return fail(core::replace_all(core::replace_all(checked.error(), " to a website", ""), "his home", "your home"));
  const std::string lower = core::ascii_lower(checked->name);
  if (const std::size_t dot = lower.rfind('.'); dot != std::string::npos)
    if (core::among(kProgramExtensions, std::string_view(lower).substr(dot + 1)))
      return fail("a program; programs are never sent");
  if (checked->size == 0) return fail("empty");
  if (checked->size > kMaxBytes)
    return fail(fmt::format("{}; a file can be at most 50 MB", file_size_text(checked->size)));
  // The size was tested first, so at most 50 MB is read here. The lossy conversion lets files that
  // aren't valid UTF-8 be searched as well.
  auto bytes = core::read_existing(checked->path);
  if (!bytes) return fail("couldn't be read");
  if (auto secret = guards::find_secret_in_text(core::lossy_utf8(*bytes)))
    return fail(fmt::format("it holds what looks like {}; take it out and ask again", *secret));
  return checked->path;
}

TicketFiles pack_ticket_files(const fs::path& data_dir, const fs::path& home, const std::vector<std::string>& named,
                              std::string_view said) {
  sweep_outbox(data_dir);
  const std::string hq = core::load_settings(data_dir, home).hq_root;
  // The owner's attachments come before the assistant's names. The bare-name rule in choose
  // depends on that order, and it puts them first when entries are cut.
  std::vector<std::string> candidates = attached_upload_paths(said, data_dir / "uploads");
  candidates.insert(candidates.end(), named.begin(), named.end());
  std::vector<Chosen> chosen;
  TicketFiles out;
  for (const std::string& candidate : candidates) choose(candidate, data_dir, home, hq, chosen, out.notes);
  cap_entries(data_dir, chosen, out.notes);
  for (const Chosen& c : chosen) {
    // Measured again because a zip's own size hasn't been tested yet: its headers come on top of
    // up to 50 MB of contents. A plain file may also have changed since its check.
    auto st = core::sys::stat(c.path, true);
    if (!st || st->st_size <= 0 || static_cast<std::uint64_t>(st->st_size) > kMaxBytes) {
      out.notes.push_back(fmt::format("{} (a file can be at most 50 MB)", c.name));
      continue;
    }
    auto digest = core::sha256_file_hex(c.path);
    if (!digest) {
      out.notes.push_back(fmt::format("{} (couldn't be read)", c.name));
      continue;
    }
    // The number comes from what is already packed, so a skipped entry leaves no gap: if the
    // second of three fails, the third gets 2.
    out.packed.push_back({c.name, browser_tools::mime_for_extension(core::path_text(c.path)), *digest,
                          static_cast<std::uint64_t>(st->st_size), out.packed.size() + 1, c.path, c.files});
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : std::string()) + parts[i];
  return out;
}

std::string file_size_text(std::uint64_t n) {
  // Rounds up to whole KB and shows at least 1: 1 byte gives "1 KB", 1025 bytes give "2 KB".
  if (n < 1'048'576) return fmt::format("{} KB", std::max<std::uint64_t>(1, (n + 1023) / 1024));
  // Adding half a MB before the division rounds to the nearest tenth without floating point:
  // 1,572,864 bytes give 15 tenths, "1.5 MB".
  const std::uint64_t tenths = (n * 10 + 524'288) / 1'048'576;
  return fmt::format("{}.{} MB", tenths / 10, tenths % 10);
}

std::string packed_file_summary(const PackedFile& f) {
  if (f.files == 0) return fmt::format("{} ({})", f.name, file_size_text(f.size));
  return fmt::format("{} ({}, {} file{} packed and checked)", f.name, file_size_text(f.size), f.files,
                     f.files == 1 ? "" : "s");
}

std::string zip_entry_name(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (const std::string& name : names) {
    std::string part;
    // Works on bytes, so a letter outside ASCII becomes one underscore for each of its bytes:
    // "é.txt" gives "__.txt". Slashes inside a name are replaced before joining, so the slashes in
    // the result are the ones put between names.
    for (unsigned char c : name) part += (c < ' ' || c > '~' || c == '/' || c == ':' || c == '\\') ? '_' : char(c);
    parts.push_back(std::move(part));
  }
  return joined(parts, "/");
}

void clear_ticket_zips(const fs::path& data_dir, const std::vector<PackedFile>& packed) {
  const fs::path box = outbox(data_dir);
  for (const PackedFile& f : packed) {
    if (f.files == 0) continue;
    const fs::path folder = f.path.parent_path();
    // Only a folder of our own naming directly in the outbox: the owner's files are never touched.
    if (!core::same_path(folder.parent_path(), box)) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

Result<void> put_ticket_file(const std::string& url, std::string_view token, const PackedFile& file) {
  // The upload token rides in curl's configuration on standard input, never
  // in a file of the temporary folder.
  core::CurlCall call = inbox_request("PUT", url, 900);
  call.token = std::string(token);
  call.headers = {"Content-Type: " + file.mime};
  call.body_file = file.path;
  call.output = "/dev/null";
  const core::CurlReply reply = TAMLIX_TRY(core::curl_call_saying(call));
  // Without an answer the optional is empty and equals neither code. A status of 0 is treated the
  // same way, and the message then carries curl's words instead of a number.
  const auto status = reply.answer ? std::optional<unsigned>(reply.answer->status) : std::nullopt;
  if (status == 200u || status == 201u) return {};
  if (status && *status > 0) return fail(fmt::format("the inbox answered {}", *status));
  return fail(fmt::format("the inbox couldn't be reached ({})", reply.said));
}

}  // namespace tamlix::account
