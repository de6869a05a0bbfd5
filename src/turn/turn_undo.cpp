/*
 * Puts back the files a turn wrote, working from the saved streams of its runs. The streams are
 * joined and parsed into one entry per file, holding the text before the first write and after the
 * last; each entry is then either free to undo or kept for a stated reason. turn_changes stops
 * there and only reports, while turn_undo goes on to the disk. It first checks all the free files,
 * then copies them, and only then changes them one by one. The undone.json mark comes last and
 * makes a later call refuse.
 */
#include "turn/turn_undo.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "brains/engines.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/sys.hpp"
#include "guards/secret_guard.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The pointer looks into the given object and must not outlive it. Null stands for both a missing
// key and a value that is no object, and the helpers below accept null, so lookups can be chained
// without checks.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of the wrong type counts as missing, so an odd stream line gives empty text or false
// instead of an exception.
std::string string_or_empty(const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// The first of the two spellings that is present.
const Json* either(const Json& object, const char* snake, const char* camel) {
  const Json* v = member(object, snake);
  return v ? v : member(object, camel);
}

// The text after the tool ran, or none when the result cannot be replayed.
std::optional<std::string> after_text(const Json& result, const std::optional<std::string>& before) {
  // Three shapes are tried in turn: a create or update that carries the whole new text, a single
  // edit with oldString, and a list of edits. The last two have to be replayed.
  const std::string type = string_or_empty(member(result, "type"));
  if (const Json* content = member(result, "content"); (type == "create" || type == "update") && content &&
                                                         content->is_string())
    return content->get<std::string>();
  // An edit only says what was swapped, so without the earlier text the outcome cannot be worked
  // out.
  if (!before) return std::nullopt;
  if (const Json* old_text = member(result, "oldString"); old_text && old_text->is_string())
    return apply_edit(*before, old_text->get<std::string>(), string_or_empty(member(result, "newString")),
                      is_true(member(result, "replaceAll")));
  const Json* edits = member(result, "edits");
  if (!edits || !edits->is_array()) return std::nullopt;
  std::optional<std::string> text = before;
  for (const Json& edit : *edits) {
    // Each edit works on the output of the one before it, so order matters, and one whose old text
    // is not found makes the whole result unusable.
    text = apply_edit(*text, string_or_empty(either(edit, "old_string", "oldString")),
                      string_or_empty(either(edit, "new_string", "newString")),
                      is_true(either(edit, "replace_all", "replaceAll")));
    if (!text) return std::nullopt;
  }
  return text;
}

// Component-wise: `path` is `folder` or lies below it.
bool lies_in(const fs::path& path, const fs::path& folder) {
  // An empty folder has no parts to compare and would otherwise contain every path. The comparison
  // is by name only: /home/ab is not in /home/a, but ".." parts and links are not resolved, so
  // kept_reason deals with those itself.
  if (folder.empty()) return false;
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// For /h/hq/Log/a.md below /h/hq this gives "Log" and "a.md". A path equal to the folder comes out
// as ".", which is dropped, leaving an empty list.
std::vector<std::string> components_below(const fs::path& path, const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& part : path.lexically_relative(folder))
    if (!part.empty() && part != ".") out.push_back(part.string());
  return out;
}

// Grows the path one part at a time and looks at each step below the home folder, the file itself
// included. The home folder and what lies above it are passed over, so a home that is itself a
// link does not block every undo.
bool reached_through_link(const fs::path& path, const fs::path& home) {
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (!lies_in(prefix, home) || prefix.lexically_normal() == home.lexically_normal()) continue;
    if (auto st = core::sys::stat(prefix, false); st && S_ISLNK(st->st_mode)) return true;
  }
  return false;
}

// Splits the path into the home folder and the part under it. This relies on kept_reason having
// refused paths outside home, since the relative part would otherwise climb out with "..".
core::FileBelow below_home(const std::string& path, const fs::path& home) {
  return core::FileBelow{home, fs::path(path).lexically_relative(home)};
}

