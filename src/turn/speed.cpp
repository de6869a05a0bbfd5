/*
 * Guesses from the message's wording whether a turn is talk or work, and gives the reason in
 * words. Delegation cues are looked for anywhere in the text, then polite openers are stripped,
 * and the first word left is checked against question words and work verbs. The order matters,
 * because the first rule that applies decides. No state is kept.
 */
#include "turn/speed.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "reflexes/words.hpp"

namespace tamlix::turn {

using reflexes::listed;

namespace {

// The spaces at both ends make a cue match whole words only.
constexpr std::array<std::string_view, 7> kDelegationCues = {
    " dispatch ", " send it to ", " hand it to ", " get dev to ", " get the dev team ", " open a brief ", " put a brief "};
constexpr std::array<std::string_view, 11> kOpeners = {" please ",     " can you please ", " can you ",
                                                       " could you please ", " could you ", " would you ",
                                                       " id like you to ", " i want you to ", " i need you to ",
                                                       " lets ",       " go ahead and "};
// "can" is reached only when no opener took it: "can we ship" is a question, while "can you ship"
// is stripped down to "ship".
constexpr std::array<std::string_view, 23> kQuestionWords = {"am",   "are",  "can",   "did",   "do",   "does",
                                                             "has",  "have", "how",   "is",    "should", "was",
                                                             "were", "what", "whats", "when",  "where", "which",
                                                             "who",  "whos", "why",   "will",  "would"};
constexpr std::array<std::string_view, 36> kWorkVerbs = {
    "add",    "audit",     "build",  "bump",    "change",  "clean",   "commit",   "convert", "create",
    "delete", "deploy",    "design", "document", "draft",  "fix",     "generate", "implement", "install",
    "make",   "migrate",   "move",   "patch",   "port",    "publish", "refactor", "remove",  "rename",
    "rewrite", "ship",     "set",    "swap",    "tidy",    "update",  "upgrade",  "wire",    "write"};

}  // namespace

SpeedGuess predict_speed(std::string_view message) {
  std::string text = reflexes::padded_words(message);
  // A cue wins even inside a question: "why did you dispatch it" is a delegation.
  for (std::string_view cue : kDelegationCues) {
    if (text.find(cue) != std::string::npos)
      return {Speed::delegation, fmt::format("said {} outright", core::trim_text(cue))};
  }
  // Openers can be stacked, so the list is retried from its start after each removal. " please can
  // you fix it " becomes " can you fix it " and then " fix it ". Each removal shortens the text,
  // so the loop ends.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view opener : kOpeners) {
      if (text.starts_with(opener)) {
        // Every opener ends in a space, which stays to lead the rest.
        text.erase(0, opener.size() - 1);
        stripped = true;
        break;
      }
    }
  }
  // Drops the leading space. The text must hold at least that one character, or substr throws.
  std::string_view rest = std::string_view(text).substr(1);
  std::string_view first = rest.substr(0, rest.find(' '));
  if (!first.empty() && listed(kQuestionWords, first))
    return {Speed::conversation, fmt::format("starts with {}, so it is asking rather than telling", first)};
  if (!first.empty() && listed(kWorkVerbs, first))
    return {Speed::delegation, fmt::format("starts with {}, which is work rather than a question", first)};
  // Only the first word counts, so "the build broke" lands here although "build" is a work verb.
  return {Speed::conversation, "no leading work verb; treated as conversation until the stream says otherwise"};
}

}  // namespace tamlix::turn
