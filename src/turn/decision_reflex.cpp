/*
 * Turns a message that asks to file a decision into a row of ASKS.md, with the words taken from
 * the last reply and no model involved. The message is classified, the decision is extracted from
 * that reply, flattened to one line and filed, either by the kit's note.sh or by a direct append
 * when the script is absent. An open row with the same words is reused, so asking twice doesn't
 * file twice. Other windows hear of a new row only after it is written.
 */
#include "turn/decision_reflex.hpp"

#include <fmt/format.h>

#include <set>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "hq/kit.hpp"
#include "lists/asks.hpp"
#include "lists/kit_scripts.hpp"
#include "reflexes/decision_reflex.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

// Limits in characters: the row may hold far more than the confirmation quotes back.
constexpr std::size_t kRowTextChars = 1200;
constexpr std::size_t kShownDecisionChars = 140;
constexpr std::size_t kShownRecChars = 160;

// The id and state sit in an HTML comment on the row's own line, so the text must be a single line
// without comment markers. decision_row_text sees to both.
std::string ask_row(std::string_view text, std::string_view id) {
  return fmt::format("- [ ] {}  <!-- id:{} team:Dovrin report:- state:open project:hq -->\n", text, id);
}

// When already is true the id belongs to a row that was there before, and no change is announced.
struct Filed {
  std::string id;
  bool already = false;
};

// Under ASKS.md's lock, for an HQ whose kit has no note.sh.
Result<Filed> append_directly(const fs::path& hq, const std::string& row_text) {
  fs::path asks = hq / "ASKS.md";
  // Held until the function returns, so reading, looking for a duplicate, choosing an id and
  // writing are one step for others who take this lock.
  auto lock = TAMLIX_TRY(core::with_file_lock(asks));
  std::error_code ec;
  std::string text = fs::is_regular_file(asks, ec) ? TAMLIX_TRY(core::read_text_or_error(asks)) : std::string("# ASKS\n\n");
  // Looked up again although file_row has just done so: that look was without the lock, and a row
  // may have been added in between.
  if (auto id = lists::find_open_ask_by_text(text, row_text)) return Filed{*id, true};
  // Ids of finished asks count as taken too, so a new row doesn't get the id of an old one. If
  // ASKS-DONE.md can't be read, only the ids in ASKS.md are avoided.
  std::set<std::string> taken = lists::ask_ids_in(text);
  if (auto done = core::read_text_or_error(core::below(hq) / "ASKS-DONE.md")) taken.merge(lists::ask_ids_in(*done));
  std::string id = lists::mint_ask_id(taken, core::unix_now_secs());
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += ask_row(row_text, id);
  TAMLIX_TRY(core::write_file_atomic(asks, text));
  return Filed{id, false};
}

Result<Filed> file_row(const fs::path& hq, const std::string& row_text) {
  if (row_text.empty()) return fail("a decision needs some words");
  std::error_code ec;
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("the HQ folder {} isn't there", hq.string()));
  fs::path asks = hq / "ASKS.md";
  if (auto id = lists::find_open_ask_by_text(core::read_file_or_empty(asks).value_or(""), row_text)) return Filed{*id, true};
  const auto script = lists::kit_script_there(hq, "note.sh");
  if (!script) return append_directly(hq, row_text);
  TAMLIX_TRY(lists::run_hq_script_checked(*script, "note.sh", {"ask", row_text, "Dovrin", "hq"}));
  // The row is found again by its words to learn the id. A script that succeeds but leaves no such
  // row is reported as a failure.
  if (auto id = lists::find_open_ask_by_text(core::read_file_or_empty(asks).value_or(""), row_text)) return Filed{*id, false};
  return fail(fmt::format("note.sh ran but no open row with those words is in {}", asks.string()));
}

}  // namespace

std::string decision_row_text(std::string_view decision, const std::optional<std::string>& recommendation) {
  std::string text = recommendation ? fmt::format("{} Recommend: {}", decision, *recommendation) : std::string(decision);
  // Runs of white space as one space, and no marker that opens or closes a comment.
  std::string flat;
  // A space is written only when another character follows, which drops white space at both ends.
  // "Ship  it?" and a line break, with the recommendation "yes", become "Ship it? Recommend: yes".
  bool space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) {
      space = true;
      continue;
    }
    if (space && !flat.empty()) flat += ' ';
    space = false;
    flat.append(text, start, i - start);
  }
  // Markers are broken before clipping, so the length limit applies to the text as it will stand
  // in the row: "a --> b" is measured as "a -> b".
  flat = core::replace_all(core::replace_all(std::move(flat), "<!--", "<!-"), "-->", "->");
  return reflexes::clip_reply(flat, kRowTextChars);
}

// No value means the message isn't handled here and goes on to her. Once a decision has been found
// the function returns a sentence, even when filing failed.
std::optional<std::string> file_decision_reflex(const fs::path& data_folder, const fs::path& hq_root,
                                                std::string_view message) {
  const reflexes::DecisionRequest request = reflexes::decision_request(message);
  if (request == reflexes::DecisionRequest::NotARequest) return std::nullopt;
  const bool wants_rec = request == reflexes::DecisionRequest::FileWithRecommendation;
  auto reply = reflexes::last_dovrin_reply(data_folder);
  if (!reply) {
    core::debug_line("decision reflex: no reply of hers to file; to her");
    return std::nullopt;
  }
  auto decision = reflexes::extract_decision(*reply, wants_rec);
  if (!decision) {
    core::debug_linef("decision reflex: her last reply asks nothing (wants rec: {}); to her", wants_rec);
    return std::nullopt;
  }
  auto filed = file_row(hq_root, decision_row_text(decision->decision, decision->recommendation));
  if (!filed) return fmt::format("that didn't reach your Decisions card: {}.", filed.error());
  core::debug_linef("decision reflex: filed {} (already: {})", filed->id, filed->already);
  const std::string shown = reflexes::clip_reply(decision->decision, kShownDecisionChars);
  if (filed->already) return fmt::format("{}\"{}\"", reflexes::kAlreadyFiledPrefix, shown);
  // The row is already on disk, so a failed broadcast is only logged and the reply still says it
  // was filed.
  auto sent = core::broadcast_asks_changed("filed", {filed->id});
  if (!sent) core::debug_linef("could not emit {}: {}", "dovrin://asks-changed", sent.error());
  std::string out = fmt::format("{}\"{}\"", reflexes::kFiledPrefix, shown);
  if (decision->recommendation)
    out += fmt::format(", with my recommendation: {}", reflexes::clip_reply(*decision->recommendation, kShownRecChars));
  return out;
}

}  // namespace tamlix::turn
