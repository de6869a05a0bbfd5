/*
 * Finds the passages a conversation line was shown and forgets one of them. The line id picks the
 * source: the curiosity state for opener ids, the transcript for the rest. forget_ledger_passage
 * checks the record against that list, runs memory.sh delete, and only after a confirmed,
 * successful run calls scrub_forgotten_record. The transcript, OPENERS.md and the curiosity state
 * are rewritten under a file lock, from text read while it is held.
 */
#include "context/ledger_commands.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/ledger.hpp"
#include "context/memory_sh.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/json_writer.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/ask_threads.hpp"
#include "lists/transcript.hpp"

namespace tamlix::context {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::string_view kOpenerPrefix = "opener-";

fs::path transcript_file(const fs::path& data_dir) { return data_dir / "transcript.jsonl"; }
fs::path openers_file(const fs::path& data_dir) { return data_dir / "curiosity" / "openers.json"; }

// A negative id is ruled out before the cast, or -1 would wrap to 18446744073709551615 and match a
// record of that number. Ids written as strings or fractions do not match.
bool names_record(const Json& element, std::uint64_t id) {
  if (!element.is_object()) return false;
  auto it = element.find("id");
  if (it == element.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == id;
  if (it->is_number_integer()) return it->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(it->get<std::int64_t>()) == id;
  return false;
}

// Removes the record from object[key] when that is an array; true when any
// element went. `drop_empty` removes the key once nothing is left.
bool scrub_array(Json& object, std::string_view key, std::uint64_t id, bool drop_empty) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  const std::size_t before = it->size();
  Json kept = Json::array();
  for (auto& e : *it)
    if (!names_record(e, id)) kept.push_back(std::move(e));
  if (kept.size() == before) return false;
  // The transcript asks for drop_empty, so a turn that loses its last passage loses the key too;
  // the other callers keep an empty array.
  if (kept.empty() && drop_empty) object.erase(std::string(key));
  else *it = std::move(kept);
  return true;
}

// Gives the refs of the current opener, provided line_id is still that opener's: with at 1700 only
// opener-1700 matches. The ids under current choose which entries of refs belong to it, and the
// result keeps the order of refs. Missing or misshapen state gives an empty list, not an error.
std::vector<core::LedgerRef> opener_passages(const fs::path& data_dir, std::string_view line_id) {
  auto state = core::read_json_file(openers_file(data_dir));
  if (!state || !state->is_object()) return {};
  auto current = state->find("current");
  if (current == state->end() || !current->is_object()) return {};
  auto at = current->find("at");
  if (at == current->end() || !at->is_number_integer()) return {};
  if (fmt::format("{}{}", kOpenerPrefix, at->dump()) != line_id) return {};
  std::vector<std::uint64_t> ids;
  if (auto it = current->find("ids"); it != current->end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_number_unsigned()) ids.push_back(v.get<std::uint64_t>());
  auto refs_it = state->find("refs");
  if (refs_it == state->end()) return {};
  auto refs = core::json::read_value<std::vector<core::LedgerRef>>(*refs_it);
  if (!refs) return {};
  std::vector<core::LedgerRef> out;
  for (auto& r : *refs)
    if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) out.push_back(std::move(r));
  return core::filter_ledger_refs(std::move(out));
}

// The transcript without the record; none when no line changed.
std::optional<std::string> scrubbed_transcript(std::string_view text, std::uint64_t id) {
  std::string out;
  bool changed = false;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may lack its newline: find then gives npos, substr takes all that is left, and
    // the empty rest ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (core::trim_text(line).empty()) continue;
    auto value = core::json::parse_text(line);
    // Only a line that named the record is written anew from JSON. A line that does not parse
    // fails the first test and is copied as text below.
    if (value && scrub_array(*value, "ledger", id, true)) {
      changed = true;
      out += core::json::dump_compact(*value);
    } else {
      out += line;
    }
    out += '\n';
  }
  // Blank lines and carriage returns dropped on the way do not count as a change, so a transcript
  // without the record is not rewritten.
  if (!changed) return std::nullopt;
  return out;
}

Result<void> scrub_transcript(const fs::path& data_dir, std::uint64_t id) {
  const fs::path file = transcript_file(data_dir);
  if (!core::sys::stat(file, true)) return {};
  // Held across both the read and the write, so a writer that takes the same lock cannot add a
  // line in between that the rewrite would lose.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  // Byte for byte: a damaged line is kept as it is, not a reason to stop.
  const std::string text = TAMLIX_TRY(core::read_regular_file(file)).value_or(std::string());
  if (auto scrubbed = scrubbed_transcript(text, id)) TAMLIX_TRY(core::write_file_atomic(file, *scrubbed));
  return {};
}

// Goes through the meta.json of each folder under runs. An unreadable record is skipped and a
// failed write is only logged, so one bad run does not keep the others from being scrubbed.
void scrub_run_records(const fs::path& data_dir, std::uint64_t id) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data_dir / "runs", ec)) {
    const fs::path meta = entry.path() / "meta.json";
    auto record = core::read_json_file(meta);
    if (!record || !scrub_array(*record, "ledger", id, false)) continue;
    if (auto wrote = core::write_file_atomic(meta, core::json::dump_pretty(*record)); !wrote)
      core::debug_linef("could not scrub ledger ref from run {}: {}", entry.path().filename().string(), wrote.error());
  }
}

