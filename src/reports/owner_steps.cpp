/*
 * Decides which of a landed report's open items still fall to the owner and words them as one
 * sentence. apply_declines comes first: it searches the owner's messages since the report for
 * refusals, fills landed.declined, and replaces a summary that names a refused step. owner_steps
 * then leaves out the declined items and divides the rest between the sentence and steps.mine.
 * Judgement is by fixed word lists over lower-cased text, and two texts count as being about the
 * same step when they share at least two significant words. Nothing is kept between calls.
 */
#include "reports/owner_steps.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "reports/report_file.hpp"
#include "reports/report_paths.hpp"

namespace tamlix::reports {

namespace {

// The length limit for a quoted refusal and for each step put in the sentence; entries in
// steps.mine are not cut.
constexpr std::size_t kStepChars = 600;

// Found anywhere in the padded lower-case line, so "approv" covers approve, approval and
// approving. Blanks inside an entry are deliberate limits: "pick " passes over "picked", and "
// pay" passes over "repay".
constexpr auto kAskPhrases = std::to_array<std::string_view>({"your yes",      "your ok",        "your go-ahead",
                                                              "your approval", "your call",      "your decision",
                                                              "your word",     "approv",         "decide",
                                                              "decision",      "choose",         "pick ",
                                                              "password",      "passcode",       "keychain",
                                                              "touch id",      "sign in",        "sign-in",
                                                              "log in",        "relaunch",       "quit and reopen",
                                                              "reopen tamlix", "restart tamlix", "click",
                                                              "press ",        "tap ",           "your phone",
                                                              " pay",          "spend",          "$",
                                                              "publish",       "deploy",         "push",
                                                              "release"});

// Consulted only after the ask phrases have failed to match.
constexpr auto kRetryWords = std::to_array<std::string_view>({"upload", "re-run", "rerun", "retry", "re-render"});

// Compared with the whole first word, so "Run the tests" matches and "Running late" does not.
constexpr auto kAssistantVerbs = std::to_array<std::string_view>(
    {"run", "execute", "upload", "re-upload", "reupload", "retry", "re-run", "rerun", "install", "reinstall", "merge",
     "commit", "rebuild", "re-render", "rerender", "re-send", "resend", "dispatch"});

// An item is a relayed approval only if it begins with one of these and also contains one of
// kRelayWords.
constexpr auto kRelayOpeners =
    std::to_array<std::string_view>({"confirm", "approve", "ok to", "okay to", "make it official", "sign off"});
constexpr auto kRelayWords =
    std::to_array<std::string_view>({"relayed", "your words", "his words", "your own words", "direct word", "rests on",
                                     "your request", "queue request", "you asked", "as you asked"});

// These affect only the wording of a single step, not whose step it is.
constexpr auto kOwnerVerbs = std::to_array<std::string_view>(
    {"give",   "confirm", "approve", "pick", "choose", "decide", "relaunch", "quit",   "restart", "reopen",
     "click",  "press",   "tap",     "sign", "log",    "enter",  "type",     "answer", "read",    "check",
     "review", "open",    "add",     "post", "pay",    "set",    "turn",     "allow",  "accept",  "send"});

// Written with the straight apostrophe; declines converts curly ones before it searches.
constexpr auto kDeclinePhrases = std::to_array<std::string_view>(
    {"don't need",   "do not need",   "dont need",     "doesn't need", "does not need",  "don't think we need",
     "no need",      "not needed",    "not necessary", "unnecessary",  "no longer need", "won't need",
     "not anymore",  "don't want",    "do not want",   "dont want",    "don't send",     "do not send",
     "don't do",     "don't bother",  "skip it",       "skip that",    "skip the",       "never mind",
     "nevermind",    "cancel it",     "cancel that",   "cancel the",   "forget it",      "forget about",
     "drop it",      "drop that",     "drop the",      "scrap",        "already did",    "already done",
     "already sent", "already posted"});

// Looked up before a plural "s" is removed, which is why both "thing" and "things" are listed.
constexpr auto kFiller = std::to_array<std::string_view>({
    "that",   "this",  "these", "those",   "with",     "from",   "your",    "yours",     "have",     "just",
    "what",   "when",  "then",  "them",    "they",     "there",  "their",   "will",      "would",    "should",
    "could",  "into",  "about", "need",    "think",    "really", "make",    "made",      "want",     "send",
    "sent",   "only",  "also",  "still",   "been",     "being",  "does",    "done",      "know",     "because",
    "here",   "were",  "more",  "some",    "than",     "like",   "over",    "after",     "before",   "which",
    "while",  "once",  "thing", "things",  "already",  "dont",   "doesn",   "please",    "okay",     "dovrin",
    "keep",   "it's",  "same",  "tamlix",  "internal", "store",  "anymore", "something", "anything", "everything",
    "people", "going", "doing", "getting", "work",     "kind",   "even",    "first",     "good",     "today",
});

// Adding or removing a word must be matched by a change to its count here, or the build stops.
static_assert(kAskPhrases.size() == 34 && kRetryWords.size() == 5 && kAssistantVerbs.size() == 18 &&
              kRelayOpeners.size() == 6 && kRelayWords.size() == 10 && kOwnerVerbs.size() == 30 &&
              kDeclinePhrases.size() == 38 && kFiller.size() == 80);

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The added blanks let a search for a word with a blank on either side also match at the ends of
// the text.
std::string padded(std::string_view s) { return " " + std::string(s) + " "; }

std::size_t shared_words(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::size_t n = 0;
  for (const std::string& w : a) n += b.count(w);
  return n;
}

// A line that is nothing but one code span, a command for someone to run.
bool is_code_span(std::string_view t) {
  // The list mark and final full stop are ignored, so "- `make all`." qualifies. Exactly two
  // backticks are required, which rules out "`a` and `b`".
  const std::string_view s = core::drop_trailing(core::drop_leading(t, "*- "), ". ");
  return s.size() >= 3 && s.front() == '`' && s.back() == '`' && std::count(s.begin(), s.end(), '`') == 2;
}

// Lower-cased, every run of characters other than letters, digits and "-"
// one space, padded with a space at each end.
std::string word_spaced(std::string_view text) {
  const std::string lower = core::lower_text(text);
  std::string out = " ";
  bool gap = false;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(lower, i);
    if (c == U'-' || core::is_unicode_alnum(c)) {
      // A gap is written only once another kept character follows, so punctuation at the ends adds
      // no second blank: "Re-run: the  tests!" becomes " re-run the tests ".
      if (gap && out.back() != ' ') out += ' ';
      gap = false;
      out.append(lower, start, i - start);
    } else {
      gap = true;
    }
  }
  out += ' ';
  return out;
}

// Decodes one whole UTF-8 character, so a first letter of several bytes is not split.
std::string lower_first_char(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  (void)core::next_utf8_char(text, i);
  return core::lower_text(text.substr(0, i)) + std::string(text.substr(i));
}

}  // namespace

