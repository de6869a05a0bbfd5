/*
 * Labels a message by comparing its words with the fixed lists below. The text becomes lower-case
 * words for whole-message tests and is also split into sentences, each tested after its lead words
 * are dropped. classify_intake tries empty, short reply, steering and question in that order, and
 * the first that fits wins. A request or a polite phrase rules out the short-reply and question
 * labels, so such a message usually ends with no label at all.
 */
#include "turn/intake.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::turn {
namespace {

constexpr std::array<std::string_view, 18> kLeadWords = {
    "ok", "okay", "please", "also", "and", "so", "now", "just", "then",
    "oh", "hey", "dovrin", "alright", "right", "great", "cool", "thanks", "but"};

constexpr std::array<std::string_view, 45> kActionVerbs = {
    "add",     "fix",      "build",    "make",   "change",    "remove",  "create", "update", "move",
    "rename",  "ship",     "install",  "write",  "delete",    "implement", "set",  "bring",  "turn",
    "put",     "show",     "hide",     "replace", "rework",   "redo",    "redesign", "port", "wire",
    "investigate", "find", "research", "look",   "check",     "test",    "clean",  "refactor", "drop",
    "allow",   "support",  "give",     "let",    "keep",      "stop",    "send",   "open",   "use"};

// These count as steering at any length, unlike kSteerShort.
constexpr std::array<std::string_view, 5> kSteerAlways = {"take control", "take over", "you drive", "drive the drawer",
                                                          "use the drawer"};

// Words such as "stop" and "wait" also open ordinary sentences, so these count only within
// kSteerShortMaxWords. "Stop the build from running twice every night" has 8 words and is a
// request, through the verb "stop".
constexpr std::array<std::string_view, 15> kSteerShort = {
    "go ahead", "do it", "try again", "keep going", "carry on", "continue", "stop", "cancel",
    "never mind", "nevermind", "hold on", "wait", "go on", "proceed", "you do it"};
constexpr std::size_t kSteerShortMaxWords = 6;

// Each phrase goes through intake_words like the message itself, so "doesnt work" also matches
// "doesn't work". Entries written with an apostrophe match the same way.
constexpr std::array<std::string_view, 36> kPolitePhrases = {
    "can we",       "could we",       "can you",        "could you",         "would you",    "will you",
    "please make",  "please add",     "please fix",     "i want",            "i'd like",     "id like",
    "i would like", "i need",         "we need",        "we should",         "lets",         "let us",
    "make it",      "make sure",      "is it possible", "is there a way",    "are we able",  "am i able",
    "is it even possible", "it should", "there should", "should be able",    "need to be able", "needs to",
    "missing",      "broken",         "doesnt work",    "isnt working",      "not working",  "still happening"};

constexpr std::array<std::string_view, 22> kShortReplyOpeners = {
    "yes", "yeah", "yep", "yup", "no", "nope", "nah", "ok", "okay", "sure", "thanks",
    "thank", "cool", "great", "nice", "perfect", "good", "fine", "got", "right", "alright", "hmm"};

constexpr std::array<std::string_view, 22> kQuestionWords = {
    "what", "whats", "where", "wheres", "why", "how", "hows", "when", "who", "whos", "which",
    "is",   "are",   "was",   "were",   "does", "do", "did", "has",  "have", "should", "whose"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Finds the phrase as a run of neighbouring whole words: "lets" is not found in "outlets". A
// phrase without words is turned away first, because std::search finds an empty needle in any
// text.
bool contains_phrase(const std::vector<std::string>& words, std::string_view phrase) {
  auto needle = intake_words(phrase);
  if (needle.empty() || needle.size() > words.size()) return false;
  return std::search(words.begin(), words.end(), needle.begin(), needle.end()) != words.end();
}

}  // namespace

std::vector<std::string> intake_words(std::string_view text) { return lists::lower_word_runs(text); }

bool starts_with_phrase(const std::vector<std::string>& words, std::string_view phrase) {
  auto needle = intake_words(phrase);
  // The size check must come before std::equal, which reads as many words as the phrase has and
  // would run past the end of a shorter message.
  if (needle.empty() || needle.size() > words.size()) return false;
  return std::equal(needle.begin(), needle.end(), words.begin());
}

bool is_steering(const std::vector<std::string>& words) {
  for (auto phrase : kSteerAlways)
    if (starts_with_phrase(words, phrase)) return true;
  // Callers here pass words without lead words, so "ok please stop" counts as one word.
  if (words.size() > kSteerShortMaxWords) return false;
  for (auto phrase : kSteerShort)
    if (starts_with_phrase(words, phrase)) return true;
  return false;
}

bool is_request(const std::vector<std::string>& words) {
  // Some verbs also open steering phrases: "keep going" starts with a listed verb but is steering,
  // so it is no request.
  return !words.empty() && listed(kActionVerbs, words.front()) && !is_steering(words);
}

std::vector<std::string> drop_lead_words(std::string_view sentence) {
  auto words = intake_words(sentence);
  // Only the unbroken run at the start goes: "ok so please fix it" becomes "fix it". A sentence
  // made of lead words alone becomes empty, which is_request and is_steering both answer with
  // false.
  auto first = std::find_if(words.begin(), words.end(), [](const std::string& w) { return !listed(kLeadWords, w); });
  words.erase(words.begin(), first);
  return words;
}

std::optional<std::string> classify_intake(std::string_view text) {
  auto words = intake_words(text);
  if (words.empty()) return std::string(kIntakeEmpty);
  auto sentences = lists::split_sentences(text);
  // Searched in the words of the whole message, so one polite phrase in any sentence counts for
  // all of them.
  bool polite = std::any_of(kPolitePhrases.begin(), kPolitePhrases.end(),
                            [&](std::string_view p) { return contains_phrase(words, p); });
  auto sentence_is_request = [](const std::string& s) { return is_request(drop_lead_words(s)); };
  bool request = std::any_of(sentences.begin(), sentences.end(), sentence_is_request);

  // Up to 3 words is a short reply whatever they are, and up to 8 when the first is a listed
  // opener. This stands before steering, so "go ahead" gets this label, while "go ahead and open
  // it", with 5 words and no opener, goes on to steering.
  if (words.size() <= 8 && !request && !polite && (listed(kShortReplyOpeners, words.front()) || words.size() <= 3))
    return std::string(kIntakeShortReply);

  // The last sentence decides, provided no earlier one is a request: "It looks fine to me. Go
  // ahead." is steering. The check for no sentences comes first because back() and end() - 1 need
  // at least one.
  if (!sentences.empty() && !polite && is_steering(drop_lead_words(sentences.back())) &&
      std::none_of(sentences.begin(), sentences.end() - 1, sentence_is_request))
    return std::string(kIntakeSteering);

  // Every sentence needs both a closing "?" and a question word, which may stand anywhere after
  // the lead words. The empty check matters because all_of is true for an empty list.
  bool all_questions = !sentences.empty() && std::all_of(sentences.begin(), sentences.end(), [](const std::string& s) {
    if (!s.ends_with('?')) return false;
    auto ws = drop_lead_words(s);
    return std::any_of(ws.begin(), ws.end(), [](const std::string& w) { return listed(kQuestionWords, w); });
  });
  if (all_questions && !request && !polite) return std::string(kIntakeQuestion);
  return std::nullopt;
}

}  // namespace tamlix::turn
