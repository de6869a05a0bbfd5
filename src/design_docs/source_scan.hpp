#pragma once
// Plain text scanning of source files for the schema map: comments blanked
// out, then a few fixed patterns looked for. Nothing here parses a language.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlix::design_docs {

enum class SourceMode { JavaScript, Rust, Swift };

struct FoundString {
  std::string text;
  std::size_t line = 0;
};

// The text with its comments as spaces: same length, same line feeds; "" when
// the result is not UTF-8.
std::string strip_comments(std::string_view text, SourceMode mode);
std::vector<std::pair<std::size_t, std::string_view>> line_starts(std::string_view text);
std::vector<std::size_t> word_positions(std::string_view text, std::string_view word);
std::optional<std::pair<std::string, std::size_t>> quoted_at(std::string_view text, std::size_t at);
std::optional<std::size_t> matching_bracket(std::string_view text, std::size_t at);
std::optional<std::string> leading_comment(std::string_view text, const std::vector<std::string_view>& prefixes);
std::string cut_chars(std::string_view text, std::size_t n);
std::vector<FoundString> import_specifiers(std::string_view text);
std::vector<FoundString> script_sources(std::string_view html);
// 1 plus the line feeds before `at`.
std::size_t line_of(std::string_view text, std::size_t at);

}  // namespace tamlix::design_docs