// Whether an OPENERS.md line names the record among its sources ("ledger#<id>").
bool opener_line_names(std::string_view line, std::uint64_t id) {
  // Only text from "sources:" on counts; a line that mentions the record earlier in its wording is
  // kept.
  std::size_t sources = line.find("sources:");
  if (sources == std::string_view::npos) return false;
  const std::string token = fmt::format("ledger#{}", id);
  for (std::size_t at = line.find(token, sources); at != std::string_view::npos; at = line.find(token, at + 1)) {
    std::size_t end = at + token.size();
    // The next character must not be a digit: for id 12, "ledger#123" is another record and the
    // search goes on, while "ledger#12," or "ledger#12" at the end of the line matches.
    if (end == line.size() || !std::isdigit(static_cast<unsigned char>(line[end]))) return true;
  }
  return false;
}

Result<void> scrub_openers_md(const fs::path& hq, std::uint64_t id) {
  const fs::path folder = hq / "Team" / "Memory";
  const fs::path file = folder / "OPENERS.md";
  auto names = [&](std::string_view text) {
    for (std::string_view rest = text; !rest.empty();) {
      std::size_t nl = rest.find('\n');
      if (opener_line_names(rest.substr(0, nl), id)) return true;
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return false;
  };
  // A first look without the lock: when the file cannot be read or does not name the record, the
  // work ends here, before anything is locked or written.
  auto first = core::read_file_or_empty(file);
  if (!first || !names(*first)) return {};
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("Team/Memory is not there");
  if (fs::is_symlink(file, ec)) return fail("OPENERS.md is a link; left alone");
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  // Read again under the lock, since the text may have changed after the first look and writing
  // from the old copy would undo that change.
  std::string text = TAMLIX_TRY(core::read_text_or_error(file));
  std::string out;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    // The newline stays part of the line, so kept lines are copied exactly and a last line without
    // one stays without.
    std::string_view line = rest.substr(0, nl == std::string_view::npos ? nl : nl + 1);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!opener_line_names(line, id)) out += line;
  }
  return core::write_file_atomic(file, out);
}

void scrub_curiosity_state(const fs::path& data_dir, std::uint64_t id) {
  const fs::path file = openers_file(data_dir);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto lock = core::with_file_lock(file);
  if (!lock) return;
  auto state = core::read_json_file(file);
  if (!state || !state->is_object()) return;
  bool changed = scrub_array(*state, "refs", id, false);
  if (auto current = state->find("current"); current != state->end() && current->is_object()) {
    // ids holds plain numbers, not objects with an id key, so scrub_array cannot match them and
    // they are compared here directly.
    if (auto ids = current->find("ids"); ids != current->end() && ids->is_array()) {
      const std::size_t before = ids->size();
      Json kept = Json::array();
      for (auto& v : *ids)
        if (!(v.is_number_unsigned() && v.get<std::uint64_t>() == id)) kept.push_back(std::move(v));
      changed = changed || kept.size() != before;
      *ids = std::move(kept);
    }
  }
  if (changed) (void)core::write_file_atomic(file, core::json::dump_pretty(*state));
}

}  // namespace

Result<std::vector<core::LedgerRef>> line_passages(const fs::path& data_dir, std::string_view line_id) {
  if (line_id.starts_with(kOpenerPrefix)) return opener_passages(data_dir, line_id);
  return lists::find_transcript_turn(transcript_file(data_dir), line_id);
}

Result<void> scrub_forgotten_record(const fs::path& data_dir, const fs::path& hq, std::uint64_t record_id) {
  // Comes before any file is touched, so the record counts as forgotten for this launch even when
  // the transcript step fails and returns early.
  core::add_forgotten_ledger_id(record_id);
  TAMLIX_TRY(scrub_transcript(data_dir, record_id));
  scrub_run_records(data_dir, record_id);
  if (auto openers = scrub_openers_md(hq, record_id); !openers)
    core::debug_linef("curiosity: could not drop forgotten record {} from OPENERS.md: {}", record_id, openers.error());
  scrub_curiosity_state(data_dir, record_id);
  return {};
}

Result<LedgerForgetResult> forget_ledger_passage(const fs::path& data_dir, const fs::path& hq, std::string_view line_id,
                                                 std::uint64_t record_id, bool confirmed) {
  auto passages = TAMLIX_TRY(line_passages(data_dir, line_id));
  // An id the line does not show is refused before memory.sh runs, for the preview as well as the
  // delete.
  if (std::none_of(passages.begin(), passages.end(), [&](const core::LedgerRef& r) { return r.id == record_id; }))
    return fail(fmt::format("passage {} is not on that turn", record_id));
  auto script = TAMLIX_TRY(memory_sh_path(hq));
  std::vector<std::string> args = {"delete", std::to_string(record_id)};
  // This flag is the only difference between the two runs; without it the output is handed back as
  // the preview and nothing is scrubbed.
  if (confirmed) args.push_back("--yes");
  auto ran = TAMLIX_TRY(memory_sh_run(memory_sh_env(script, args), kDeleteLimit));
  if (!ran.success) {
    std::string_view err = core::trim_text(ran.stderr);
    return fail(err.empty() ? std::string("memory.sh delete exited non-zero") : std::string(err));
  }
  std::string output = std::move(ran.stdout);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (!confirmed) return LedgerForgetResult{std::move(output), false, std::move(passages)};
  // Scrubbing waits for a successful delete: the other way round, a failed delete would leave the
  // record in the ledger with its copies already gone.
  TAMLIX_TRY(scrub_forgotten_record(data_dir, hq, record_id));
  // The passages are looked up again because the list above was taken before the scrub and still
  // holds the forgotten record.
  return LedgerForgetResult{std::move(output), true, TAMLIX_TRY(line_passages(data_dir, line_id))};
}

}  // namespace tamlix::context
