/*
 * Recognises a request to file her last question as a decision and builds the decision text from
 * her reply. The request is parsed word by word from the left, and a word that fits no slot
 * refuses it. The reply is cut into sentences; the recommendation is located first, because the
 * choice of question and of context sentences must steer around it. decision_reflex_applies runs
 * the same steps in order and reports only whether they would yield something to file.
 */
#include "reflexes/decision_reflex.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"
#include "lists/todo.hpp"
#include "lists/transcript.hpp"
#include "reflexes/words.hpp"

namespace tamlix::reflexes {
namespace {

// Counts transcript lines of any role, so a reply further back than this is not found.
constexpr std::size_t kFilingTurnsLooked = 40;
// A request to file is a short instruction, not a story that mentions decisions.
constexpr std::size_t kFilingMostRequestWords = 20;
constexpr std::size_t kFilingDecisionChars = 600;
constexpr std::size_t kFilingRecommendationChars = 400;
// A short question needs the reply's first sentence to say what it is about.
constexpr std::size_t kFilingShortQuestionChars = 80;

constexpr std::array<std::string_view, 36> kFilingLeadingWords = {
    "ok",   "okay", "alright", "allright", "cool", "great", "yes",  "yeah",  "yep",  "sure",   "hey",  "hi",
    "dovrin", "dovran", "please", "can", "could", "would", "will", "you", "just", "go", "ahead", "and",
    "lets", "let",  "us",      "i",        "want", "need",  "to",   "wanna", "then", "so",     "actually", "fine"};
// One of these must come straight after the leading words.
constexpr std::array<std::string_view, 14> kFilingVerbs = {"make",  "put", "add",  "file", "turn", "throw", "send",
                                                     "stick", "log", "save", "park", "move", "drop",  "pop"};
// Longer phrases come first: if "that" were tried before "that one", the "one" would be left over
// and refuse the request.
constexpr std::array<std::string_view, 5> kFilingObjectPhrases = {"that one", "this one", "that", "this", "it"};
// Skipped in any number and order between the object and the decision word, as in "up on my".
constexpr std::array<std::string_view, 13> kFilingPlaceWords = {"into", "in", "on", "onto", "to",  "as", "a",
                                                          "an",   "the", "my", "our", "up", "for"};
constexpr std::array<std::string_view, 7> kFilingCardWords = {"card", "list", "panel", "page", "tab", "item", "pile"};
// After the card words only these may follow, so "put that on my decisions and call Bob" is
// refused at "call".
constexpr std::array<std::string_view, 41> kFilingTailWords = {
    "and",    "with",   "put",   "add",  "include", "give",   "write", "attach", "note", "your", "a",
    "my",     "the",    "on",    "in",   "it",      "too",    "also",  "as",     "well", "please", "for",
    "me",     "later",  "now",   "thanks", "thank", "you",    "dovrin", "dovran", "recommendation",
    "recommendations", "rec", "recs", "recommend", "recommended", "suggestion", "pick", "advice", "take", "then"};
// Each of these must also be in kFilingTailWords, or the request is refused before the word can
// count.
constexpr std::array<std::string_view, 10> kFilingRecommendationWords = {
    "recommendation", "recommendations", "rec", "recs", "recommend", "recommended", "suggestion", "pick",
    "advice",         "take"};
constexpr std::array<std::string_view, 3> kFilingArticles = {"a", "an", "the"};
constexpr std::array<std::string_view, 3> kFilingJoiningWords = {"of", "from", "out"};

constexpr std::array<std::string_view, 4> kFilingListMarkers = {"- ", "* ", "\u2022 ", "> "};
// The leading space ties a cue to the start of a word. " recommend" has no closing space and so
// also matches "recommended", while " i'd do " has one and doesn't match "i'd document".
constexpr std::array<std::string_view, 12> kFilingRecommendationCues = {
    " recommend",  " my pick",    " my vote",      " i'd go with", " i would go with", " i'd pick",
    " i'd choose", " i'd suggest", " i suggest",   " my advice",   " i'd say go",      " i'd do "};
// The first match is cut off, so a longer opening must stand before its own beginning: with "my
// recommendation is " first, the "to " would stay in the text.
constexpr std::array<std::string_view, 20> kFilingRecommendationOpenings = {
    "my recommendation is to ", "my recommendation is that ", "my recommendation is ", "my recommendation: ",
    "my recommendation would be to ", "my recommendation would be ", "i'd recommend ", "i would recommend ",
    "i recommend ", "i'd suggest ", "i would suggest ", "i suggest ", "my pick is ", "my pick: ", "my vote is ",
    "my vote: ", "i'd go with ", "i would go with ", "recommend: ", "recommendation: "};
// Weaker signs than the cues, accepted only at the start of a sentence and only when no sentence
// has a cue.
constexpr std::array<std::string_view, 6> kFilingLeaningOpenings = {"i'd ", "i would ", "i lean ", "i'm leaning ",
                                                              "best bet", "my bet "};
constexpr std::array<std::string_view, 11> kFilingExcludedOpenings = {"i'd already", "i'd sent", "i'd been", "i'd done",
                                                                "i'd made",    "i'd added", "i'd had", "i'd never",
                                                                "i'd just",    "i'd love",  "i'd like"};
// Looked for only in sentences that end in '?'.
constexpr std::array<std::string_view, 22> kFilingQuestionCues = {
    " want me ", " want to ", " should we ", " should i ", " shall we ", " shall i ", " do you want ", " would you ",
    " which ",   " whether ", " ok to ",     " okay to ",  " go ahead",  " do we ",   " can i ",       " are you ",
    " keep ",    " or ",      " your call",  " prefer",    " approve",   " yes "};
// These mark a choice left to him even in a sentence that is not a question.
constexpr std::array<std::string_view, 13> kFilingOwnerCues = {
    " your call", " up to you", " needs you", " need you", " needs your", " your decision", " you decide",
    " whether ",  " your go-ahead", " your yes", " your ok", " your say", " decide "};
constexpr std::array<std::string_view, 6> kFilingPointingWords = {"it", "so", "this", "that", "these", "those"};
// After these a "." ends no sentence.
constexpr std::array<std::string_view, 12> kFilingAbbreviations = {"vs", "mr", "ms",  "dr",  "st",   "no",
                                                             "e.g", "i.e", "etc", "mrs", "incl", "approx"};

std::string decision_apostrophes_plain(std::string text) { return core::replace_all(std::move(text), "\u2019", "'"); }

// Lower case with U+2019 as "'": the form the reply cues are matched on.
std::string decision_cue_form(std::string_view text) { return decision_apostrophes_plain(core::lower_text(text)); }

template <std::size_t N>
bool decision_opens_with_any(std::string_view lowered, const std::array<std::string_view, N>& openings) {
  return std::any_of(openings.begin(), openings.end(), [&](std::string_view o) { return lowered.starts_with(o); });
}

std::vector<std::string> decision_space_split(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : core::split_runs(text, core::is_unicode_space)) out.emplace_back(w);
  return out;
}

// Whether a "." right after `piece` (the sentence so far) belongs to an
// abbreviation. A single letter counts only when written small ("a." in a
// lettered list); a capital one ends the sentence, as in "Plan A. Plan B?".
bool decision_abbreviation_before(std::string_view piece) {
  // `piece` stops before the dot under test, so the last word here has no final dot.
  const std::vector<std::string> words = decision_space_split(piece);
  if (words.empty()) return false;
  std::string_view word = words.back();
  while (!word.empty() && (word.front() == '(' || word.front() == '"')) word.remove_prefix(1);
  if (word.empty()) return false;
  // The list is written without the final dot. "e.g" arrives whole because its inner dot has no
  // space after it and is never tested.
  if (listed(kFilingAbbreviations, core::lower_text(word))) return true;
  std::size_t i = 0;
  const char32_t only = core::next_utf8_char(word, i);
  // Reaching the end after one character means a single letter. Differing from its upper case
  // means it is a small letter, so a digit, as in "Option 1.", still ends the sentence.
  return i == word.size() && core::is_unicode_alnum(only) &&
         core::lower_text(word) == word && core::upper_text(word) != word;
}

// Strips the line's heading, list and number marks, then cuts the rest into sentences and appends
// them to `out`.
void decision_cut_line(std::string_view raw, std::vector<std::string>& out) {
  std::string_view line = core::trim_text(raw);
  while (line.starts_with('#')) line.remove_prefix(1);
  line = core::trim_text(line);
  // Each marker is tried once in list order, so "- > text" loses both.
  for (std::string_view marker : kFilingListMarkers) {
    if (!line.starts_with(marker)) continue;
    line.remove_prefix(marker.size());
    line = core::trim_text(line);
  }
  // "12. Ship it" becomes "Ship it"; left alone, "12." would be a sentence of its own. The test
  // for dot > 0 is needed because all_of is true for an empty range.
  if (const std::size_t dot = line.find(". "); dot != std::string_view::npos && dot > 0 &&
                                               std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(dot),
                                                           [](char c) { return core::is_ascii_digit(c); })) {
    line.remove_prefix(dot + 2);
    line = core::trim_text(line);
  }
  // The marks must go before the cutting: in "Ship it?** Then rest." the '?' is followed by '*',
  // not a space, and would end nothing.
  const std::string text = core::replace_all(core::replace_all(std::string(line), "**", ""), "__", "");
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (c != U'.' && c != U'?' && c != U'!') continue;
    if (i < text.size()) {
      std::size_t next = i;
      if (!core::is_unicode_space(core::next_utf8_char(text, next))) continue;
    }
    if (c == U'.' && decision_abbreviation_before(std::string_view(text).substr(start, at - start))) continue;
    const std::string_view sentence = core::trim_text(std::string_view(text).substr(start, i - start));
    if (!sentence.empty()) out.emplace_back(sentence);
    start = i;
  }
  // Text with no closing mark still counts, so the end of a line always ends a sentence.
  const std::string_view rest = core::trim_text(std::string_view(text).substr(start));
  if (!rest.empty()) out.emplace_back(rest);
}

