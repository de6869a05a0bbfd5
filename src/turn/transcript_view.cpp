/*
 * Stores transcript lines and reads them back as the windows' view. Each append here routes the
 * links in her text first; a read routes her lines again, adds the crossing notes, then joins
 * links from run records, from the words of the lines and from finish batches. Links derived from
 * a finished run's stream are written back to its record, so reading a view can write to disk. The
 * paths the transcript names sit in one process-wide cache behind a lock, which is extended from
 * the file's end when the file has only grown.
 */
#include "turn/transcript_view.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "apps/installed.hpp"
#include "brains/engines.hpp"
#include "cards/file_links.hpp"
#include "cards/text_links.hpp"
#include "cards/turn_links.hpp"
#include "context/finish_batches.hpp"
#include "context/ledger.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

bool has_task_link(const std::vector<core::TurnLink>& links) {
  return std::any_of(links.begin(), links.end(), [](const core::TurnLink& l) { return l.kind == "task"; });
}

}  // namespace

Result<lists::AppendOutcome> append_transcript_line(const fs::path& path, std::uint64_t turn_id, std::string role,
                                                    std::string text, std::optional<lists::AskLink> ask,
                                                    std::vector<std::string> action_items,
                                                    std::vector<std::string> action_items_done,
                                                    std::vector<core::LedgerRef> ledger, std::int64_t ts) {
  // Checked before anything is moved or written, so a refused role leaves the transcript
  // untouched.
  if (role != "owner" && role != "dovrin")
    return fail(fmt::format("a turn's line is the owner's or hers (got {})", lists::quoted_role(role)));
  std::vector<core::LedgerRef> kept;
  if (role == "dovrin") {
    // The cut comes before the filter, so a ninth passage does not take the place of one filtered
    // out: ten refs with two of the first eight dropped leave six.
    if (ledger.size() > 8) ledger.resize(8);
    kept = core::filter_ledger_refs(std::move(ledger));
  }
  lists::TurnLineInput in;
  in.role = std::move(role);
  in.text = std::move(text);
  in.origin = lists::LineOrigin::turn(turn_id);
  in.ask = std::move(ask);
  in.action_items = lists::clean_ref_ids(action_items);
  in.action_items_done = lists::clean_ref_ids(action_items_done);
  in.ledger = std::move(kept);
  in.ts = ts;
  // The shared append routes her links, so the text is passed on here as it came.
  return append_turn_line(path, std::move(in));
}

std::string routed_her_text(std::string text) {
  // `text` is not moved from, because it is still the answer when the routed form is over
  // kMaxTextBytes; a form of exactly that size is kept.
  std::string routed = cards::route_links(text);
  return routed.size() <= lists::kMaxTextBytes ? routed : text;
}

// No size limit applies here, since only the lines in memory change and nothing is stored.
void route_her_links(std::vector<core::Turn>& turns) {
  for (core::Turn& t : turns)
    if (t.role == "dovrin") t.text = cards::route_links(t.text);
}

Result<lists::AppendOutcome> append_turn_line(const fs::path& path, lists::TurnLineInput in) {
  if (in.role == "dovrin") in.text = routed_her_text(std::move(in.text));
  return lists::append_transcript_turn(path, std::move(in));
}

Result<lists::AppendOutcome> append_turn_now(const fs::path& data_folder, std::string_view role, std::string_view text) {
  // Both branches become a string_view, so her routed text is a temporary that lives until this
  // statement ends; a view of it kept longer would dangle.
  return lists::append_turn_now(data_folder, role, role == "dovrin" ? routed_her_text(std::string(text)) : text);
}

void attach_crossed_notes(std::vector<core::Turn>& turns, const std::map<std::uint64_t, std::string>& notes) {
  if (notes.empty()) return;
  for (core::Turn& t : turns) {
    // Several lines can carry the same turn id, and each of hers gets the note.
    if (t.role != "dovrin" || !t.turn_id) continue;
    if (auto it = notes.find(*t.turn_id); it != notes.end()) t.crossed = it->second;
  }
}

