/*
 * Finds one row of QUEUE.md by its exact words and added stamp, decides whether the asked move is
 * allowed, and then either rewrites the file here or hands the move to the kit's queue.sh. Local
 * rewrites pass a function to the loop in queue_rows, which may call it several times, so each
 * function looks the row up again in the text it is given. Dismissing has the longest path: the
 * row is stamped at once, stamped after it reached the QA list, or closed because no report
 * confirms the work. An empty optional means there is nothing to write, and refusals travel as
 * failed Results.
 */
#include "lists/queue_change.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "lists/hq_root.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/qa.hpp"
#include "lists/queue_rows.hpp"
#include "lists/queue_kick.hpp"
#include "lists/rows.hpp"
#include "lists/run_rows.hpp"

namespace tamlix::lists {
namespace {


namespace fs = std::filesystem;

fs::path queue_file(const fs::path& hq) { return hq / "QUEUE.md"; }

// Strips spaces and tabs only; the line's carriage return is put back later by apply_row_change.
std::string_view drop_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The environment queue.sh runs in for the owner's moves: the kit's PATH,
// and no delayed settle left behind.
std::vector<std::pair<std::string, std::string>> queue_sh_env() { return {{"PATH", kit_path_var()}, {"HQ_QA_WAIT_SECS", "0"}}; }

// The owner's Dismiss stamp on a done row.
Result<std::optional<std::string>> apply_dismiss(const core::QueueItem& row, std::string_view line, std::string_view stamp) {
  // The status test comes first, so a row that is not done is refused even if it carries a
  // dismissal. A done row already dismissed gives the empty optional, and the file stays
  // untouched.
  if (row.status != "done") return fail(fmt::format("only a done row can be dismissed; this one is {}", row.status));
  if (row.dismissed) return std::optional<std::string>{};
  std::string_view kept = drop_trailing_blanks(line);
  if (has_trailer_comment(kept)) {
    // The three characters cut off are the closing arrow of the comment, so the stamp joins the
    // existing trailer. With stamp S, "- [x] Buy ink  <!-- status:done -->" becomes "- [x] Buy ink
    // <!-- status:done dismissed:S -->".
    std::string_view before = drop_trailing_blanks(kept.substr(0, kept.size() - 3));
    return std::optional<std::string>{fmt::format("{} dismissed:{} -->", before, stamp)};
  }
  return std::optional<std::string>{fmt::format("{}  <!-- dismissed:{} -->", kept, stamp)};
}

// A done or hand-ticked row whose check failed: unticked, "closed", stamped.
Result<std::optional<std::string>> stamp_row_dismissed(const core::QueueItem& row, std::string_view line, std::string_view stamp) {
  // Closing a closed row writes nothing, which close_row reports as "already".
  if (row.status == "closed") return std::optional<std::string>{};
  if (row.status != "done" && !row.hand_ticked)
    return fail(fmt::format("only a done or ticked row can be closed; this one is {}", row.status));
  std::string_view kept = drop_trailing_blanks(line);
  auto box = split_checkbox_prefix(kept);
  // The row was parsed from this same line and a line without a box gives no row, so this is only
  // a guard against the two parsers disagreeing.
  if (!box) return fail("internal: the row is not a checkbox line");
  TrailerSplit split = split_trailer_comment(box->rest);
  // With no trailer to edit, the row gets a new one holding both tokens, and its box is written
  // unticked.
  if (!split.has_trailer) return std::optional<std::string>{fmt::format("- [ ] {}  <!-- status:closed dismissed:{} -->", box->rest, stamp)};
  // Cut at the last comment opening, so an earlier one inside the words survives. The spacing
  // before the trailer stays in this part, which is why the final format adds none.
  std::string_view words_part = box->rest.substr(0, box->rest.rfind("<!--"));
  std::vector<std::string> tokens;
  bool has_status = false;
  // The first status token is replaced where it stands and the others keep their order. With stamp
  // S, "added:A status:done kind:request" becomes "added:A status:closed kind:request
  // dismissed:S".
  for (std::string_view token : trailer_tokens(split.body)) {
    auto key = token_key(token);
    if (!has_status && key && same_key(*key, "status")) {
      tokens.emplace_back("status:closed");
      has_status = true;
    } else {
      tokens.emplace_back(token);
    }
  }
  // A trailer with no status gets one in front, where new rows carry it too.
  if (!has_status) tokens.insert(tokens.begin(), "status:closed");
  // An earlier dismissal stamp is kept, so the row still tells when it was first dismissed.
  if (!trailer_value(split.body, "dismissed")) tokens.push_back(fmt::format("dismissed:{}", stamp));
  return std::optional<std::string>{fmt::format("- [ ] {}<!-- {} -->", words_part, join_tokens(tokens))};
}

// Stamps a done row and answers with the outcome the caller prepared, since the same stamp ends
// several different paths. The row must say "done" in the file at the time of writing, whatever an
// earlier read showed.
Result<DismissOutcome> stamp_dismissed(const fs::path& hq, const std::string& words, const std::optional<std::string>& stamp,
                                       DismissOutcome success) {
  // Taken once, outside the function, so a repeated attempt writes the same stamp.
  std::string now = core::utc_stamp(core::unix_now_secs());
  std::string said = TAMLIX_TRY(rewrite_queue_file(
      queue_file(hq), words,
      [&](const std::string& text) {
        return apply_row_change(text, words, stamp, "dismissing",
                                [&](const core::QueueItem& row, std::string_view line) { return apply_dismiss(row, line, now); });
      },
      "dismissed", "already dismissed"));
  // rewrite_queue_file hands this text back word for word when nothing was written. Its success
  // text starts with "dismissed" and the quoted words, so the two cannot be confused.
  if (said == "already dismissed") return dismiss_outcome("already", said);
  return success;
}

// Takes a row off the open list without calling it done. The reason goes only into the message for
// the owner; the file gets the closed status and the stamp.
Result<DismissOutcome> close_row(const fs::path& hq, const std::string& words, const std::optional<std::string>& stamp,
                                 const std::string& reason) {
  std::string now = core::utc_stamp(core::unix_now_secs());
  std::string said = TAMLIX_TRY(rewrite_queue_file(
      queue_file(hq), words,
      [&](const std::string& text) {
        return apply_row_change(text, words, stamp, "closing",
                                [&](const core::QueueItem& row, std::string_view line) { return stamp_row_dismissed(row, line, now); });
      },
      "closed", "already closed"));
  if (said == "already closed") return dismiss_outcome("already", said);
  return dismiss_outcome("closed", fmt::format("Not marked done: {}. Closed instead, and not on the QA list.", reason));
}

// Compares normalised words on both sides. A list that cannot be read counts as not holding the
// row, so the caller goes on to the QA script.
bool on_qa_list(const fs::path& hq, std::string_view words) {
  auto qa = read_hq_list(hq, "QA.md");
  if (!qa) return false;
  std::string key = normalized_words(words);
  for (const QaRow& entry : read_qa_md(*qa))
    if (normalized_words(entry.words) == key) return true;
  return false;
}

// The row's line as it stands in the file.
std::string row_line(std::string_view text, const std::string& words, const std::optional<std::string>& stamp) {
  // Works on the text the caller has already read. The result is empty when the row is absent or
  // ambiguous; dismiss_queue_item has found the row in the same text before it calls this.
  std::vector<std::string> lines = raw_lines(text);
  auto found = find_queue_row(lines, words, stamp, "dismissing");
  return found ? std::string(line_text(lines[found->line])) : std::string();
}

// Failed, dispatched and needs-owner rows may be retried or dismissed, and a dismissed row may
// only be queued again. So "failed" to "dismissed" passes, while "done" or "queued" to anything is
// refused.
bool allowed_move(std::string_view status, std::string_view to) {
  if (status == "failed" || status == "dispatched" || status == "needs-owner") return true;
  return status == "dismissed" && to == "queued";
}

}  // namespace

DismissOutcome dismiss_outcome(std::string outcome, std::string message) { return DismissOutcome{std::move(outcome), std::move(message)}; }

Result<void> append_queue_item(const fs::path& hq, const std::string& text, const std::string& kind, const QueueRowFields& fields) {
  TAMLIX_TRY(require_hq_dir(hq));
  // The pid is dropped on purpose: a drainer that did not start is no failure, because the row is
  // already in the file.
  TAMLIX_TRY(kick_drainer(hq, text, kind, fields));
  return {};
}

Result<std::string> edit_queue_item(const fs::path& hq, const std::string& text, const std::optional<std::string>& added,
                                    const std::string& new_text) {
  TAMLIX_TRY(require_hq_dir(hq));
  // With an empty log no queued row counts as being dispatched, so only the status in the file can
  // then block the edit.
  std::string drain_log = read_hq_list_or_empty(hq, "Log/DRAIN.md");
  fs::path file = queue_file(hq);
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(fmt::format("{} does not exist", file.string()));
  std::string words(core::trim_text(text));
  std::optional<std::string> stamp = normalise_added(added);
  std::string now = core::utc_stamp(core::unix_now_secs());
  bool wrote = TAMLIX_TRY(rewrite_queue_text(
      file,
      [&](const std::string& current) -> Result<std::optional<std::string>> {
        std::string fresh = sanitise_text(new_text);
        // Tested after cleaning, so text that cleans down to nothing is refused as well.
        if (fresh.empty()) return fail("a queue item needs some text — nothing was changed");
        // Lower-cased first, so "Status:" is caught too.
        if (core::lower_text(fresh).find("status:") != std::string::npos)
          return fail("the words can't contain “status:” — HQ's scripts read that as the row's state");
        std::vector<std::string> lines = raw_lines(current);
        FoundQueueRow found = TAMLIX_TRY(find_queue_row(lines, words, stamp, "editing"));
        const core::QueueItem& row = found.row;
        // A queued row is refused too while the drain log's latest open dispatch names it, because
        // the file can still say "queued" at that moment.
        if (row.status == "dispatched" || (row.status == "queued" && drainer_dispatching_row(drain_log, row.text)))
          return fail(std::string(EDIT_IN_FLIGHT));
        // The same words write nothing and leave no edited stamp; the caller hears "unchanged".
        if (fresh == row.text) return std::optional<std::string>{};
        // Words and stamp together identify a row. If two rows added at T read "Buy ink" and "Buy
        // pens", rewording the second to "Buy ink" would leave a pair that find_queue_row refuses
        // to choose between. The row being edited is not counted, since its words differ from the
        // new ones here.
        if (count_matching_rows(current, fresh, stamp) > 0)
          return fail("another row added at the same moment already reads exactly that — nothing was changed");
        std::string& raw = lines[found.line];
        auto edited = edit_row_words(line_text(raw), fresh, now);
        if (!edited || !has_trailer_comment(line_text(raw))) return fail("internal: the row is not a checkbox line");
        // The line was edited without its carriage return, so it is put back to keep the file's
        // line ending.
        raw = raw.ends_with('\r') ? *edited + "\r" : *edited;
        return std::optional<std::string>{join_raw_lines(lines)};
      },
      "QUEUE.md kept changing while the edit was being applied ({} attempts); nothing was written — try again"));
  return std::string(wrote ? "edited" : "unchanged");
}

Result<std::string> delete_queue_item(const fs::path& hq, const std::string& text, const std::optional<std::string>& added) {
  TAMLIX_TRY(require_hq_dir(hq));
  std::string words(core::trim_text(text));
  // Checked here because rewrite_queue_text, unlike rewrite_queue_file, does not look at the
  // words.
  if (words.empty()) return fail("which row? no text was given");
  fs::path file = queue_file(hq);
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(fmt::format("{} does not exist", file.string()));
  std::string drain_log = read_hq_list_or_empty(hq, "Log/DRAIN.md");
  std::optional<std::string> stamp = normalise_added(added);
  TAMLIX_TRY(rewrite_queue_text(
      file,
      [&](const std::string& current) -> Result<std::optional<std::string>> {
        std::vector<std::string> lines = raw_lines(current);
        FoundQueueRow found = TAMLIX_TRY(find_queue_row(lines, words, stamp, "deleting"));
        // The same hold as for an edit: a row that is out with a run, or on its way to one, must
        // stay in the file.
        if (found.row.status == "dispatched" || (found.row.status == "queued" && drainer_dispatching_row(drain_log, found.row.text)))
          return fail(std::string(EDIT_IN_FLIGHT));
        // Only the row's own line goes. Its day heading stays, even when no row is left under it.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found.line));
        return std::optional<std::string>{join_raw_lines(lines)};
      },
      "QUEUE.md kept changing while the delete was being applied ({} attempts); nothing was written — try again"));
  return fmt::format("deleted “{}”", core::first_chars(words, 60));
}

// Handles a finished row: one marked done, or one the owner ticked by hand. Each step that can
// fail comes before the stamp, so a failure leaves the row visible to try again.
Result<DismissOutcome> dismiss_queue_item(const fs::path& hq, const std::string& text, const std::optional<std::string>& added) {
  TAMLIX_TRY(require_hq_dir(hq));
  std::string words(core::trim_text(text));
  std::optional<std::string> stamp = normalise_added(added);

  std::string queue = TAMLIX_TRY(read_hq_list(hq, "QUEUE.md"));
  auto found = find_queue_row(raw_lines(queue), words, stamp, "dismissing");
  if (!found) {
    // A row already moved to the archive is answered as "already" and not as an error. This needs
    // a count of zero in the queue; several matches there still fail as ambiguous.
    if (count_matching_rows(queue, words, stamp) == 0 &&
        count_matching_rows(read_hq_list_or_empty(hq, "QUEUE-DONE.md"), words, stamp) > 0)
      return dismiss_outcome("already", "already cleared");
    return fail(found.error());
  }
  const core::QueueItem& row = found->row;
  // Comes before the status tests, so a second dismissal is harmless whatever the row says.
  if (row.dismissed) return dismiss_outcome("already", "already dismissed");

  if (row.status == "done") {
    // Asked before the script is looked for, so a row already on the list can be dismissed in an
    // HQ without one.
    if (on_qa_list(hq, words))
      return stamp_dismissed(hq, words, stamp, dismiss_outcome("dismissed", "Dismissed. It stays on the QA list to try."));
    // Put back first where the program laid the kit out; a script that is
    // there but cannot run is said, and the row stays for its QA.
    const fs::path qa = qa_script_path(hq);
    if (auto usable = check_qa_script(qa); !usable) {
      std::error_code ec;
      // Only an empty place at the standard path counts as having no script. The link itself is
      // tested, not its target, so a broken link is reported as unusable and does not let the row
      // skip QA.
      if (qa != hq / ".viviro" / "scripts" / "qa.sh" || fs::exists(fs::symlink_status(qa, ec))) return fail(usable.error());
      return stamp_dismissed(hq, words, stamp,
                             dismiss_outcome("dismissed", "Dismissed. This HQ has no qa.sh, so it is not on a QA list."));
    }
    const QaVerdict verdict = qa_verified(hq, row.report);
    // Without a verified report the row is closed, and nothing is added to the QA list.
    if (!verdict.verified) return close_row(hq, words, stamp, verdict.said);
    // Added before the stamp: if this fails, the row is still undismissed. In the other order it
    // could vanish from the queue without reaching QA.
    TAMLIX_TRY(qa_add(hq, row_line(queue, words, stamp)));
    return stamp_dismissed(hq, words, stamp,
                           dismiss_outcome("qa", "Its report says it was verified, so it is on the QA list now. Dismissed."));
  }

  // From here on the row is not done, so only a box ticked by hand gives a reason to go on.
  if (!row.hand_ticked) return fail(fmt::format("only a done row can be dismissed; this one is {}", row.status));
  // These are closed without asking the script. A row that is closed already comes back as
  // "already".
  if (row.status == "ticked" || row.status == "closed") return close_row(hq, words, stamp, "it was ticked by hand, with no report to check");

  // Other ticked rows still have a status of their own, so the script decides whether they count
  // as done. When it agrees, the file already says "done", which the stamp below requires.
  DoneGate gate = TAMLIX_TRY(queue_done_via_script(hq, row));
  if (gate.done)
    return stamp_dismissed(hq, words, stamp,
                           dismiss_outcome("qa", "Its report says it was verified, so HQ marked it done and it is on the QA list. Dismissed."));
  return close_row(hq, words, stamp, gate.reason);
}

// Tells a refusal from a fault: a refusal is a DoneGate with a reason, on which the caller closes
// the row, and a fault is an error that leaves the row alone.
Result<DoneGate> queue_done_via_script(const fs::path& hq, const core::QueueItem& row) {
  const auto there = kit_script_there(hq, "queue.sh");
  // No script is an answer, not an error, so the row can still be closed.
  if (!there) return DoneGate{false, "HQ has no queue.sh to check it"};
  const fs::path& script = *there;
  std::string fragment = TAMLIX_TRY(queue_sh_fragment(TAMLIX_TRY(read_hq_list(hq, "QUEUE.md")), row));
  auto run = TAMLIX_TRY(run_kit_script(script, KitCall{{"set-if", row.status, "done", fragment, "", ""}, hq, queue_sh_env(), {}, "queue.sh"}));
  if (run.status == 4) {
    // The line break between the two outputs keeps an unfinished last line of the first from
    // running into the second.
    for (const std::string& raw : raw_lines(run.out + "\n" + run.err)) {
      // The first line with the marker gives the reason, without what stands before it: "row 3:
      // NOT VERIFIED: no test was run" gives "no test was run".
      auto at = raw.find("NOT VERIFIED: ");
      if (at == std::string::npos) continue;
      return DoneGate{false, std::string(core::trim_text(line_text(raw).substr(at + std::string_view("NOT VERIFIED: ").size())))};
    }
    return DoneGate{false, "its report does not say it was verified"};
  }
  // Both the zero exit and the text are needed; a zero exit alone is reported as a failure.
  if (run.status == 0 && run.out.find("-> done") != std::string::npos) return DoneGate{true, {}};
  return fail(fmt::format("queue.sh set done did not mark it: {}{}", core::trim_text(run.out), core::trim_text(run.err)));
}

Result<std::string> set_row_status(const fs::path& hq, const std::string& text, const std::optional<std::string>& added,
                                   const std::string& to) {
  TAMLIX_TRY(require_hq_dir(hq));
  // "done" cannot be asked for here; that move goes through queue_done_via_script.
  if (to != "queued" && to != "dismissed") return fail(fmt::format("a row can be dismissed or retried, not set to {}", to));
  bool retry = to == "queued";
  fs::path script = kit_script_path(hq, "queue.sh");
  std::error_code ec;
  // Looks at the link itself, so a broken link counts as a script that is there. It is then
  // refused as not runnable, and the local rewrite is not used in its place.
  bool has_script = fs::exists(fs::symlink_status(script, ec));
  if (has_script && !is_runnable_file(script)) return fail(fmt::format("{} is not executable", script.string()));
  std::optional<std::string> stamp = normalise_added(added);
  std::string words(core::trim_text(text));

  // A limit of 0 lies outside 1 to 499 and so means the full cap. Dismissed rows are included
  // because one of them may be the row to queue again.
  auto rows = TAMLIX_TRY(read_queue(hq, 0, true));
  auto row = std::find_if(rows.begin(), rows.end(), [&](const core::QueueItem& r) { return r.text == words && r.added == stamp; });
  if (row == rows.end()) return fail(fmt::format("no queue row reads \"{}\"; it may have moved, reload", words));
  if (!allowed_move(row->status, to)) return fail(fmt::format("a {} row can't be {}", row->status, retry ? "retried" : "dismissed"));
  // A dispatched row may be stuck or truly running, so a retry needs both signs of a live run to
  // be absent. Dismissing is not held back by this.
  if (retry && row->status == "dispatched" && (live_run_on_row(hq, row->text) || row->run == core::CardState::working))
    return fail("a run is working on this right now; retrying would send it twice");

  std::optional<std::string> reason = retry ? std::nullopt : std::optional<std::string>("dismissed by owner");
  if (!has_script) {
    // The status just read is passed as the one to move from, so a row that has changed since is
    // not found and stays as it is.
    TAMLIX_TRY(set_row_status_local(queue_file(hq), row->text, row->status, to, row->added, reason));
    return std::string(retry ? "Queued again. This HQ has no drainer to pick it up; ask Dovrin for it in the chat." : "Dismissed.");
  }

  std::string fragment = TAMLIX_TRY(queue_sh_fragment(TAMLIX_TRY(read_hq_list(hq, "QUEUE.md")), *row));
  std::vector<std::string> args = {"set-if", row->status, to, fragment, "", ""};
  if (reason) args.insert(args.end(), {"--reason", *reason});
  auto run = TAMLIX_TRY(run_kit_script(script, KitCall{args, hq, queue_sh_env(), {}, "queue.sh"}));
  std::string_view out = core::trim_text(run.out);
  // Success needs a zero exit and the script's own count of one moved row, for example "1 item(s)
  // -> queued".
  if (run.status != 0 || out.find(fmt::format("1 item(s) -> {}", to)) == std::string_view::npos)
    return fail(fmt::format("queue.sh did not move it: {}", out.empty() ? core::trim_text(run.err) : out));
  if (!retry) return std::string("Dismissed.");
  // The row is queued by now, so a drainer that fails to start is only logged and the retry still
  // succeeds.
  if (auto pid = kick_queue_drain(hq)) core::debug_linef("queue retry: started {} as pid {}", DRAINER_SCRIPT, *pid);
  else core::debug_linef("queue retry: drainer not started ({}); the timer will pick it up", pid.error());
  return std::string("Queued again; the drainer picks it up next.");
}

Result<std::string> clear_done_queue_items(const fs::path& hq) {
  fs::path script = kit_script_path(hq, "queue.sh");
  std::error_code ec;
  // There is no local way to clear, so a missing script is an error here, unlike in
  // set_row_status.
  if (!fs::is_regular_file(script, ec)) return fail(fmt::format("queue.sh not found at {}", script.string()));
  auto run = run_kit_script(script, KitCall{{"clear"}, {}, {}, {}, "queue.sh clear"});
  if (!run) return fail(run.error());
  if (run->status != 0) {
    std::string_view err = core::trim_text(run->err);
    if (!err.empty()) return fail(std::string(err));
    // Reached when the script failed without writing an error; -1 is shown when it left no exit
    // status.
    return fail(fmt::format("queue.sh clear exited with status {}", run->status.value_or(-1)));
  }
  std::string_view out = core::trim_text(run->out);
  if (out.empty()) return std::string("done — nothing was waiting to be cleared");
  return std::string(out);
}

}  // namespace tamlix::lists