// Drops list and emphasis marks, cuts at the first white space, then trims everything but ASCII
// letters, digits and "-" from both ends: "- **Re-run** it" gives "re-run". A word with no such
// characters gives an empty string, which callers must handle.
std::string first_word(std::string_view line) {
  std::string_view s = core::drop_leading(core::trim_text(line), "*- ");
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t next = end;
    if (core::is_unicode_space(core::next_utf8_char(s, next))) break;
    end = next;
  }
  s = s.substr(0, end);
  auto kept = [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  while (!s.empty() && !kept(s.front())) s.remove_prefix(1);
  while (!s.empty() && !kept(s.back())) s.remove_suffix(1);
  return core::ascii_lower(s);
}

// The opener must stand at the very start, so callers pass trimmed text. "Approve the push, your
// words relayed" matches by "approve" and "your words".
bool is_relayed_approval(std::string_view line) {
  const std::string lower = core::lower_text(line);
  return std::any_of(kRelayOpeners.begin(), kRelayOpeners.end(),
                     [&](std::string_view o) { return std::string_view(lower).starts_with(o); }) &&
         contains_any(lower, kRelayWords);
}

// The order of the tests is the rule. A question mark, "whether" or an ask phrase outweighs
// everything below it, so "Upload the build after your OK" is an ask although it starts with
// "upload". "Rebuild the index" is not, because of its first word. A line that matches nothing
// counts as an ask, so a doubtful item reaches the owner.
bool is_owner_ask(std::string_view line) {
  const std::string_view t = core::trim_text(line);
  if (t.empty() || is_relayed_approval(t)) return false;
  if (t.find('?') != std::string_view::npos) return true;
  const std::string p = padded(core::lower_text(t));
  if (p.find(" whether ") != std::string::npos || contains_any(p, kAskPhrases)) return true;
  const bool code_span = is_code_span(t);
  if (contains_any(p, kRetryWords)) return false;
  if (code_span) return false;
  return !is_one_of(first_word(t), kAssistantVerbs);
}

