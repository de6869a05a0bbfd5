#pragma once
// Whether an owner message is best answered with a page rather than a chat
// answer, read from his words alone with fixed tables; the reason in a few
// lower-case words.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::reflexes {

struct PageVerdict {
  bool page = false;
  std::string why;
};

// The reasons a verdict gives.
inline constexpr std::string_view kAskedForPage = "he asked for a page";
inline constexpr std::string_view kLearnSubject = "he asked to learn or understand a subject";

PageVerdict page_answer(std::string_view message);

// Whether a phrase of the table stands in the text as whole words.
bool has_phrase(std::string_view text, std::span<const std::string_view> phrases);

// Runs of letters, digits, "-" and "'", without "-" and "'" at their ends.
std::vector<std::string> page_words(std::string_view text);

// The first learning opener the text begins with, as a whole word.
std::optional<std::string_view> learning_opener(std::string_view text);

// The subject phrase that stands first in the text as whole words, with where
// it stands.
struct SubjectPhrase {
  std::string_view phrase;
  std::size_t at = 0;
};
std::optional<SubjectPhrase> first_subject_phrase(std::string_view text);

}  // namespace tamlix::reflexes
