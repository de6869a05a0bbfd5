/*
 * Cuts UTF-8 message text into words and normal forms that can be compared with word tables. Text
 * is walked by whole characters where letters or white space matter, so a multi-byte character is
 * never split, and by plain bytes once it is split on blanks. padded_words and has_padded_phrase
 * work as a pair: the blanks at both ends let a first or last word match like any other.
 */
#include "reflexes/words.hpp"

#include "core/text.hpp"

namespace tamlix::reflexes {

std::string trim_non_alnum(std::string_view text) {
  // `to` is the byte after the last letter or digit seen, so marks inside the text stay: "(a-b)"
  // gives "a-b".
  std::size_t from = std::string_view::npos, to = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (!core::is_unicode_alnum(core::next_utf8_char(text, i))) continue;
    if (from == std::string_view::npos) from = start;
    to = i;
  }
  return from == std::string_view::npos ? std::string() : std::string(text.substr(from, to - from));
}

std::string norm_word(std::string_view word) {
  std::string lowered = core::lower_text(word);
  lowered = core::replace_all(core::replace_all(std::move(lowered), "'", ""), "\u2019", "");
  return trim_non_alnum(lowered);
}

std::vector<std::string> space_words(std::string_view message) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < message.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(message, i);
    if (core::is_unicode_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no promised content, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(message, start, i - start);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string padded_words(std::string_view text) {
  const std::string words = core::words_of(text);
  // Text without words gives one blank, not two.
  return words.empty() ? std::string(" ") : " " + words + " ";
}

bool has_padded_phrase(std::string_view padded, std::string_view phrase) {
  // The added blanks keep "run" from matching in " running ".
  return padded.find(" " + std::string(phrase) + " ") != std::string_view::npos;
}

std::vector<std::string> blank_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < words.size() && i < to; ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace tamlix::reflexes