// The file's bytes, never through a link below the home folder.
Result<std::string> read_below(const core::FileBelow& file, std::size_t limit) {
  // A pipe an agent left in the file's place answers at once, never holds the undo.
  auto bytes = TAMLIX_TRY(core::read_regular_file(file, {.max_bytes = limit, .cut = true}));
  // No bytes and no error means there was no file to read; it is turned into an ordinary failure,
  // so callers have one case to handle.
  if (!bytes) return fail(fmt::format("could not read {}: {}", core::path_text(file.path()), core::os_error_text(ENOENT)));
  return std::move(*bytes);
}

bool undone_marked(const fs::path& data_dir, std::uint64_t turn_id) {
  // With an error code passed in, exists() returns false on failure instead of throwing.
  std::error_code ec;
  return fs::exists(turn_undo_dir(data_dir, turn_id) / "undone.json", ec);
}

// The streams of the turn's runs, one "\n" between runs.
std::string joined_streams(const TurnRunStreams& runs) {
  std::string out;
  for (std::size_t i = 0; i < runs.streams.size(); ++i) {
    // Without the break, a stream that does not end in a newline would run into the first line of
    // the next, and neither line would parse. An extra blank line does no harm, as the parser
    // skips it.
    if (i > 0) out += '\n';
    out += runs.streams[i];
  }
  return out;
}

// nlohmann's dump throws on invalid UTF-8 by default, so a path that is not valid UTF-8 is stored
// as null.
Json path_text(const std::string& path) { return core::is_valid_utf8(path) ? Json(path) : Json(); }

}  // namespace

std::optional<std::string> apply_edit(std::string_view text, std::string_view old_text, std::string_view new_text,
                                      bool replace_all) {
  // Empty old text matches at every position, and with replace_all the search would never move on.
  if (old_text.empty()) return std::nullopt;
  std::size_t at = text.find(old_text);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(from, at - from));
    out.append(new_text);
    // The search resumes after the match in the original text, so inserted text is never searched
    // again and matches do not overlap: replacing every "aa" in "aaa" with "b" gives "ba".
    from = at + old_text.size();
    if (!replace_all) break;
    at = text.find(old_text, from);
  }
  out.append(text.substr(from));
  return out;
}

// Reads the stream one line at a time as JSON. Assistant lines only add to the count of Bash
// calls, which can be reported but not undone; user lines carry the tool results from which file
// writes are rebuilt. A line that is neither, or does not parse, is skipped.
ParsedWrites parse_file_writes(std::string_view stream_text) {
  ParsedWrites out;
  std::size_t start = 0;
  while (start <= stream_text.size()) {
    std::size_t end = stream_text.find('\n', start);
    std::string_view line = stream_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // On the last line, start is set one past the end, which is what ends the loop; stopping at
    // the end itself would read an empty line again and again.
    start = end == std::string_view::npos ? stream_text.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const Json v = core::json::parse_text(line).value_or(Json());
    if (!v.is_object()) continue;
    const std::string type = string_or_empty(member(v, "type"));
    if (type == "assistant") {
      const Json* message = member(v, "message");
      const Json* content = message ? member(*message, "content") : nullptr;
      if (content && content->is_array())
        for (const Json& item : *content)
          if (string_or_empty(member(item, "type")) == "tool_use" && string_or_empty(member(item, "name")) == "Bash")
            ++out.commands;
      continue;
    }
    const Json* result = member(v, "tool_use_result");
    if (type != "user" || !result || !result->is_object()) continue;
    const std::string path = string_or_empty(member(*result, "filePath"));
    if (path.empty()) continue;
    std::optional<std::string> before;
    if (const Json* original = member(*result, "originalFile"); original && original->is_string())
      before = original->get<std::string>();
    std::optional<std::string> after = after_text(*result, before);
    // A result that cannot be replayed leaves the stored entry as it was. If the same file is
    // written again later, that write's earlier text will not match and the chain breaks below.
    if (!after) continue;
    // One entry per path keeps the first before and the latest after. Writes A to B and B to C
    // merge into A to C, still chained. If the second write starts from X instead of B, or its
    // earlier text is unknown, something else may have touched the file and chained turns false
    // for good.
    auto seen = std::find_if(out.files.begin(), out.files.end(), [&](const FileWrite& w) { return w.path == path; });
    if (seen == out.files.end()) {
      out.files.push_back(FileWrite{path, before, std::move(*after), true});
    } else {
      if (!before || *before != seen->after) seen->chained = false;
      seen->after = std::move(*after);
    }
  }
  return out;
}