// Collects runs of letters and digits with at least four characters that are not filler, less a
// plural "s": "The buttons on glass" gives "button" and "glass". The result is a set, so repeating
// a word does not raise the number of shared words.
std::set<std::string> significant_words(std::string_view text) {
  const std::string lower = core::lower_text(text);
  std::set<std::string> words;
  auto keep = [&](std::string_view run, std::size_t chars) {
    if (chars < 4 || is_one_of(run, kFiller)) return;
    std::string word(run);
    // The double "s" test keeps "glass" whole, and the size test keeps four-byte words such as
    // "news".
    if (word.size() > 4 && word.ends_with('s') && !word.ends_with("ss")) word.pop_back();
    words.insert(std::move(word));
  };
  std::size_t start = 0, chars = 0;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t at = i;
    if (core::is_unicode_alnum(core::next_utf8_char(lower, i))) {
      if (chars == 0) start = at;
      ++chars;
      continue;
    }
    if (chars > 0) keep(std::string_view(lower).substr(start, at - start), chars);
    chars = 0;
  }
  // A run that reaches the end of the text has no separator after it to store it in the loop.
  if (chars > 0) keep(std::string_view(lower).substr(start), chars);
  return words;
}

// A refusal alone is not enough; the clause must share two significant words with the step. For
// "Publish the release notes", "No, skip the release notes" shares "release" and "note" and
// declines it, while "no thanks" does not.
bool declines(const std::set<std::string>& step_words, std::string_view clause) {
  std::string c = core::lower_text(clause);
  c = core::replace_all(std::move(c), "\u2019", "'");
  c = core::replace_all(std::move(c), "\u2018", "'");
  c = padded(c);
  // The padding's leading blank has to go before the starts_with tests; its trailing blank lets a
  // bare "no" match "no ".
  const std::string_view lead = core::drop_leading(c, " \t\r\n\f\v");
  const bool says_no =
      lead.starts_with("no ") || lead.starts_with("no,") || lead.starts_with("no.") || contains_any(c, kDeclinePhrases);
  return says_no && shared_words(step_words, significant_words(clause)) >= 2;
}

// Besides two shared words, the step's first word must occur whole, so a step starting with
// "publish" is not named by a text that has only "published".
bool names_step(const std::vector<DeclinedStep>& declined, std::string_view text) {
  const std::set<std::string> words = significant_words(text);
  const std::string spaced = word_spaced(text);
  return std::any_of(declined.begin(), declined.end(), [&](const DeclinedStep& d) {
    const std::string first = first_word(d.step);
    return shared_words(significant_words(d.step), words) >= 2 && !first.empty() &&
           spaced.find(word_spaced(first)) != std::string::npos;
  });
}

// Messages must be ordered oldest first, since they are read from the back. For each owner ask,
// the newest message that declines it supplies the quote and time. The search ends without a
// refusal at a newer message that shares two words with the step and contains its first word but
// doesn't decline it, so an older "no" no longer counts.
std::vector<DeclinedStep> declined_steps(const std::vector<std::string>& items,
                                         const std::vector<OwnerMessage>& messages) {
  std::vector<DeclinedStep> out;
  for (const std::string& item : items) {
    if (!is_owner_ask(item)) continue;
    const std::set<std::string> item_words = significant_words(item);
    const std::string first = first_word(item);
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
      if (shared_words(item_words, significant_words(m->text)) < 2) continue;
      std::optional<std::string_view> best;
      std::size_t best_shared = 0, best_len = 0;
      const std::string_view text = m->text;
      // Splits the message at sentence marks and line breaks, so a refusal in one sentence is not
      // tied to a step named in another. Moving one past `end` finishes the loop after the last
      // clause.
      for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find_first_of(".!?\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view clause = core::trim_text(text.substr(start, end - start));
        start = end + 1;
        if (clause.empty() || !declines(item_words, clause)) continue;
        const std::size_t shared = shared_words(item_words, significant_words(clause));
        const std::size_t len = core::char_count(clause);
        // The most words in common; then the shorter clause; then the later one.
        if (!best || shared > best_shared || (shared == best_shared && len <= best_len)) {
          best = clause;
          best_shared = shared;
          best_len = len;
        }
      }
      if (best) {
        out.push_back({item, cut_chars(*best, kStepChars), m->at});
        break;
      }
      // His newest word on the step does not turn it down: it stands.
      if (!first.empty() && padded(core::lower_text(m->text)).find(padded(first)) != std::string::npos) break;
    }
  }
  return out;
}

