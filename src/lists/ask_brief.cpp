/*
 * Builds the text sent for a follow-up question about one Decision: facts read from disk, then the
 * owner's message. ask_followup_brief looks the id up among the rows of ASKS.md and turns to the
 * harvest when that file can't be read or does not parse as a curated list. The ask's text is then
 * cut into question, reason and recommendation, and a source line points at its report or filed
 * brief. No state is kept here between calls, and nothing is written.
 */
#include "lists/ask_brief.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lists/hq_root.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view WHY_LABEL = "Why it matters:";
constexpr std::string_view RECOMMEND_LABEL = "Recommend:";

// Shrinks the view until a pass takes nothing more off. Quotes and brackets go from both ends, but
// .,;: from the end alone: "(Log/Briefs/a.md)." loses "(" in front, then "." and ")" behind, which
// leaves Log/Briefs/a.md.
std::string_view strip_word(std::string_view w) {
  constexpr std::string_view both = "\"'()<>[]`";
  constexpr std::string_view tail = ".,;:`";
  for (;;) {
    std::size_t before = w.size();
    while (!w.empty() && both.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
    while (!w.empty() && (both.find(w.back()) != std::string_view::npos || tail.find(w.back()) != std::string_view::npos))
      w.remove_suffix(1);
    if (w.size() == before) return w;
  }
}

std::string not_found_block(std::string_view id) {
  return fmt::format(
      "<decision id=\"{0}\">\n"
      "He is asking about decision {0} from his Decisions card, but the app could not find that id in ASKS.md this turn (it may have "
      "been cleared). Say so plainly; do not guess what it said, and do not try to settle it.\n"
      "</decision>\n",
      id);
}

// The `brief` value of the first row carrying the id that has one; fenced
// rows count, as the file's writers may have put it there.
std::optional<std::string> brief_value(std::string_view text, std::string_view id) {
  for (const std::string& raw : raw_lines(text)) {
    auto box = split_checkbox_prefix(line_text(raw));
    if (!box) continue;
    TrailerSplit split = split_trailer_comment(box->rest);
    // A row without an id yields an empty optional, which equals no id, so it is passed over.
    if (trailer_value(split.body, "id") != std::optional<std::string>(std::string(id))) continue;
    if (auto brief = trailer_value(split.body, "brief")) return brief;
  }
  return std::nullopt;
}

std::string source_line(const fs::path& hq, const Ask& ask, const std::optional<std::string>& brief) {
  if (ask.report) {
    // With an error code, a path that can't be checked counts as not on disk instead of throwing.
    std::error_code ec;
    if (fs::exists(*ask.report, ec))
      return fmt::format("Source: the team's report, {}. Read it before you answer what this means or what happens if he picks an option.",
                         *ask.report);
    return fmt::format("Source: the row names the report {}, but that file is not on disk; say so if he asks where this came from.",
                       *ask.report);
  }
  // The trailer's own brief is tried first; when it is missing or names no existing file, a path
  // written in the ask's words may still serve.
  auto filed = brief ? find_filed_brief(hq, *brief) : std::nullopt;
  if (!filed) filed = find_filed_brief(hq, ask.text);
  if (filed)
    return fmt::format("Source: no report; the filed brief is {}. Read it before you answer what this means or what happens if he picks an option.",
                       filed->string());
  return "Source: no report or brief is linked to this ask; if he asks where it came from, say only the team and the id.";
}

}  // namespace

// "Ship it? Why it matters: cost. Recommend: yes" has marks at 9 and 31. The question is bytes 0
// to 9, the reason 24 to 31 and the recommendation 41 to the end, each trimmed: "Ship it?",
// "cost." and "yes".
WhyRecommend split_why_recommend(std::string_view words) {
  struct Mark {
    std::size_t at;
    std::string_view label;
  };
  std::vector<Mark> marks;
  for (std::string_view label : {WHY_LABEL, RECOMMEND_LABEL})
    for (std::size_t at = words.find(label); at != std::string_view::npos; at = words.find(label, at + label.size()))
      marks.push_back({at, label});
  // The marks were gathered label by label, not in text order. Each piece ends where the next mark
  // starts, so unsorted marks could put an end before its start and make the length wrap round.
  std::ranges::sort(marks, {}, &Mark::at);
  WhyRecommend out;
  out.question = std::string(core::trim_text(words.substr(0, marks.empty() ? words.size() : marks.front().at)));
  for (std::size_t i = 0; i < marks.size(); ++i) {
    std::size_t from = marks[i].at + marks[i].label.size();
    std::size_t to = i + 1 < marks.size() ? marks[i + 1].at : words.size();
    std::string piece(core::trim_text(words.substr(from, to - from)));
    if (piece.empty()) continue;
    (marks[i].label == WHY_LABEL ? out.reason : out.recommendation) = std::move(piece);
  }
  return out;
}

