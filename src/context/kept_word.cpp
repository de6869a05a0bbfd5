/*
 * Tells whether a reply closes on a promise of work, and supplies the note for one that nothing
 * backs. The last non-empty paragraph is lower-cased and cut into clauses; each clause examined is
 * read as a promise, a conditional or nothing. promise_note asks the caller's `alive` only after a
 * promise was found.
 */
#include "context/kept_word.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"

namespace tamlix::context {
namespace {

// The trailing space makes these match whole words, so "iffy" does not count as "if".
constexpr std::array<std::string_view, 7> kConditionals = {"if ",    "when ",       "whenever ", "once ",
                                                           "after ", "as soon as ", "until "};
// Written in lower case with straight apostrophes, because the reply is brought into that form
// before the search.
constexpr std::array<std::string_view, 16> kPromises = {
    "i'll now ",     "i will now ",    "now i'll ",      "now i will ",   "next i'll ", "next, i'll ",
    "then i'll ",    "i'll ",          "i will ",        "i'm going to ", "i am going to ",
    "i'm about to ", "i am about to ", "let me ",        "i'm gonna ",    "gonna "};
constexpr std::array<std::string_view, 51> kWorkVerbs = {
    "do",      "run",      "rerun",   "retry",    "try",    "install",  "start",    "kick",   "fire",
    "dispatch", "finish",  "fix",     "land",     "merge",  "build",    "deploy",   "push",   "check",
    "send",    "file",     "get",     "set",      "make",   "open",     "handle",   "take",   "report",
    "follow",  "update",   "write",   "create",   "launch", "test",     "verify",   "apply",  "resume",
    "continue", "proceed", "go",      "complete", "redo",   "restart",  "relaunch", "wire",   "integrate",
    "copy",    "move",     "add",     "look",     "work",   "circle"};

constexpr std::string_view kNote =
    "(nothing is running for that: this turn ended before it was done. Say \"do it\" and she'll do it now, or tell "
    "you plainly what failed.)";

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class Clause { promise, conditional, nothing };

// Skips leading space and at most one filler, then compares the whole next word: "just run it"
// gives "run" and counts, while "running" does not.
bool promises_work(std::string_view after) {
  while (!after.empty() && std::isspace(static_cast<unsigned char>(after.front()))) after.remove_prefix(1);
  for (std::string_view filler : {"just ", "now ", "go ahead and "}) {
    if (after.starts_with(filler)) {
      after.remove_prefix(filler.size());
      break;
    }
  }
  std::size_t n = 0;
  while (n < after.size() && ascii_letter(after[n])) ++n;
  return std::find(kWorkVerbs.begin(), kWorkVerbs.end(), after.substr(0, n)) != kWorkVerbs.end();
}

// Conditions are tested before promises, so "if it fails, i'll retry" and "i'll merge once the
// build passes" both come out conditional.
Clause read_clause(std::string_view clause) {
  // The body starts at the first letter or digit, in any script.
  std::size_t i = 0;
  while (i < clause.size()) {
    std::size_t at = i;
    if (core::is_unicode_alnum(core::next_utf8_char(clause, i))) {
      i = at;
      break;
    }
  }
  std::string_view body = clause.substr(std::min(i, clause.size()));
  for (std::string_view opener : kConditionals) {
    if (body.starts_with(opener)) return Clause::conditional;
  }
  for (std::string_view opener : kConditionals) {
    for (std::string_view next : {"the ", "it "}) {
      if (body.find(std::string(" ").append(opener).append(next)) != std::string_view::npos) return Clause::conditional;
    }
  }
  // The added space gives a phrase at the very start a neighbour for the word-boundary test below,
  // which keeps "outlet me " from matching "let me ".
  const std::string padded = std::string(" ").append(body);
  for (std::string_view phrase : kPromises) {
    for (auto at = padded.find(phrase); at != std::string::npos; at = padded.find(phrase, at + 1)) {
      if (at > 0 && core::is_ascii_alnum(padded[at - 1])) continue;
      if (promises_work(std::string_view(padded).substr(at + phrase.size()))) return Clause::promise;
    }
  }
  return Clause::nothing;
}

}  // namespace

bool ends_on_promise(std::string_view reply) {
  const std::string text = plain_apostrophes(reply);
  std::string_view last;
  std::string_view rest = text;
  while (true) {
    auto cut = rest.find("\n\n");
    if (auto piece = core::trim_text(rest.substr(0, cut)); !piece.empty()) last = piece;
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 2);
  }
  // A question leaves the decision to the reader. A paragraph in parentheses is passed over too,
  // which covers a reply that already ends on kNote.
  if (last.empty() || last.ends_with('?') || last.starts_with('(')) return false;

  const std::string lower = core::lower_text(last);
  std::vector<std::string_view> clauses;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    // The end of the text also closes a clause, so the list holds at least one entry and back() is
    // valid.
    if (i == lower.size() || lower[i] == '.' || lower[i] == '!' || lower[i] == '\n' || lower[i] == ';') {
      clauses.push_back(std::string_view(lower).substr(start, i - start));
      start = i + 1;
    }
  }
  // The last clause settles a promise; otherwise the one before it decides.
  if (read_clause(clauses.back()) == Clause::promise) return true;
  // A closing full stop leaves an empty last clause: "i'll fix it." splits into "i'll fix it" and
  // "", and the first of them decides here.
  return clauses.size() > 1 && read_clause(clauses[clauses.size() - 2]) == Clause::promise;
}

std::optional<std::string> promise_note(std::string_view reply, const QueueOrRunAlive& alive) {
  if (!ends_on_promise(reply)) return std::nullopt;
  // An unset `alive` counts as nothing running, so the note is given.
  if (alive && alive()) return std::nullopt;
  return std::string(kNote);
}

}  // namespace tamlix::context