namespace {

// The stream of a finished run read again for its links, from `base`.
std::vector<core::TurnLink> derive_links(const fs::path& data_folder, const core::RunMeta& meta,
                                         std::vector<core::TurnLink> base) {
  // Without a run folder `base` comes back unchanged, and an unreadable stream counts as an empty
  // one.
  if (auto dir = core::run_folder(data_folder, meta.run_id))
    cards::add_stream_links(base, core::read_file_or_empty(*dir / "stream.jsonl").value_or(""));
  return base;
}

// The links a run shows under her line, derived from its stream once it is
// over and kept in its record so later views read only the record.
std::optional<std::vector<core::TurnLink>> run_links(const fs::path& data_folder, core::RunMeta& meta) {
  const bool running = meta.status == "running";
  if (!meta.links) {
    // A stream still growing would give a partial list, and once stored it would pass for the
    // final one.
    if (running) return std::nullopt;
    meta.links = derive_links(data_folder, meta, {});
    (void)runs::write_run_meta(data_folder, meta);
    return meta.links;
  }
  if (running) return meta.links;
  std::vector<core::TurnLink> cached = *meta.links;
  if (std::any_of(cached.begin(), cached.end(), cards::link_has_shell_text)) {
    // Only the links holding shell text go; the others are the base to which the stream's links
    // are added again.
    std::erase_if(cached, cards::link_has_shell_text);
    meta.links = derive_links(data_folder, meta, std::move(cached));
    (void)runs::write_run_meta(data_folder, meta);
    return meta.links;
  }
  const brains::BrainEngine* engine = brains::engine_named(meta.brain);
  // An unknown brain gives a null engine and is treated like one whose edits may join paths, so
  // its record gets the extra read too.
  if (meta.links_read || (engine && engine->edits_name_one_file)) return meta.links;
  // Older records of the brains whose streams joined several edited paths in
  // one step took the list for one file; their stream is read once more.
  std::error_code ec;
  auto dir = core::run_folder(data_folder, meta.run_id);
  if (dir && fs::is_regular_file(*dir / "stream.jsonl", ec)) {
    // A target such as "a.md, b.md" is dropped here. This happens only when the stream is there to
    // derive from; otherwise the stored links stay as they are.
    std::erase_if(cached, [](const core::TurnLink& l) { return l.target.find(", ") != std::string::npos; });
    meta.links = derive_links(data_folder, meta, std::move(cached));
  }
  // Set even when the stream is gone, so the record is not checked again on each view.
  meta.links_read = true;
  (void)runs::write_run_meta(data_folder, meta);
  return meta.links;
}

// The paths seen so far and how far the file was read for them. The
// transcript grows at its end, so a later look reads only what was added,
// once the bytes before it are still the ones read last time.
struct MentionedCache {
  std::mutex lock;
  std::string path;
  // No real file has this size, so a cache not yet filled cannot match.
  std::int64_t size = -1;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  std::int64_t scanned = -1;  // bytes of whole lines read from the start; -1 when not from the start
  std::string seam;           // the last of those bytes
  std::vector<std::string> list;
};

constexpr std::size_t kSeamBytes = 4096;
constexpr std::size_t kMentionWindow = std::size_t{256} << 20;

// Only a line that names a page or a PDF can hold such a path.
void add_mentions(std::vector<std::string>& list, std::string_view lines) {
  for (const core::Turn& t : lists::transcript_lines_holding(lines, {".htm", ".pdf"})) {
    for (std::string& span : cards::path_spans(t.text)) {
      // Erasing first moves a repeated path to the end: with a, b in the list, a new mention of a
      // gives b, a.
      std::erase(list, span);
      list.push_back(std::move(span));
    }
  }
}

// A last line without its line feed may still be half written, so it is left out: "ab\ncd" gives
// "ab\n", and text with no feed gives nothing.
std::string_view through_last_feed(std::string_view text) {
  const std::size_t feed = text.rfind('\n');
  return feed == std::string_view::npos ? std::string_view() : text.substr(0, feed + 1);
}

// Keeps the last 4096 bytes of both parts together: a full seam followed by 100 new bytes loses
// its first 100.
std::string seam_of(std::string_view before, std::string_view read) {
  std::string joined = std::string(before) + std::string(read);
  if (joined.size() > kSeamBytes) joined.erase(0, joined.size() - kSeamBytes);
  return joined;
}

}  // namespace

std::vector<std::string> mentioned_paths(const fs::path& transcript_path) {
  const auto looked = core::sys::stat(transcript_path, true);
  if (!looked) return {};
  const struct stat& st = *looked;
  // One slot for all callers: asking for another transcript replaces what was kept for the first.
  static MentionedCache cache;
  std::vector<std::string> list;
  std::int64_t scanned = -1;
  std::string seam;
  {
    // The lock covers only the copying, not the file read below, so two threads may both read and
    // the later one's result stays.
    std::lock_guard held(cache.lock);
    if (cache.path == transcript_path.string() && cache.size == st.st_size && cache.sec == st.st_mtim.tv_sec &&
        cache.nsec == st.st_mtim.tv_nsec)
      return cache.list;
    if (cache.path == transcript_path.string() && cache.scanned > 0 && st.st_size > cache.scanned) {
      list = cache.list;
      scanned = cache.scanned;
      seam = cache.seam;
    }
  }
  bool added = false;
  if (scanned > 0) {
    // With 10000 bytes scanned, a size of 10300 and a full seam, 4396 bytes are wanted, and the
    // first 4096 must equal the seam. Anything else means the file is not simply longer, and it is
    // read afresh.
    const std::size_t wanted = static_cast<std::size_t>(st.st_size - scanned) + seam.size();
    auto tail = core::read_regular_tail(transcript_path, wanted);
    if (tail && *tail && (*tail)->bytes.size() == wanted && std::string_view((*tail)->bytes).starts_with(seam)) {
      const std::string_view fresh = through_last_feed(std::string_view((*tail)->bytes).substr(seam.size()));
      add_mentions(list, fresh);
      seam = seam_of(seam, fresh);
      // Moves on only by whole lines, so an unfinished last line is read again next time.
      scanned += static_cast<std::int64_t>(fresh.size());
      added = true;
    }
  }
  if (!added) {
    // The list copied from the cache may name paths the rewritten file no longer holds, so it must
    // go before the full read.
    list.clear();
    scanned = -1;
    seam.clear();
    auto tail = core::read_regular_tail(transcript_path, kMentionWindow);
    if (tail && *tail) {
      const std::string_view lines = core::whole_lines(**tail);
      add_mentions(list, lines);
      // When the window did not reach the file's start, `scanned` stays -1 and the next change
      // leads to another full read.
      if ((*tail)->whole) {
        const std::string_view read = through_last_feed(lines);
        scanned = static_cast<std::int64_t>(read.size());
        seam = seam_of("", read);
      }
    }
  }
  std::lock_guard held(cache.lock);
  cache.path = transcript_path.string();
  // These are the values from before the read, so lines appended meanwhile make the next stat
  // differ and are picked up then.
  cache.size = st.st_size;
  cache.sec = st.st_mtim.tv_sec;
  cache.nsec = st.st_mtim.tv_nsec;
  cache.scanned = scanned;
  cache.seam = std::move(seam);
  cache.list = list;
  return list;
}

