/*
 * Strips spoken noise from a message and answers the ones that only ask whether anyone is there.
 * filler_reply edits the words as typed and matches on a second list of normalised forms, so what
 * it returns keeps its original spelling. ping_reply leaves the decision to ping_kind, which peels
 * words off both ends and compares the rest with fixed tables. Nothing here keeps state between
 * calls, and ping_kind does not run filler_reply itself.
 */
#include "reflexes/ping_reflex.hpp"

#include <vector>

#include "core/text.hpp"
#include "reflexes/words.hpp"

namespace tamlix::reflexes {

namespace {

constexpr std::string_view kFillers[] = {"uh", "uhh", "uhm", "um", "umm", "erm", "hmm", "mm"};
// Compared with norm_word output joined by single blanks, so entries need that spelling: "thatd",
// not "that'd".
constexpr std::string_view kTrailingPhrases[] = {
    "that would be great", "that would be awesome", "that would be perfect", "that would be amazing",
    "thank you so much",   "thanks so much",        "thatd be great",        "thatd be awesome",
    "thatd be perfect",    "thatd be amazing",      "if you could",          "if you can",
    "if you would",        "thank you",             "thanks"};
// Looked up only for the first word, and it counts only when peeling leaves nothing. A greeting
// that neither kPingLeading nor kPingTrailing holds would never be peeled and so never answered.
constexpr std::string_view kGreetings[] = {"hi", "yo", "hey", "hello", "dovrin", "dovran"};
constexpr std::string_view kPingLeading[] = {"hey", "hi",     "hello", "yo",    "ok",    "okay",
                                                       "so",  "dovrin", "dovran", "quick", "just", "a",
                                                       "check", "checking", "um",  "uh"};
constexpr std::string_view kPingTrailing[] = {"dovrin", "dovran", "now", "still", "yet", "right", "please"};
constexpr std::string_view kPingPhrases[] = {
    "you there",        "are you there",    "u there",          "r u there",      "are you still there",
    "you still there",  "are you around",   "you around",       "are you up",     "you up",
    "are you awake",    "you awake",        "are you alive",    "you alive",      "are you back",
    "you back",         "are you back up",  "you back up",      "are you online", "you online",
    "are you with me",  "you with me",      "can you hear me",  "do you hear me", "do you copy",
    "you copy",         "ping",             "mic check",        "this is a test", "just a test"};
// Words that may follow an opening "test" or "testing". One word outside this table makes the
// message a real request: "testing 1 2 3" is a test, "test the login" is not.
constexpr std::string_view kTestWords[] = {
    "test",     "testing", "you",      "youre",   "are",   "is",      "it",       "this",     "that",
    "get",      "got",     "there",    "alive",   "awake", "working", "still",    "up",       "a",
    "the",      "my",      "message",  "messages", "from", "on",      "over",     "via",      "phone",
    "iphone",   "android", "cellular", "cell",    "data",  "lte",     "5g",       "wifi",     "network",
    "connection", "mac",   "watch",    "car",     "laptop", "work",   "computer", "again",    "1",
    "2",        "3",       "one",      "two",     "three", "123",     "mic",      "voice",    "me",
    "hear",     "can",     "do",       "does",    "reach", "reaching", "go",      "goes",     "through",
    "out",      "here"};

bool ends_with_stop(std::string_view word) {
  return !word.empty() && (word.back() == '.' || word.back() == '?' || word.back() == '!');
}

// Cuts the listed marks in any order and number by looping until a pass removes nothing: "queue,-"
// loses "-" in the first pass and "," in the second. The long dash takes several bytes in UTF-8,
// so marks are compared as whole strings, not as single chars.
void trim_back(std::string& word, std::string_view chars) {
  for (;;) {
    bool cut = false;
    for (std::string_view tail : {std::string_view(","), std::string_view(";"), std::string_view("-"),
                                  std::string_view("\u2014")}) {
      if (chars.find(tail) != std::string_view::npos && word.ends_with(tail)) {
        word.resize(word.size() - tail.size());
        cut = true;
      }
    }
    if (!cut) return;
  }
}

}  // namespace

std::string filler_reply(std::string_view message) {
  const std::vector<std::string> words = space_words(message);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!listed(kFillers, norm_word(words[i]))) {
      kept.push_back(words[i]);
      continue;
    }
    // "check the queue, um?" keeps its question mark on the word before.
    if (i + 1 == words.size() && ends_with_stop(words[i]) && !kept.empty()) {
      trim_back(kept.back(), ",;");
      kept.back() += words[i].back();
    }
  }
  // Without this return the code below would call back() on an empty list.
  if (kept.empty()) return std::string(core::trim_text(message));

  std::vector<std::string> forms;
  for (const auto& w : kept)
    if (auto n = norm_word(w); !n.empty()) forms.push_back(std::move(n));
  // At most one phrase is removed, because the loop breaks after the first match: "do it thanks if
  // you can" becomes "do it thanks".
  for (std::string_view phrase : kTrailingPhrases) {
    const std::size_t n = blank_words(phrase).size();
    // The first test demands at least one word before the phrase, so a bare "thank you" stays
    // whole and kept.back() still exists after the resize.
    if (n >= kept.size() || n > forms.size() || join_words(forms, forms.size() - n) != phrase) continue;
    // The closing mark sits on the phrase being cut, so it is saved first: "is it done, thanks?"
    // becomes "is it done?".
    const char noted = ends_with_stop(kept.back()) ? kept.back().back() : '\0';
    kept.resize(kept.size() - n);
    trim_back(kept.back(), ",;-\u2014");
    // A dash standing alone before the phrase goes with it.
    if (kept.back().empty() && kept.size() > 1) kept.pop_back();
    if (noted != '\0' && !ends_with_stop(kept.back())) kept.back() += noted;
    break;
  }
  return join_words(kept);
}

