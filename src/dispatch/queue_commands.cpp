/*
 * Clears finished queue rows through HQ's queue.sh, and dismisses a single QUEUE.md row. A
 * dismissal finds the row by words and stamp in a read made without the lock, then lets QA.md,
 * qa.sh or queue.sh decide between a dismissed stamp and a closed status. The scripts finish
 * before this code takes the QUEUE.md lock. Its own writes go through rewrite_row, which locks the
 * file, finds the row again and repeats the status checks on the line as it then stands.
 */
#include "dispatch/queue_commands.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "lists/qa.hpp"

namespace tamlix::dispatch {
namespace {

using lists::join_raw_lines;
using lists::line_text;
using lists::list_rows;
using lists::ListRow;
using lists::normalise_added;
using lists::queue_status;
using lists::raw_lines;
using lists::split_checkbox_prefix;
using lists::split_trailer_comment;
using lists::trailer_value;
using lists::TrailerSplit;

namespace fs = std::filesystem;

// Bounds the read-compare-write loop of rewrite_row, so a file that keeps changing ends in an
// error instead of endless retries.
constexpr int REWRITE_ATTEMPTS = 5;
// Where kit scripts look for their tools besides the program's own PATH.
constexpr std::string_view KIT_PATH_TAIL = ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
// No fixed limit is asked of the kit scripts; this only keeps a hung one from holding a thread for ever.
constexpr std::uint64_t KIT_SCRIPT_LIMIT_SECS = 600;

struct KitRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a kit script with the HQ bash and gives its exit status with both outputs.
Result<KitRun> run_kit_script(const fs::path& script, const std::vector<std::string>& args, std::string_view label,
                              const fs::path& folder, std::vector<std::pair<std::string, std::string>> env_set) {
  core::Command command;
  command.program = core::bash_path();
  // bash is the program and the script its first argument, so the script's own execute bit is not
  // needed to start it.
  command.args = {script.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.folder = folder;
  command.env_set = std::move(env_set);
  auto ran = TAMLIX_TRY(core::run_script_with_timeout(command, label, KIT_SCRIPT_LIMIT_SECS));
  KitRun run;
  run.out = std::move(ran.stdout);
  run.err = std::move(ran.stderr);
  // A run without an exit code becomes -1, so it cannot pass for the 0 or 4 the callers look for.
  run.status = ran.exit_code.value_or(-1);
  return run;
}

std::string kit_path() {
  const char* path = std::getenv("PATH");
  return fmt::format("{}{}", path != nullptr ? path : "", KIT_PATH_TAIL);
}

fs::path queue_script(const fs::path& hq) { return hq / ".viviro" / "scripts" / "queue.sh"; }
fs::path qa_script(const fs::path& hq) { return hq / ".viviro" / "scripts" / "qa.sh"; }

// stat follows a symlink, so a link to an executable regular file counts, and one of the three
// execute bits is enough. A missing file gives false, not an error.
bool qa_script_ready(const fs::path& hq) {
  struct stat st {};
  return ::stat(qa_script(hq).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string shown_stamp(const std::optional<std::string>& stamp) { return stamp.value_or("-"); }

// Words must be equal, case included, and the stamps are compared as optionals: a row without a
// stamp matches only when the caller gives none either. Asking without a stamp therefore does not
// find a stamped row with the same words.
std::vector<ListRow> matching_rows(std::string_view text, const std::string& words, const std::optional<std::string>& stamp) {
  std::vector<ListRow> found;
  for (auto& row : list_rows(text))
    if (row.words == words && normalise_added(trailer_value(row.trailer, "added")) == stamp) found.push_back(std::move(row));
  return found;
}

// The one row named by words and stamp, or the lookup's refusal.
Result<ListRow> find_queue_row(std::string_view text, const std::string& words, const std::optional<std::string>& stamp) {
  auto found = matching_rows(text, words, stamp);
  if (found.empty())
    return fail(fmt::format("no queue row reads \"{}\" with added:{} — it may have been cleared or edited; reload", words,
                            shown_stamp(stamp)));
  // Words and stamp together need not be unique. With two equal rows nothing is left to tell them
  // apart, so the lookup refuses instead of taking the first.
  if (found.size() > 1)
    return fail(fmt::format("{} queue rows read \"{}\" with added:{} — not dismissing a guess", found.size(), words,
                            shown_stamp(stamp)));
  return std::move(found.front());
}

std::string_view drop_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Changes one row of QUEUE.md under its lock: reads, asks `change` for the new
// line (or a final answer that writes nothing), reads again and writes only
// when nothing moved in between; five attempts.
using RowChange = std::function<Result<std::optional<DismissOutcome>>(const ListRow& row, std::string& line)>;

// The lock is held until return, across the attempts. Each attempt looks the row up afresh and
// calls `change` again, so `change` must decide from the row and line it is given and may run up
// to five times. An error from it, or a row that has gone missing, ends the loop at once with
// nothing written.
Result<std::optional<DismissOutcome>> rewrite_row(const fs::path& hq, const std::string& words,
                                                  const std::optional<std::string>& stamp, const RowChange& change) {
  auto lock = TAMLIX_TRY(core::with_file_lock(hq / "QUEUE.md"));
  for (int attempt = 0; attempt < REWRITE_ATTEMPTS; ++attempt) {
    auto first = TAMLIX_TRY(lists::read_hq_list(hq, "QUEUE.md"));
    auto row = TAMLIX_TRY(find_queue_row(first, words, stamp));
    std::vector<std::string> lines = raw_lines(first);
    std::string& raw = lines[row.line];
    // Noted here and put back after the change, so an edited row in a CRLF file keeps its line
    // ending.
    bool carriage = raw.ends_with('\r');
    std::string line(line_text(raw));
    auto answer = TAMLIX_TRY(change(row, line));
    if (answer) return answer;  // decided without a write
    raw = carriage ? line + "\r" : line;
    auto second = TAMLIX_TRY(lists::read_hq_list(hq, "QUEUE.md"));
    // Comparing whole texts catches a change to any row, not just this one. The write replaces the
    // entire file, so a change elsewhere would be lost; the edit is thrown away and made again on
    // the new text.
    if (second != first) continue;
    TAMLIX_TRY(core::write_file_atomic(core::FileBelow{hq, "QUEUE.md"}, join_raw_lines(lines)));
    return std::optional<DismissOutcome>{};
  }
  return fail(fmt::format(
      "QUEUE.md kept changing while the change was being applied ({} attempts); nothing was written — try again",
      REWRITE_ATTEMPTS));
}

// Adds a dismissed stamp to a done row and leaves its box and status alone. The status is checked
// inside the rewrite, so a row that stopped being done since the caller looked is refused. A
// trailer of status:done added:T1 becomes status:done added:T1 dismissed:T2.
Result<DismissOutcome> stamp_dismissed(const fs::path& hq, const std::string& words, const std::optional<std::string>& stamp,
                                       DismissOutcome success) {
  std::string now = core::utc_stamp(core::unix_now_secs());
  auto done = rewrite_row(hq, words, stamp, [&](const ListRow& row, std::string& line) -> Result<std::optional<DismissOutcome>> {
    std::string status = queue_status(row);
    if (status != "done") return fail(fmt::format("only a done row can be dismissed; this one is {}", status));
    if (trailer_value(row.trailer, "dismissed")) return std::optional<DismissOutcome>(DismissOutcome{"already", "already dismissed"});
    std::string_view kept = drop_trailing_blanks(line);
    auto box = split_checkbox_prefix(kept);
    if (box && split_trailer_comment(box->rest).has_trailer) {
      // Cuts the three characters that close the comment, so blanks after them have to be gone
      // first. Blanks before them go too, which leaves exactly one space before the new token.
      std::string_view before = drop_trailing_blanks(kept.substr(0, kept.size() - 3));
      line = fmt::format("{} dismissed:{} -->", before, now);
    } else {
      // The new string is complete before the assignment, so `kept`, a view into `line`, is still
      // valid while it is read.
      line = fmt::format("{}  <!-- dismissed:{} -->", kept, now);
    }
    return std::optional<DismissOutcome>{};
  });
  // An empty optional means the row was written, and `success` is the answer; a filled one, such
  // as already dismissed, wins over it.
  return TAMLIX_TRY(std::move(done)).value_or(std::move(success));
}

// Sets status:closed and unticks the box, keeping the other trailer tokens: status:dispatched
// added:T1 becomes status:closed added:T1 dismissed:T2. The reason goes only into the answer, not
// into the file.
Result<DismissOutcome> close_row(const fs::path& hq, const std::string& words, const std::optional<std::string>& stamp,
                                 const std::string& reason) {
  std::string now = core::utc_stamp(core::unix_now_secs());
  auto done = rewrite_row(hq, words, stamp, [&](const ListRow& row, std::string& line) -> Result<std::optional<DismissOutcome>> {
    std::string status = queue_status(row);
    // Tested before the done-or-ticked rule, which would refuse an unticked closed row; a second
    // close thus answers already closed instead of failing.
    if (status == "closed") return std::optional<DismissOutcome>(DismissOutcome{"already", "already closed"});
    bool hand_ticked = row.ticked && status != "done";
    if (status != "done" && !hand_ticked)
      return fail(fmt::format("only a done or ticked row can be closed; this one is {}", status));
    std::string_view kept = drop_trailing_blanks(line);
    auto box = split_checkbox_prefix(kept);
    if (!box) return fail("internal: the row is not a checkbox line");
    TrailerSplit split = split_trailer_comment(box->rest);
    if (!split.has_trailer) {
      line = fmt::format("- [ ] {}  <!-- status:closed dismissed:{} -->", box->rest, now);
      return std::optional<DismissOutcome>{};
    }
    std::string_view rest = drop_trailing_blanks(box->rest);
    // Cut at the last opening mark with the spacing before it kept, so the words are written back
    // unchanged.
    std::string_view words_part = rest.substr(0, rest.rfind("<!--"));
    std::vector<std::string> tokens;
    bool has_status = false;
    for (const std::string& token : [&] {
           std::vector<std::string> out;
           std::string piece;
           for (char c : split.body) {
             if (c == ' ' || c == '\t') {
               if (!piece.empty()) out.push_back(std::move(piece));
               piece.clear();
             } else {
               piece += c;
             }
           }
           if (!piece.empty()) out.push_back(std::move(piece));
           return out;
         }()) {
      auto colon = token.find(':');
      // A token without a colon gets an empty key and is copied as it stands.
      std::string key = core::lower_text(token.substr(0, colon == std::string::npos ? 0 : colon));
      // Replaced in place, so the token order holds. Only the first status token changes; later
      // ones are copied.
      if (colon != std::string::npos && key == "status" && !has_status) {
        tokens.push_back("status:closed");
        has_status = true;
      } else {
        tokens.push_back(token);
      }
    }
    if (!has_status) tokens.insert(tokens.begin(), "status:closed");
    if (!trailer_value(row.trailer, "dismissed")) tokens.push_back(fmt::format("dismissed:{}", now));
    std::string joined;
    for (const auto& t : tokens) joined += (joined.empty() ? "" : " ") + t;
    line = fmt::format("- [ ] {}<!-- {} -->", words_part, joined);
    return std::optional<DismissOutcome>{};
  });
  return TAMLIX_TRY(std::move(done)).value_or(DismissOutcome{"closed", fmt::format("Not marked done: {}. Closed instead, and not on the QA list.", reason)});
}

// What queue.sh is given to find the row: its stamp, else its words, when
// either names exactly one row that carries a status.
Result<std::string> queue_fragment(std::string_view text, const ListRow& row) {
  std::vector<ListRow> with_status;
  for (auto& r : list_rows(text))
    if (trailer_value(r.trailer, "status")) with_status.push_back(std::move(r));
  if (auto stamp = trailer_value(row.trailer, "added")) {
    auto same = std::count_if(with_status.begin(), with_status.end(),
                              [&](const ListRow& r) { return trailer_value(r.trailer, "added") == stamp; });
    // A stamp shared by several rows cannot single one out, so the search then falls through to
    // the words.
    if (same == 1) return "added:" + *stamp;
  }
  // Counts rows that contain the words, not just rows equal to them, ignoring case. For "Fix
  // login" next to "Fix login page" the count is 2 and the call fails, unless the stamp already
  // settled it.
  std::string needle = core::lower_text(row.words);
  auto containing = std::count_if(with_status.begin(), with_status.end(), [&](const ListRow& r) {
    return core::lower_text(r.words).find(needle) != std::string::npos;
  });
  if (containing == 1) return row.words;
  return fail("several queue rows look like this one, so HQ's queue.sh cannot tell which to move; nothing changed");
}

}  // namespace

Result<std::string> clear_done_queue_items(const fs::path& hq) {
  fs::path script = queue_script(hq);
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return fail(fmt::format("queue.sh not found at {}", script.string()));
  auto run = TAMLIX_TRY(run_kit_script(script, {"clear"}, "queue.sh clear", {}, {}));
  // The script's stderr is preferred as the error; one that fails silently still gets a sentence
  // with its status.
  if (run.status != 0) {
    std::string_view err = core::trim_text(run.err);
    if (!err.empty()) return fail(std::string(err));
    return fail(fmt::format("queue.sh clear exited with status {}", run.status));
  }
  std::string_view out = core::trim_text(run.out);
  if (out.empty()) return std::string("done — nothing was waiting to be cleared");
  return std::string(out);
}

// A row already dismissed answers at once, a done row goes through the QA list and qa.sh, and any
// other row needs a ticked box. Failed verification is not an error here: the row is closed and
// the outcome says why.
Result<DismissOutcome> dismiss_queue_item(const fs::path& hq, const std::string& text, const std::optional<std::string>& added) {
  std::error_code ec;
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("HQ root is not a directory: {}", hq.string()));
  std::string words(core::trim_text(text));
  std::optional<std::string> stamp = normalise_added(added);

  auto queue = TAMLIX_TRY(lists::read_hq_list(hq, "QUEUE.md"));
  auto found = find_queue_row(queue, words, stamp);
  if (!found) {
    // Tells no match from several: only a row missing from the queue is sought in the archive. An
    // archive that cannot be read counts as empty, and the lookup's own error is then returned.
    if (matching_rows(queue, words, stamp).empty()) {
      std::string archive = lists::read_hq_list(hq, "QUEUE-DONE.md").value_or("");
      if (!matching_rows(archive, words, stamp).empty()) return DismissOutcome{"already", "already cleared"};
    }
    return fail(found.error());
  }
  const ListRow& row = *found;
  if (trailer_value(row.trailer, "dismissed")) return DismissOutcome{"already", "already dismissed"};

  std::string status = queue_status(row);
  if (status == "done") {
    DismissOutcome kept{"dismissed", "Dismissed. It stays on the QA list to try."};
    if (auto qa = lists::read_hq_list(hq, "QA.md")) {
      std::string key = lists::same_words_key(words);
      for (const auto& owner : lists::read_qa_md(*qa))
        if (lists::same_words_key(owner.words) == key) return stamp_dismissed(hq, words, stamp, kept);
    }
    // Without a usable qa.sh the report is not checked; the row is dismissed with the same message
    // as one already on the QA list.
    if (!qa_script_ready(hq)) return stamp_dismissed(hq, words, stamp, kept);
    std::string report = trailer_value(row.trailer, "report").value_or("");
    auto verified = run_kit_script(qa_script(hq), {"verified", report}, "qa.sh verified", hq, {});
    if (verified && verified->status == 0) {
      std::string line(line_text(raw_lines(queue)[row.line]));
      // Added before the stamp is written, so if the add fails the row stays undismissed and the
      // command can be tried again.
      auto add = TAMLIX_TRY(run_kit_script(qa_script(hq), {"add", line}, "qa.sh add", hq, {}));
      if (add.status != 0)
        return fail(fmt::format("qa.sh add: {}{}", core::trim_text(add.out), core::trim_text(add.err)));
      return stamp_dismissed(hq, words, stamp,
                             DismissOutcome{"qa", "Its report says it was verified, so it is on the QA list now. Dismissed."});
    }
    // A verification script that could not be run closes the row as well, with the run's error as
    // the reason.
    std::string reason = verified ? std::string(core::trim_text(verified->out)) : verified.error();
    if (reason.starts_with("NOT VERIFIED: ")) reason.erase(0, 14);
    return close_row(hq, words, stamp, reason);
  }

  bool hand_ticked = row.ticked;
  if (!hand_ticked) return fail(fmt::format("only a done row can be dismissed; this one is {}", status));
  if (status == "ticked" || status == "closed") return close_row(hq, words, stamp, "it was ticked by hand, with no report to check");

  fs::path script = queue_script(hq);
  if (!fs::is_regular_file(script, ec)) return close_row(hq, words, stamp, "HQ has no queue.sh to check it");
  auto fragment = TAMLIX_TRY(queue_fragment(queue, row));
  auto gate = TAMLIX_TRY(run_kit_script(script, {"set-if", status, "done", fragment, "", ""}, "queue.sh", hq,
                                        {{"PATH", kit_path()}, {"HQ_QA_WAIT_SECS", "0"}}));
  // Exit 0 alone is not enough: the output must also report the move. stamp_dismissed then reads
  // the file again and refuses unless the row is done there.
  if (gate.status == 0 && gate.out.find("-> done") != std::string::npos)
    return stamp_dismissed(
        hq, words, stamp,
        DismissOutcome{"qa", "Its report says it was verified, so HQ marked it done and it is on the QA list. Dismissed."});
  // Exit 4 closes the row as unverified. Other failures, and an exit 0 without the expected text,
  // are returned as errors and this code leaves the row alone.
  if (gate.status == 4) {
    std::string reason = "its report does not say it was verified";
    // The added newline keeps an unfinished last line of stdout from running into stderr. The
    // first marked line wins: "NOT VERIFIED: no test run" gives the reason "no test run".
    for (const std::string& raw : raw_lines(gate.out + "\n" + gate.err)) {
      auto at = raw.find("NOT VERIFIED: ");
      if (at == std::string::npos) continue;
      reason = std::string(core::trim_text(line_text(raw).substr(at + 14)));
      break;
    }
    return close_row(hq, words, stamp, reason);
  }
  return fail(fmt::format("queue.sh set done did not mark it: {}{}", core::trim_text(gate.out), core::trim_text(gate.err)));
}

}  // namespace tamlix::dispatch