std::vector<cards::AppPair> linkable_apps(const fs::path& data_folder) {
  std::vector<cards::AppPair> out;
  for (const apps::Installed& app : apps::read_installed_apps(data_folder)) out.emplace_back(app.id, app.name);
  return out;
}

void join_run_facts(std::vector<core::Turn>& turns, const fs::path& data_folder) {
  std::vector<std::uint64_t> hers;
  for (const core::Turn& t : turns)
    if (t.role == "dovrin" && t.turn_id) hers.push_back(*t.turn_id);
  if (!hers.empty()) {
    std::map<std::uint64_t, std::vector<core::TurnLink>> by_turn;
    for (core::RunMeta& meta : core::list_runs(data_folder)) {
      if (std::find(hers.begin(), hers.end(), meta.turn_id) == hers.end()) continue;
      auto used = run_links(data_folder, meta);
      // A run still going with no stored links adds no entry, so its line keeps the links it has.
      if (!used) continue;
      std::vector<core::TurnLink> links = std::move(*used);
      if (meta.report) {
        // Only the file name is used, so a report at "/x/y/fix.md" is linked as
        // "Log/Reports/fix.md".
        std::string name = fs::path(*meta.report).filename().string();
        if (name.size() > 2 && name.ends_with(".md") && !has_task_link(links))
          links.push_back(core::link_record("task", "the task", "Log/Reports/" + name));
      }
      // If two runs share a turn id, the one listed later replaces the other's links.
      by_turn[meta.turn_id] = std::move(links);
    }
    for (core::Turn& t : turns) {
      if (t.role != "dovrin" || !t.turn_id) continue;
      if (auto it = by_turn.find(*t.turn_id); it != by_turn.end()) t.links = it->second;
    }
  }
  // Must follow the loop above, which assigns `links` outright and would wipe anything added
  // earlier.
  cards::turn_text_links(turns, mentioned_paths(data_folder / "transcript.jsonl"),
                         cards::turn_project_links(data_folder), linkable_apps(data_folder));
  const auto batches = context::read_finish_batches(data_folder);
  for (core::Turn& t : turns) {
    if (t.role != "dovrin") continue;
    // A batch is matched to the line's own id, not to its turn_id, so a line without a turn can
    // carry one too.
    auto batch = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.turn_id == t.id; });
    if (batch == batches.end()) continue;
    for (const std::string& name : batch->reports) {
      bool there = std::any_of(t.links.begin(), t.links.end(),
                               [&](const core::TurnLink& l) { return l.kind == "task" && l.target == name; });
      if (!there) t.links.push_back(context::report_task_link(name));
    }
  }
  cards::storage_link(turns);
}

Result<std::vector<core::Turn>> read_transcript_view(const fs::path& data_folder, std::uint64_t limit) {
  auto lines = TAMLIX_TRY(lists::read_transcript_lines(data_folder / "transcript.jsonl", limit));
  // Routed before the join, so the join works on the rewritten text.
  route_her_links(lines);
  attach_crossed_notes(lines, runs::crossing_notes(data_folder));
  join_run_facts(lines, data_folder);
  return lines;
}

std::vector<std::string> scan_recent_turns(const fs::path& data_folder) {
  std::vector<std::string> texts;
  auto view = read_transcript_view(data_folder, 48);
  if (!view) return texts;
  for (const core::Turn& t : *view)
    if (t.role == "dovrin") texts.push_back(t.text);
  // The view is oldest first, so the surplus leaves from the front: of 20 texts the first 4 go.
  if (texts.size() > 16) texts.erase(texts.begin(), texts.end() - 16);
  return texts;
}

}  // namespace tamlix::turn
