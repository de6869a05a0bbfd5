/*
 * Sorts a line for the owner into question, try, chore or unclear, and judges whether two texts
 * speak of the same item. Sorting tests word tables in a fixed order and the first hit wins, so
 * the order of the tests is part of the result. The comparison looks first for equal wording once
 * case and punctuation are gone, then for enough shared word stems. No state is kept between
 * calls.
 */
#include "lists/owner_lines.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/text.hpp"

namespace tamlix::lists {
namespace {

// The stated sizes of these tables must match their word counts. A spare place would hold an empty
// word, and a line whose first word is all punctuation would match it.
constexpr std::array<std::string_view, 31> QUESTION_WORDS = {
    "should", "which",  "whether", "do",     "does",  "did",  "is",   "are",  "can", "could", "would",
    "will",   "want",   "approve", "accept", "confirm", "decide", "choose", "pick", "say", "ok", "okay",
    "keep",   "allow",  "prefer",  "who",    "what",  "when", "where", "why",  "how"};
constexpr std::array<std::string_view, 8> TRY_WORDS = {"try", "retry", "test", "retest", "verify", "qa", "see", "smoke"};
constexpr std::array<std::string_view, 31> TRY_PHRASES = {
    "try:",          "test:",           "to test",         "to try",           "and test",          "and try",
    "then test",     "then try",        "test it",         "try it",           "retest",            "checked by hand",
    "tested by hand", "tried by hand",  "check by hand",   "test by hand",     "try by hand",       "check that it",
    "check that the", "confirm it works", "confirm that it works", "make sure it works", "see that it", "you should see",
    "should now",    "to see it work",  "to see the fix",  "verify that",      "verify it",         "smoke test",
    "smoke-test"};
// "try", "test" and "verify" also stand in TRY_WORDS, which is tested earlier, so a line starting
// with one of them is not a chore.
constexpr std::array<std::string_view, 76> CHORE_VERBS = {
    "run",      "rerun",   "relaunch", "launch", "restart", "rebuild", "reinstall", "install", "uninstall", "reboot",
    "quit",     "open",    "close",    "clean",  "clear",   "delete",  "remove",    "trash",   "move",      "rename",
    "copy",     "back",    "sign",     "buy",    "renew",   "pay",     "send",      "reply",   "email",     "call",
    "book",     "upload",  "download", "update", "upgrade", "add",     "set",       "turn",    "enable",    "disable",
    "grant",    "revoke",  "rotate",   "check",  "verify",  "test",    "try",       "look",    "read",      "review",
    "watch",    "take",    "hand",     "paste",  "give",    "share",   "export",    "import",  "merge",     "commit",
    "file",     "register", "create",  "make",   "fix",     "restore", "archive",   "plug",    "connect",   "log",
    "drag",     "click",   "press",    "type",   "enter",   "screenshot"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Runs of letters and digits of any alphabet.
std::vector<std::string> letter_runs(std::string_view text) {
  std::vector<std::string> runs;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    // The decoder moves the index past one character, so the bytes from start to the index are
    // that character as written.
    std::size_t start = i;
    if (core::is_unicode_alnum(core::next_utf8_char(text, i))) {
      current.append(text.substr(start, i - start));
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

}  // namespace

OwnerLineKind owner_line_kind(std::string_view line) {
  std::string s(core::trim_text(line));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The added spaces let a word at either end of the line match like one in the middle.
  std::string padded = " " + s + " ";
  if (s.find('?') != std::string::npos || padded.find(" whether ") != std::string::npos) return OwnerLineKind::question;
  std::string_view first = s;
  first = first.substr(0, first.find_first_of(" \t\r\n\f\v"));
  while (!first.empty() && !core::is_ascii_alnum(first.front())) first.remove_prefix(1);
  while (!first.empty() && !core::is_ascii_alnum(first.back())) first.remove_suffix(1);
  // Tested before the phrases: "Confirm it works" is a question by its first word, while "Please
  // confirm it works" goes on to match a try phrase.
  if (listed(QUESTION_WORDS, first)) return OwnerLineKind::question;
  if (listed(TRY_WORDS, first)) return OwnerLineKind::try_it;
  // Phrases come before the chore verbs, so "Open the app and test it" is something to try
  // although it starts with "open". A phrase must begin after a space, but its end may fall inside
  // a longer word.
  for (std::string_view phrase : TRY_PHRASES) {
    // The phrase after a space, found without building a new string.
    for (auto at = padded.find(phrase); at != std::string::npos; at = padded.find(phrase, at + 1))
      if (at > 0 && padded[at - 1] == ' ') return OwnerLineKind::try_it;
    if (s.starts_with(phrase)) return OwnerLineKind::try_it;
  }
  if (listed(CHORE_VERBS, first)) return OwnerLineKind::chore;
  return OwnerLineKind::unclear;
}

std::string normal_words(std::string_view text) {
  std::string out;
  // Runs are joined by single spaces: "Fix: the Log-in!" becomes "fix the log in".
  for (const std::string& run : letter_runs(core::lower_text(text))) out += (out.empty() ? "" : " ") + run;
  return out;
}

std::set<std::string> word_stems(std::string_view text) {
  std::string lower = core::lower_text(text);
  // Without its apostrophe "owner's" stays one run, "owners", and ends as the stem "owner".
  std::erase(lower, '\'');
  std::set<std::string> stems;
  for (std::string run : letter_runs(lower)) {
    std::size_t chars = core::char_count(run);
    if (chars < 5) continue;
    // At most one ending is cut, and at least four characters must remain: "launches", "launched"
    // and "launching" all give "launch", while "string" stays whole. "es" stands before "s", or
    // "launches" would give "launche".
    for (std::string_view ending : {"ing", "ed", "es", "s"}) {
      // The endings are ASCII, so they are as many characters as bytes.
      if (run.ends_with(ending) && chars - ending.size() >= 4) {
        run = run.substr(0, run.size() - ending.size());
        break;
      }
    }
    stems.insert(std::move(run));
  }
  return stems;
}

bool same_item_words(std::string_view a, std::string_view b) {
  std::string na = normal_words(a);
  // Two texts without letters or digits both normalise to nothing; the test for empty keeps them
  // from counting as equal.
  if (!na.empty() && na == normal_words(b)) return true;
  std::set<std::string> sa = word_stems(a), sb = word_stems(b);
  const std::set<std::string>& smaller = sa.size() <= sb.size() ? sa : sb;
  const std::set<std::string>& larger = sa.size() <= sb.size() ? sb : sa;
  // Fewer than three stems are too little to judge by, so such short texts match by equal wording
  // or not at all.
  if (smaller.size() < 3) return false;
  std::size_t shared = std::count_if(smaller.begin(), smaller.end(), [&](const std::string& s) { return larger.contains(s); });
  // Three quarters of the smaller set, in whole numbers: 3 of 4 passes with 12 >= 12, while 2 of 3
  // fails with 8 >= 9.
  return 4 * shared >= 3 * smaller.size();
}

}  // namespace tamlix::lists