std::vector<std::string> decision_reply_sentences(std::string_view reply) {
  std::vector<std::string> sentences;
  for (std::string_view line : core::split_lines(reply)) decision_cut_line(line, sentences);
  return sentences;
}

// The sentence without the words that only announce a recommendation.
std::string decision_recommendation_from(std::string_view sentence) {
  // Used for matching only; the result is cut from the original so its capitals survive.
  const std::string lowered = decision_cue_form(sentence);
  std::string_view rest = sentence;
  for (std::string_view opening : kFilingRecommendationOpenings) {
    if (!lowered.starts_with(opening)) continue;
    // The openings are plain ASCII: each of their characters stands for one of the sentence's.
    std::size_t at = 0;
    for (std::size_t n = 0; n < opening.size() && at < sentence.size(); ++n) core::next_utf8_char(sentence, at);
    rest = sentence.substr(at);
    break;
  }
  return clip_reply(core::capitalize_first(core::trim_text(rest)), kFilingRecommendationChars);
}

// The last sentence with a clear cue wins; failing that, the first one that merely opens like a
// leaning and isn't a question.
std::optional<std::size_t> decision_recommendation_sentence(const std::vector<std::string>& sentences) {
  for (std::size_t i = sentences.size(); i-- > 0;)
    if (has_any_phrase(sentences[i], kFilingRecommendationCues)) return i;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string lowered = decision_cue_form(sentences[i]);
    if (decision_opens_with_any(lowered, kFilingLeaningOpenings) && !decision_opens_with_any(lowered, kFilingExcludedOpenings) &&
        !sentences[i].ends_with('?'))
      return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> decision_question_sentence(const std::vector<std::string>& sentences,
                                             std::optional<std::size_t> recommendation) {
  for (std::size_t i = sentences.size(); i-- > 0;)
    if (sentences[i].ends_with('?') && has_any_phrase(sentences[i], kFilingQuestionCues)) return i;
  for (std::size_t i = sentences.size(); i-- > 0;)
    if (i != recommendation && has_any_phrase(sentences[i], kFilingOwnerCues)) return i;
  // With no recommendation the comparison above excludes nothing; this last pass doesn't look at
  // it at all.
  for (std::size_t i = sentences.size(); i-- > 0;)
    if (sentences[i].ends_with('?')) return i;
  return std::nullopt;
}

}  // namespace