TurnRunStreams gather_turn_runs(const fs::path& data_dir, std::uint64_t turn_id) {
  TurnRunStreams out;
  // Turn id 0 stands for no turn, so it matches no runs even if a record carries it.
  if (turn_id == 0) return out;
  std::vector<core::RunMeta> mine;
  for (auto& meta : core::list_runs(data_dir))
    if (meta.turn_id == turn_id) mine.push_back(std::move(meta));
  if (mine.empty()) return out;
  // Oldest first, because the parser chains writes in stream order; runs with the same start time
  // keep the order list_runs gave them. The brain is taken from the newest run.
  std::stable_sort(mine.begin(), mine.end(),
                   [](const core::RunMeta& a, const core::RunMeta& b) { return a.started_at < b.started_at; });
  out.any = true;
  out.brain = mine.back().brain;
  for (const auto& meta : mine) {
    if (meta.status == "running") out.running = true;
    std::string text;
    if (auto dir = core::run_folder(data_dir, meta.run_id)) {
      if (auto read = core::read_file_or_empty(*dir / "stream.jsonl")) text = std::move(*read);
    }
    // Added even when the stream could not be read, so there is one entry for each run.
    out.streams.push_back(std::move(text));
  }
  return out;
}

// Gives the first reason to leave a file alone, or nothing when it may be undone. The order
// matters: the plain-path test comes first because the folder tests compare names and would be
// misled by a ".." part.
std::optional<std::string> kept_reason(const FileWrite& write, const UndoFolders& folders) {
  const fs::path p(write.path);
  const bool dotdot = std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
  if (write.path.empty() || !write.path.starts_with('/') || dotdot) return "not a plain path";
  if (!lies_in(p, folders.home)) return "outside your home folder";
  if (lies_in(p, folders.data_dir)) return "the app's own settings";
  if (guards::path_inside(p, guards::protected_items(folders.data_dir, folders.home))) return "a private file";
  if (!folders.hq_root.empty() && lies_in(p, fs::path(folders.hq_root))) {
    const auto below = components_below(p, fs::path(folders.hq_root));
    // One part or none below the HQ root means the root itself or a file directly in it, so a
    // "notes.md" there is kept, while "Projects/x.md" goes on to the next tests.
    if (below.size() <= 1) return "one of HQ's own files";
    if (below.front() == "Log" || below.front() == ".viviro") return "HQ's own records";
  }
  if (reached_through_link(p, folders.home)) return "reached through a link";
  // The stored before is from the first write, so putting it back would also wipe out whatever was
  // changed in between.
  if (!write.chained) return "changed by something else while she worked";
  // A text of exactly kUndoMaxBytes still passes; either side being larger is enough to keep the
  // file.
  if ((write.before && write.before->size() > kUndoMaxBytes) || write.after.size() > kUndoMaxBytes)
    return "too big to keep a copy of";
  return std::nullopt;
}

