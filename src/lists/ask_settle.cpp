/*
 * Settles one open Decision, as answered or dismissed, and tells the windows. The card's bodies
 * check that the ask is open, then hand it to asks.sh, or to set_ask_state when the script is not
 * there. That fallback rewrites ASKS.md under a file lock, then appends the answer to the queue or
 * the dismissal to the decisions log. The changed event goes out last, after a settling that
 * succeeded.
 */
#include "lists/ask_settle.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/hq_root.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/queue_kick.hpp"
#include "lists/queue_rows.hpp"
#include "lists/rows.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

// Walks whole UTF-8 characters, so white space outside ASCII is found too. Ids are single tokens
// in a trailer, and one with a gap could not match there.
bool has_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size())
    if (core::is_unicode_space(core::next_utf8_char(text, i))) return true;
  return false;
}

// The value of the first white-space separated token that begins with the key, as written.
std::string raw_token_value(std::string_view line, std::string_view key) {
  // An empty result stands for a missing key as well as for a key with nothing after it;
  // set_ask_state treats both as not given.
  for (std::string_view token : trailer_tokens(line))
    if (token.starts_with(key)) return std::string(token.substr(key.size()));
  return {};
}

bool asks_sh_present(const fs::path& hq) { return kit_script_there(hq, "asks.sh").has_value(); }