bool has_any_phrase(std::string_view text, std::span<const std::string_view> phrases) {
  // The added spaces let a cue match at either end, so "Want me to send it?" contains " want me ".
  // Phrases must be in lower case with a plain "'".
  const std::string padded = " " + decision_cue_form(text) + " ";
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return padded.find(p) != std::string::npos; });
}

std::string clip_reply(std::string_view text, std::size_t n) { return lists::clip_chars(text, n); }

bool is_decision_word(std::string_view word) { return word == "decision" || word == "decisions"; }

// Gives the number of words the object takes at the front of `words`, so the caller knows how far
// to move on.
std::optional<std::size_t> object_phrase_len(std::span<const std::string> words) {
  for (std::string_view phrase : kFilingObjectPhrases) {
    const std::vector<std::string> parts = blank_words(phrase);
    // std::equal reads as many words as the phrase has, so a shorter span must be skipped first.
    if (parts.size() > words.size()) continue;
    if (std::equal(parts.begin(), parts.end(), words.begin())) return parts.size();
  }
  return std::nullopt;
}

// "ok put that on my decisions card with your rec" is used up slot by slot: leading word, verb,
// object, place words, decision word, card word, tail. The "rec" in the tail makes it
// FileWithRecommendation.
DecisionRequest decision_request(std::string_view message) {
  const std::vector<std::string> words = blank_words(core::words_of(message));
  const std::size_t n = words.size();
  if (n < 1 || n > kFilingMostRequestWords) return DecisionRequest::NotARequest;
  const std::span<const std::string> all(words);
  std::size_t i = 0;
  while (i < n && listed(kFilingLeadingWords, words[i])) ++i;
  if (i == n || !listed(kFilingVerbs, words[i])) return DecisionRequest::NotARequest;
  // Only "make" may put the decision before the object, as in "make a decision out of that"; "make
  // that a decision" takes the first shape.
  const bool make = words[i] == "make";
  ++i;
  auto skip = [&](const auto& list) {
    while (i < n && listed(list, words[i])) ++i;
  };
  if (const auto object = object_phrase_len(all.subspan(i))) {
    // "put that on my decisions"
    i += *object;
    if (i == n) return DecisionRequest::NotARequest;
    skip(kFilingPlaceWords);
    if (i == n || !is_decision_word(words[i])) return DecisionRequest::NotARequest;
    ++i;
    skip(kFilingCardWords);
  } else if (make && i < n) {
    // "make a decision of that"
    skip(kFilingArticles);
    if (i == n || !is_decision_word(words[i])) return DecisionRequest::NotARequest;
    ++i;
    skip(kFilingJoiningWords);
    const auto named = object_phrase_len(all.subspan(i));
    if (!named) return DecisionRequest::NotARequest;
    i += *named;
    skip(kFilingCardWords);
  } else {
    return DecisionRequest::NotARequest;
  }
  bool recommendation = false;
  for (; i < n; ++i) {
    if (!listed(kFilingTailWords, words[i])) return DecisionRequest::NotARequest;
    recommendation = recommendation || listed(kFilingRecommendationWords, words[i]);
  }
  return recommendation ? DecisionRequest::FileWithRecommendation : DecisionRequest::File;
}