// Pairs each written file with its reason to be kept, then decides on the turn as a whole. Undo
// needs a brain whose engine supports it, at least one file without a reason, no run still going
// and no earlier undo.
TurnChanges classify_turn_files(std::uint64_t turn_id, const TurnRunStreams& runs, const UndoFolders& folders, bool undone) {
  const ParsedWrites writes = parse_file_writes(joined_streams(runs));
  TurnChanges out;
  out.turn_id = turn_id;
  out.brain = runs.brain;
  out.commands = writes.commands;
  out.undone = undone;
  out.running = runs.running;
  bool any_free = false;
  for (const FileWrite& w : writes.files) {
    auto reason = kept_reason(w, folders);
    any_free = any_free || !reason;
    out.files.push_back(ChangedFile{w.path, w.before ? "changed" : "created", std::move(reason)});
  }
  // A record without a brain is from before there was a choice: Viviro's.
  const brains::BrainEngine* engine =
      runs.brain.empty() ? &brains::brain_engine(core::Brain::viviro) : brains::engine_named(runs.brain);
  // A brain name that no engine answers to gives null here and counts as not undoable.
  const bool undoable = engine && engine->undo;
  if (!undoable) out.no_undo = fmt::format("Undo works on Viviro turns; this one ran on {}", runs.brain);
  else if (runs.running) out.no_undo = "she is still working";
  else if (!out.files.empty() && !any_free) out.no_undo = "nothing here is hers to put back";
  // A turn that wrote no files, or was already undone, can be refused here with no_undo still
  // empty; turn_undo has its own words for both.
  out.can_undo = undoable && any_free && !runs.running && !undone;
  return out;
}

fs::path turn_undo_dir(const fs::path& data_dir, std::uint64_t turn_id) {
  return data_dir / "undo" / std::to_string(turn_id);
}

// Two put back, one taken out, none kept and three commands give "Undone: put back 2 files, took
// out 1 new file. Commands she ran aren't undone." The caller only gets here with at least one
// file undone, so the list after the colon is not empty.
std::string undo_summary(std::size_t put_back, std::size_t taken_out, std::size_t kept, std::uint64_t commands) {
  std::vector<std::string> parts;
  if (put_back > 0) parts.push_back(fmt::format("put back {} file{}", put_back, put_back == 1 ? "" : "s"));
  if (taken_out > 0) parts.push_back(fmt::format("took out {} new file{}", taken_out, taken_out == 1 ? "" : "s"));
  std::string out = fmt::format("Undone: {}.", fmt::join(parts, ", "));
  if (kept > 0) out += fmt::format(" {} left as is (HQ's own records or private).", kept);
  if (commands > 0) out += " Commands she ran aren't undone.";
  return out;
}

Result<TurnChanges> turn_changes(const UndoFolders& folders, std::uint64_t turn_id) {
  const TurnRunStreams runs = gather_turn_runs(folders.data_dir, turn_id);
  if (!runs.any) return fail("no record of that turn's run is left (runs are kept for a while, then cleared)");
  return classify_turn_files(turn_id, runs, folders, undone_marked(folders.data_dir, turn_id));
}

