#pragma once
// "Put that on my decisions": when her last reply asked him something, his
// request to file it reads here word by word, her reply is found in the
// transcript, and the question (with the sentences that give it its sense)
// and her recommendation are cut out of it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamlix::reflexes {

enum class DecisionRequest { NotARequest, File, FileWithRecommendation };

struct ExtractedDecision {
  std::string decision;                       // the question with its context, at most 600 characters
  std::optional<std::string> recommendation;  // at most 400 characters
};

// Her own filing answers: never the reply to file.
inline constexpr std::string_view kFiledPrefix = "on your Decisions card now: ";
inline constexpr std::string_view kAlreadyFiledPrefix = "that's already on your Decisions card: ";

// What his (cleaned) message asks: a request of at most 20 words that reads
// as leading words, a verb, her question named and the Decisions card, and
// only the tail words after it. Anything else is not a request.
DecisionRequest decision_request(std::string_view message);

// Her newest reply of the last 40 transcript turns that is not blank and not
// one of her filing answers; none when there is none or the transcript
// cannot be read.
std::optional<std::string> last_dovrin_reply(const std::filesystem::path& data_folder);

// The question her reply asks and her recommendation, when she gave one.
// None when the reply asks nothing, or when he wants her recommendation and
// she gave none.
std::optional<ExtractedDecision> extract_decision(std::string_view reply, bool wants_recommendation);

// Whether the message files something now: a request, a reply of hers, and a
// decision in it. The quick lane takes a message beside a turn only then.
bool decision_reflex_applies(const std::filesystem::path& data_folder, std::string_view message);

// Whether the text's padded form (a blank, the text lower-cased with every
// U+2019 as "'", a blank) holds one of the phrases.
bool has_any_phrase(std::string_view text, std::span<const std::string_view> phrases);

// The text itself up to n characters, else its first n - 1 characters with
// trailing white space removed and "…".
std::string clip_reply(std::string_view text, std::size_t n);

bool is_decision_word(std::string_view word);

// How many words an object phrase ("that one", "this one", "that", "this",
// "it") at the start of `words` takes; none when they begin with none.
std::optional<std::size_t> object_phrase_len(std::span<const std::string> words);

}  // namespace tamlix::reflexes