// The time in the report's file name decides which messages count. If the name can't be split or
// its stamp gives no time, `landed` stays as it was.
void apply_declines(LandedReport& landed, std::string_view report_text, const std::vector<core::Turn>& transcript) {
  const auto parts = report_name_parts(core::path_file_name(std::filesystem::path(landed.path)));
  if (!parts) return;
  const auto stamp = name_stamp_time(parts->stamp);
  if (!stamp) return;
  // Only the owner's turns at or after the report's time are gathered, because earlier words can't
  // be an answer to it.
  std::vector<OwnerMessage> since;
  for (const core::Turn& turn : transcript)
    if (turn.role == "owner" && turn.ts >= *stamp) since.push_back({turn.ts, turn.text});
  // Replaces any earlier list, so running this again does not pile up duplicates.
  landed.declined = declined_steps(landed.needs_owner, since);
  if (!names_step(landed.declined, landed.summary)) return;
  const std::string_view reply = reply_section(report_text);
  // Tries the reply's paragraphs, separated by blank lines, in order. The first that is not empty,
  // has none of the labels below and names no declined step becomes the summary; if none fits, the
  // old summary stays.
  for (std::size_t start = 0; start <= reply.size();) {
    std::size_t end = reply.find("\n\n", start);
    if (end == std::string_view::npos) end = reply.size();
    const std::string paragraph = summary_paragraph(reply.substr(start, end - start));
    start = end + 2;
    if (paragraph.empty()) continue;
    const std::string_view p = paragraph;
    if (p.starts_with("Verified:") || p.starts_with("Test it yourself:") || p.starts_with("Notes:") ||
        p.starts_with("Files:") || names_step(landed.declined, p))
      continue;
    landed.summary = paragraph;
    return;
  }
}

OwnerSteps owner_steps(const LandedReport& landed) {
  OwnerSteps steps;
  std::vector<std::string> owner;
  for (const std::string& item : landed.needs_owner) {
    // Compares the full text, so needs_owner must not be edited between apply_declines and this
    // call, or a declined item would show up again.
    if (std::any_of(landed.declined.begin(), landed.declined.end(),
                    [&](const DeclinedStep& d) { return d.step == item; }))
      continue;
    const std::string_view t = core::trim_text(item);
    // A relayed approval goes into neither list.
    if (t.empty() || is_relayed_approval(t)) continue;
    (is_owner_ask(t) ? owner : steps.mine).emplace_back(t);
  }
  if (owner.size() == 1) {
    const std::string cut = cut_chars(owner.front(), kStepChars);
    // The list mark and final full stop are removed because the sentence supplies its own.
    // "Approve the budget." becomes "you need to approve the budget.", "Your OK on the draft"
    // becomes "you need to give your OK on the draft.", and "Budget sign-off" becomes "you need
    // to: budget sign-off."
    const std::string step = lower_first_char(core::drop_trailing(core::drop_leading(core::trim_text(cut), "*- "), ". "));
    const std::string first = first_word(step);
    if (is_one_of(first, kOwnerVerbs))
      steps.sentence = fmt::format("you need to {}.", step);
    else if (first == "your")
      steps.sentence = fmt::format("you need to give {}.", step);
    else
      steps.sentence = fmt::format("you need to: {}.", step);
  } else if (owner.size() > 1) {
    // Several steps keep their own wording and capitals, one to a line. With no owner step at all,
    // neither branch runs and the sentence is left unset.
    std::string lines;
    for (const std::string& item : owner) {
      if (!lines.empty()) lines += '\n';
      lines += "- " + cut_chars(item, kStepChars);
    }
    steps.sentence = fmt::format("you need to do {} things:\n{}", owner.size(), lines);
  }
  return steps;
}

}  // namespace tamlix::reports
