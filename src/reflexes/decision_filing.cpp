/*
 * Decides by loose word matching whether a message asks to file her last question, finds the reply
 * it refers to in the transcript, and picks the question and recommendation out of that reply. The
 * three steps are separate calls: the flag from the request is meant to be passed on with the
 * reply text. Each returns none when its step finds nothing.
 */
#include "reflexes/decision_filing.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"
#include "lists/ask_threads.hpp"
#include "lists/transcript.hpp"
#include "lists/rows.hpp"

namespace tamlix::reflexes {
namespace {

constexpr std::size_t kTranscriptLinesLooked = 40;
// A filing request is a short instruction, not a story that mentions decisions.
constexpr std::size_t kMaxRequestWords = 16;

constexpr std::array<std::string_view, 12> kFilingVerbs = {"make", "put", "add", "file", "turn", "throw",
                                                           "stick", "move", "log", "drop", "send", "park"};
constexpr std::array<std::string_view, 6> kRecWords = {"recommend", "recommendation", "rec", "recommended", "suggestion",
                                                       "pick"};
// Openers of the sentence in which she says what she would do.
constexpr std::array<std::string_view, 9> kRecOpeners = {"i'd ", "i would ", "i recommend", "my recommendation",
                                                         "my pick", "i suggest", "my vote", "recommend:", "my take"};

// The words must already be in lower case, as the lists are.
template <std::size_t N>
bool any_listed(const std::vector<std::string>& words, const std::array<std::string_view, N>& list) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return std::find(list.begin(), list.end(), w) != list.end(); });
}

// Markdown emphasis and list marks around a sentence are not part of it.
std::string bare(std::string_view sentence) {
  // "- **Ship it?**" comes down to "Ship it?"; with the closing marks left on, the test for a
  // final '?' would miss it.
  std::string_view s = core::trim_text(sentence);
  while (!s.empty() && (s.front() == '*' || s.front() == '_' || s.front() == '-' || s.front() == '>' || s.front() == ' '))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == '*' || s.back() == '_')) s.remove_suffix(1);
  return std::string(core::trim_text(s));
}

}  // namespace

std::optional<DecisionFilingRequest> decision_filing_request(std::string_view message) {
  auto words = lists::lower_word_runs(message);
  if (words.empty() || words.size() > kMaxRequestWords) return std::nullopt;
  // Word order plays no part: "put that on my decisions with your rec" passes because it has a
  // card word and a verb somewhere, and "rec" sets wants_rec.
  bool names_card = std::any_of(words.begin(), words.end(),
                                [](const std::string& w) { return w == "decision" || w == "decisions" || w == "asks"; });
  if (!names_card || !any_listed(words, kFilingVerbs)) return std::nullopt;
  return DecisionFilingRequest{any_listed(words, kRecWords)};
}

std::optional<std::string> last_reply_of_hers(const std::filesystem::path& data_folder) {
  auto lines = lists::read_every_transcript_line(data_folder / "transcript.jsonl");
  if (!lines) return std::nullopt;
  // Checking the size first keeps the unsigned subtraction from wrapping: 100 lines start at index
  // 60, 25 lines at 0.
  std::size_t first = lines->size() > kTranscriptLinesLooked ? lines->size() - kTranscriptLinesLooked : 0;
  for (std::size_t i = lines->size(); i-- > first;) {
    const auto& line = (*lines)[i];
    if (line.role != "dovrin" || core::trim_text(line.text).empty()) continue;
    // Otherwise a second request right after the first would pick up her confirmation instead of
    // the question.
    if (line.text.starts_with(kFiledPrefix) || line.text.starts_with(kAlreadyFiledPrefix)) continue;
    return line.text;
  }
  return std::nullopt;
}

std::optional<DecisionFromReply> decision_from_reply(std::string_view reply, bool wants_rec) {
  auto all = lists::split_sentences(reply);
  for (std::string& s : all) s = bare(s);
  // Searching from the end finds the last question, while the recommendation below is the first
  // sentence that opens like one.
  auto question = std::find_if(all.rbegin(), all.rend(), [](const std::string& s) { return s.ends_with('?'); });
  if (question == all.rend()) return std::nullopt;
  DecisionFromReply out{*question, std::nullopt};
  if (out.question.empty()) return std::nullopt;
  if (wants_rec) {
    for (const std::string& s : all) {
      std::string lowered = core::lower_text(s);
      bool opens = std::any_of(kRecOpeners.begin(), kRecOpeners.end(), [&](std::string_view o) { return lowered.starts_with(o); });
      if (opens && !s.ends_with('?')) {
        out.recommendation = s;
        break;
      }
    }
  }
  return out;
}

}  // namespace tamlix::reflexes
