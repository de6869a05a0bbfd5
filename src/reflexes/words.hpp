#pragma once
// The word forms the reflexes compare their fixed tables against.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::reflexes {

template <typename List>
bool listed(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The text without the characters that are neither letters nor digits at
// either end.
std::string trim_non_alnum(std::string_view text);

// Lower case, apostrophes removed, characters that are neither letters nor
// digits trimmed from both ends ("Don't!" gives "dont", "—" gives "").
std::string norm_word(std::string_view word);

// The message's pieces between runs of white space, as typed.
std::vector<std::string> space_words(std::string_view message);

// The text without the characters that are neither letters nor digits at
// either end.
std::string trim_non_alnum(std::string_view text);

// Lower case, apostrophes removed, every run of other characters than letters
// and digits one blank, one blank at each end: "What's running?" gives
// " whats running ".
std::string padded_words(std::string_view text);

// Whether the phrase stands in the padded text as whole words.
bool has_padded_phrase(std::string_view padded, std::string_view phrase);

// The blank-separated words of a text.
std::vector<std::string> blank_words(std::string_view text);

// Words joined by single blanks.
std::string join_words(const std::vector<std::string>& words, std::size_t from = 0, std::size_t to = std::string::npos);

}  // namespace tamlix::reflexes