// Whether a row with that id, fenced or not, is the follow-up of a report chain.
bool is_chain_decision(std::string_view text, std::string_view id) {
  for (const std::string& raw : raw_lines(text)) {
    auto box = split_checkbox_prefix(line_text(raw));
    if (!box) continue;
    TrailerSplit split = split_trailer_comment(box->rest);
    // The phrase must stand in the row's words, not in its trailer. A row with the id but without
    // the phrase does not end the search.
    if (trailer_value(split.body, "id") == id && split.words.find("follow-up chain") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<void> require_open_ask(const fs::path& hq, std::string_view id_in) {
  std::string id(core::trim_text(id_in));
  if (id.empty() || has_blank(id)) return fail(fmt::format("not an ask id: {}", id));
  fs::path file = hq / "ASKS.md";
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(fmt::format("no ASKS.md at {}", file.string()));
  std::string text = TAMLIX_TRY(read_hq_list(hq, "ASKS.md"));
  for (const ListRow& row : list_rows(text)) {
    // The first row with the id decides; later rows that repeat it are not looked at.
    if (trailer_value(row.trailer, "id") != id) continue;
    // A row without a state is judged by its box: ticked counts as answered and is refused,
    // unticked counts as open.
    std::string state = trailer_value(row.trailer, "state").value_or(row.ticked ? "answered" : "open");
    if (state != "open") return fail(fmt::format("ask {} is already {}; answering it again would queue a duplicate reply", id, state));
    return {};
  }
  return fail(fmt::format("no ask with id {} in {}", id, file.string()));
}

Result<std::string> run_asks_sh(const fs::path& hq, std::string_view verb, std::string_view id, std::string_view text) {
  return run_hq_script_checked(kit_script_path(hq, "asks.sh"), "asks.sh", {std::string(verb), std::string(id), std::string(text)});
}

// Checks the reply and the ask before anything is changed, so a refusal leaves the files as they
// were. A failed settling returns early and the drainer is not kicked.
Result<std::string> answer_ask(const fs::path& hq, std::string_view id_in, std::string_view reply_in) {
  std::string reply(core::trim_text(reply_in));
  if (reply.empty()) return fail("a reply needs some text");
  TAMLIX_TRY(require_open_ask(hq, id_in));
  std::string id(core::trim_text(id_in));
  // Looked up before the settling, while the row still stands as it was checked. An unreadable
  // file reads as empty here and costs no more than the early kick.
  bool chain = is_chain_decision(read_hq_list_or_empty(hq, "ASKS.md"), id);
  std::string said = asks_sh_present(hq) ? TAMLIX_TRY(run_asks_sh(hq, "answer", id, reply))
                                         : TAMLIX_TRY(set_ask_state(hq, id, SettleAction{true, reply}));
  // The follow-up of a report chain runs at once rather than at the drainer's next tick.
  if (chain)
    if (auto pid = kick_queue_drain(hq); !pid) core::debug_linef("chain ask {} answered; drainer not kicked: {}", id, pid.error());
  return said;
}

// Works in two steps: mark the row in ASKS.md, then record the outcome elsewhere. The question,
// team and project are copied out in the first step because the queue row needs them in the
// second.
Result<std::string> set_ask_state(const fs::path& hq, std::string_view id_in, const SettleAction& action) {
  std::string id(core::trim_text(id_in));
  std::string stamp = compact_stamp(core::unix_now_secs());
  fs::path file = hq / "ASKS.md";
  std::string question, team, project;
  {
    // Held from the read to the write, so no other holder of this lock can change the file in
    // between. The enclosing braces release it before the queue or the log is touched.
    auto lock = TAMLIX_TRY(core::with_file_lock(file));
    std::string text = TAMLIX_TRY(read_hq_list_bytes(hq, "ASKS.md"));
    std::vector<std::string> lines = raw_lines(text);
    // The space at the end keeps a1 from matching a12: "id:a1 " is not found in "id:a12 ".
    std::string needle = fmt::format("id:{} ", id);
    // Takes the place of "state:open". A dismissal becomes "handled", yet its time also goes under
    // the answered: key.
    std::string state = fmt::format("state:{} answered:{}", action.answer ? "answered" : "handled", stamp);
    bool found = false;
    for (std::string& line : lines) {
      if (line.find(needle) == std::string::npos) continue;
      auto open = line.find("state:open");
      // A line with the id that is no longer open is left alone, so an earlier settling keeps its
      // stamp.
      if (open == std::string::npos) continue;
      // Every open line with the id is marked, but the details come from the first one. They are
      // copied before the replace below, since rest is a view into the line.
      if (!found) {
        found = true;
        auto box = split_checkbox_prefix(line_text(line));
        std::string_view rest = box ? box->rest : std::string_view(line);
        question = std::string(core::trim_text(rest.substr(0, rest.find("<!--"))));
        team = raw_token_value(line_text(line), "team:");
        project = raw_token_value(line_text(line), "project:");
      }
      line.replace(open, std::string_view("state:open").size(), state);
      // Both boxes are five bytes long, so the rest of the line does not move.
      if (line.starts_with("- [ ]")) line.replace(0, 5, "- [x]");
    }
    // Returns before the write, so the file is unchanged. This also catches an ask settled after
    // require_open_ask looked, as that check takes no lock.
    if (!found) return fail(fmt::format("no open ask with id {} in {}", id, file.string()));
    TAMLIX_TRY(core::write_file_atomic(core::FileBelow{hq, "ASKS.md"}, join_raw_lines(lines)));
  }
  std::string asked_of = team.empty() ? "-" : team;
  if (action.answer) {
    std::string words = fmt::format("Answer to {} ({}): asked \"{}\" — owner says: {}", id, asked_of, question, action.text);
    QueueRowFields fields;
    // Ties the queue row to the ask, so the reply can later be found by the Decision's id.
    fields.answers = id;
    if (!project.empty()) fields.project = project;
    TAMLIX_TRY(append_queue_row(hq, words, "request", fields));
    return fmt::format("answered {} -> queued for {}", id, asked_of);
  }
  fs::path log_dir = hq / "Log";
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", log_dir.string(), ec.message()));
  std::string reason = action.text.empty() ? "dismissed by the owner" : action.text;
  // The log holds one line per dismissal, so line feeds in the reason become spaces.
  for (char& c : reason)
    if (c == '\n') c = ' ';
  auto logged = append_list_text(log_dir / "DECISIONS.md",
                                 fmt::format("{} | ask {} dismissed: {}\n", local_minute(core::unix_now_secs()), id, reason));
  if (!logged) return fail(fmt::format("could not log the dismissal: {}", logged.error()));
  return fmt::format("dismissed {}", id);
}

// Trims the id because asks_answer_body passes it on as received.
void emit_asks_changed(const std::string& reason, std::string_view id) {
  auto sent = core::broadcast_asks_changed(reason, {std::string(core::trim_text(id))});
  if (!sent) core::debug_linef("could not emit {}: {}", "dovrin://asks-changed", sent.error());
}

Result<std::string> asks_answer_body(const fs::path& hq, const std::string& id, const std::string& reply) {
  std::string said = TAMLIX_TRY(answer_ask(hq, id, reply));
  emit_asks_changed("answer", id);
  return said;
}

// Unlike an answer, a dismissal needs no text: an empty reason is passed on, and set_ask_state
// puts a standard phrase in its place.
Result<std::string> asks_dismiss_body(const fs::path& hq, const std::string& id_in, const std::string& why) {
  TAMLIX_TRY(require_open_ask(hq, id_in));
  std::string id(core::trim_text(id_in));
  std::string reason(core::trim_text(why));
  std::string said = asks_sh_present(hq) ? TAMLIX_TRY(run_asks_sh(hq, "dismiss", id, reason))
                                         : TAMLIX_TRY(set_ask_state(hq, id, SettleAction{false, reason}));
  emit_asks_changed("dismiss", id);
  return said;
}

}  // namespace tamlix::lists