PingKind ping_kind(std::string_view message) {
  std::vector<std::string> forms;
  for (const auto& w : space_words(message))
    if (auto n = norm_word(w); !n.empty()) forms.push_back(std::move(n));
  // The limit counts forms that are not empty, so a word of pure punctuation does not use it up.
  if (forms.empty() || forms.size() > 10) return PingKind::NotPing;
  // The result when peeling uses up every word: "hey dovrin" is a presence check, while "ok" is no
  // ping.
  const PingKind bare = listed(kGreetings, forms.front()) ? PingKind::Presence : PingKind::NotPing;
  std::size_t from = 0, to = forms.size();
  while (from < to && listed(kPingLeading, forms[from])) ++from;
  if (from == to) return bare;
  while (to > from && listed(kPingTrailing, forms[to - 1])) --to;
  if (from == to) return bare;
  const std::string left = join_words(forms, from, to);
  if (listed(kPingPhrases, left))
    return left.find("test") != std::string::npos || left == "mic check" ? PingKind::Test : PingKind::Presence;
  // Reached when no fixed phrase matched. "just a test" also ends here, since "just" and "a" were
  // peeled from the front, and a lone "test" passes because no word follows it.
  if (forms[from] == "test" || forms[from] == "testing") {
    bool all = true;
    for (std::size_t i = from + 1; i < to && all; ++i) all = listed(kTestWords, forms[i]);
    if (all) return PingKind::Test;
  }
  return PingKind::NotPing;
}

std::optional<ReflexAnswer> ping_reply(std::string_view message, bool beside_turn) {
  const PingKind kind = ping_kind(message);
  if (kind == PingKind::NotPing) return std::nullopt;
  std::string text = kind == PingKind::Test ? "I'm here, and your message came through." : "I'm here.";
  if (beside_turn) text += " Still working on your last message; this one didn't wait for it.";
  return ReflexAnswer{std::move(text), {}};
}

}  // namespace tamlix::reflexes