std::optional<std::string> last_dovrin_reply(const std::filesystem::path& data_folder) {
  // The reader is given the limit here, so the loop below can walk all it returns, newest first.
  const auto turns = lists::read_transcript_lines(data_folder / "transcript.jsonl", kFilingTurnsLooked);
  if (!turns) return std::nullopt;
  for (auto it = turns->rbegin(); it != turns->rend(); ++it) {
    if (it->role != "dovrin" || core::trim_text(it->text).empty()) continue;
    if (it->text.starts_with(kFiledPrefix) || it->text.starts_with(kAlreadyFiledPrefix)) continue;
    return it->text;
  }
  return std::nullopt;
}

std::optional<ExtractedDecision> extract_decision(std::string_view reply, bool wants_recommendation) {
  const std::vector<std::string> sentences = decision_reply_sentences(reply);
  // Looked for even when he didn't ask, because the question and context choices below must know
  // which sentence it is.
  const std::optional<std::size_t> rec = decision_recommendation_sentence(sentences);
  // A recommendation he asked for but she never gave declines the whole filing, not just that
  // part.
  if (wants_recommendation && !rec) return std::nullopt;
  const std::optional<std::size_t> question = decision_question_sentence(sentences, rec);
  if (!question) return std::nullopt;

  std::vector<std::size_t> context;
  const std::string& asked = sentences[*question];
  if (*question > 0) {
    const std::vector<std::string> words = decision_space_split(asked);
    const bool points_back = !words.empty() && listed(kFilingPointingWords, core::lower_text(words.front()));
    if (points_back) {
      // True when there is no recommendation or it isn't the first sentence; her advice must not
      // end up inside the question.
      if (rec != 0u) context.push_back(0);
      const std::size_t before = *question - 1;
      // Sentence 0 was already considered, so it isn't added twice. "It" as sentence 3 brings in
      // sentences 0 and 2, unless one of them is the recommendation.
      if (before != 0 && before != rec) context.push_back(before);
    } else if (core::char_count(asked) < kFilingShortQuestionChars && rec != 0u) {
      context.push_back(0);
    }
  }
  std::string decision;
  for (std::size_t i : context) decision += sentences[i] + " ";
  decision += asked;

  ExtractedDecision out{clip_reply(decision, kFilingDecisionChars), std::nullopt};
  // Filled whenever she gave one, whether or not he asked; the caller has to decide if it is used.
  if (rec) {
    std::string text = decision_recommendation_from(sentences[*rec]);
    if (!text.empty()) out.recommendation = std::move(text);
  }
  return out;
}

bool decision_reflex_applies(const std::filesystem::path& data_folder, std::string_view message) {
  const DecisionRequest request = decision_request(message);
  // The wording is checked first, so the transcript is read only for messages that are requests.
  if (request == DecisionRequest::NotARequest) return false;
  const auto reply = last_dovrin_reply(data_folder);
  return reply && extract_decision(*reply, request == DecisionRequest::FileWithRecommendation);
}

}  // namespace tamlix::reflexes