Result<std::string> turn_undo(const UndoFolders& folders, std::uint64_t turn_id, std::int64_t at) {
  const TurnRunStreams runs = gather_turn_runs(folders.data_dir, turn_id);
  if (!runs.any) return fail("no record of that turn's run is left, so there is nothing to put back");
  const TurnChanges changes = classify_turn_files(turn_id, runs, folders, undone_marked(folders.data_dir, turn_id));
  // Checked before can_undo, which is false for an undone turn as well and would lead to the wrong
  // message.
  if (changes.undone) return fail("already undone");
  if (!changes.can_undo) return fail(changes.no_undo.value_or("she didn't change any files on that turn"));

  std::vector<FileWrite> todo;
  // The streams are parsed again because the change list carries no file contents. Only files
  // listed without a reason to be kept go on.
  for (FileWrite& w : parse_file_writes(joined_streams(runs)).files) {
    auto listed = std::find_if(changes.files.begin(), changes.files.end(),
                               [&](const ChangedFile& f) { return f.path == w.path && !f.kept; });
    if (listed != changes.files.end()) todo.push_back(std::move(w));
  }

  for (const FileWrite& w : todo) {
    // Asking for one byte more than expected shows up a file that has grown: if her text was 10
    // bytes and something was appended, 11 come back and the comparison fails. With a limit of 10
    // the two would look equal.
    auto bytes = read_below(below_home(w.path, folders.home), w.after.size() + 1);
    if (!bytes) return fail(fmt::format("{} is gone since her turn, so nothing was put back", w.path));
    // This pass finishes before anything is written, so one changed file stops the undo while all
    // of them are still as they were.
    if (*bytes != w.after) return fail(fmt::format("{} has changed since her turn, so nothing was put back", w.path));
  }

  const fs::path dir = turn_undo_dir(folders.data_dir, turn_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  Json index = Json::array();
  for (std::size_t n = 0; n < todo.size(); ++n) {
    // Copies are named by position, so files with the same name in different folders do not
    // overwrite each other. Each holds the text she left, which the pass above has just matched
    // against the disk, and all are written before the first file is touched.
    const fs::path copy = dir / fmt::format("{}.before-undo", n);
    if (auto kept = core::write_bytes_atomic(copy, todo[n].after); !kept)
      return fail(fmt::format("couldn't keep a copy of {}: {}", todo[n].path, kept.error()));
    Json entry = Json::object();
    entry["path"] = path_text(todo[n].path);
    entry["copy"] = path_text(copy.string());
    index.push_back(std::move(entry));
  }
  (void)core::write_json_file(dir / "index.json", index);

  std::vector<std::string> restored;
  std::vector<std::string> moved_out;
  for (const FileWrite& w : todo) {
    const core::FileBelow file = below_home(w.path, folders.home);
    // The lock lasts for one round of the loop. The file is read again under it because it may
    // have changed since the first pass. A failure from here on returns at once: files already
    // handled stay undone, and undone.json is not written.
    core::FileLock lock = TAMLIX_TRY(core::with_file_lock(file));
    const std::string now = TAMLIX_TRY(read_below(file, w.after.size() + 1));
    if (now != w.after)
      return fail(fmt::format("{} changed while undoing; {} file(s) were put back first (copies in the app's undo folder)",
                              w.path, restored.size() + moved_out.size()));
    // No earlier text means the turn created the file, so undoing it is removing it; the numbered
    // copy is what remains of her text.
    if (!w.before) {
      TAMLIX_TRY(core::remove_below(file));
      moved_out.push_back(w.path);
    } else {
      // The writer keeps the file's permission bits.
      TAMLIX_TRY(core::write_file_atomic(file, *w.before));
      restored.push_back(w.path);
    }
  }

  std::vector<std::string> kept;
  for (const ChangedFile& f : changes.files)
    if (f.kept) kept.push_back(f.path);
  Json record = Json::object();
  record["at"] = at;
  record["restored"] = restored;
  record["moved_out"] = moved_out;
  record["kept"] = kept;
  // Written only after every file has been handled, since its presence alone makes undone_marked
  // report the turn as undone.
  TAMLIX_TRY(core::write_json_file(dir / "undone.json", record));
  std::fputs(fmt::format("turn undo: turn {}: {} put back, {} she made taken out, {} kept\n", turn_id, restored.size(),
                         moved_out.size(), kept.size())
                 .c_str(),
             stderr);
  return undo_summary(restored.size(), moved_out.size(), kept.size(), changes.commands);
}

Result<UndoFolders> undo_folders() {
  const core::HqFolders f = TAMLIX_TRY(core::resolve_hq_root());
  // The values are matched to the struct's fields by position, so the order here has to follow its
  // declaration.
  return UndoFolders{f.data_dir, f.home, f.hq_root};
}

Result<std::string> turn_undo_from(const std::string& window_label, std::uint64_t turn_id) {
  // Any other window is turned away before folders are resolved or a run is read.
  if (window_label != "main" && window_label != "popup") return fail("not from this window");
  const std::int64_t at = core::unix_now_secs();
  return turn_undo(TAMLIX_TRY(undo_folders()), turn_id, at);
}

}  // namespace tamlix::turn