std::optional<fs::path> find_filed_brief(const fs::path& hq, std::string_view text) {
  const std::string prefix = hq.string() + "/";
  // A copy with other white space turned into spaces, so one search for ' ' finds every word
  // break. The words below are views into it.
  std::string flat(text);
  for (char& c : flat)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') c = ' ';
  std::string_view rest = flat;
  while (!rest.empty()) {
    std::size_t space = rest.find(' ');
    std::string_view word = strip_word(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    if (!word.ends_with(".md")) continue;
    // A full path inside this HQ is cut down to its relative form, so both spellings meet the same
    // folder test.
    if (word.starts_with(prefix)) word.remove_prefix(prefix.size());
    // "Log/Briefs/" is 11 bytes long, so nothing shorter can pass. Two dots anywhere refuse the
    // word, even inside a file name such as a..b.md.
    if (word.size() <= 10 || !word.starts_with("Log/Briefs/") || word.find("..") != std::string_view::npos) continue;
    std::error_code ec;
    fs::path full = hq / std::string(word);
    // The first word that names a regular file wins; a folder with such a name does not count.
    if (fs::is_regular_file(full, ec)) return full;
  }
  return std::nullopt;
}

std::string ask_followup_brief(const fs::path& hq, const std::optional<std::string>& ask_id, std::string_view message,
                               const AsksSources& sources) {
  if (!ask_id) return std::string(message);
  auto id = clean_id(*ask_id);
  std::optional<Ask> found;
  std::optional<std::string> brief;
  // An id that clean_id refuses skips every lookup and ends in the not-found block.
  if (id) {
    bool curated = false;
    if (auto text = read_hq_list(hq, "ASKS.md")) {
      // Only whether the file parses matters here. In a curated ASKS.md a missing id is final, and
      // the harvest is not asked.
      curated = parse_asks_file(*text, hq, 0).has_value();
      for (AskRow& row : parse_ask_rows(*text, hq))
        if (row.ask.id == *id) {
          // The first row with the id is taken. Moving out of it is fine, as the rows are a
          // temporary that ends with this loop.
          found = std::move(row.ask);
          break;
        }
      brief = brief_value(*text, *id);
    }
    if (!found && !curated) {
      if (auto harvested = sources.harvest(hq, MAX_ASKS)) {
        auto it = std::ranges::find(*harvested, *id, &Ask::id);
        if (it != harvested->end()) found = *it;
      }
    }
  }
  // This block shows the id as the caller gave it, since the cleaned one may not exist. Past this
  // line an ask was found, so id holds a value.
  if (!found) return not_found_block(*ask_id) + "\n" + std::string(message);

  WhyRecommend split = split_why_recommend(found->text);
  std::string block = fmt::format("<decision id=\"{}\">\n", *id);
  block += "This message is a follow-up about one decision on his Decisions card. Its real material, read from ASKS.md by the app this turn:\n";
  block += fmt::format("Ask id: {}\n", *id);
  block += fmt::format("Team: {}\n", found->team.value_or("not recorded"));
  block += fmt::format("State: {}\n", found->state);
  block += fmt::format("The ask, verbatim: {}\n", found->text);
  block += fmt::format("Question: {}\n", split.question);
  block += fmt::format("Why it matters: {}\n", split.reason.value_or("not stated"));
  block += fmt::format("Recommend: {}\n", split.recommendation.value_or("not stated"));
  block += source_line(hq, *found, brief) + "\n";
  block +=
      "Asking is not answering: questions about this decision change nothing. Only if he plainly decides it in this conversation, add "
      "\"answer\":\"<his decision, in his own words>\" to the <dovrin-actions>...</dovrin-actions> line described in your instructions "
      "and say in your reply, in one short clause, that you answered it for him. The app applies it to this decision only, once. Never "
      "run asks.sh for it yourself, and never settle any other ask from here.\n";
  block += "</decision>\n";
  return block + "\n" + std::string(message);
}

}  // namespace tamlix::lists
