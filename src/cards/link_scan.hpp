#pragma once
// The small readers the link passes use on a reply's or a report's words:
// page paths and web addresses in prose, full paths in inline code, whether a
// file is there and finished, "~/", whole words, and apps named in a text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records_links.hpp"

namespace tamlix::cards {

// An installed app as the link passes see it: (id, name).
using AppPair = std::pair<std::string, std::string>;

// `HOME`, else `USERPROFILE`, else nothing.
std::optional<std::string> home_folder();

// One of ` ' " < > ( ) [ ] { } | * , ; where a path or an address ends.
bool is_path_delimiter(char c);
// Space, tab, line feed, form feed, carriage return (not the vertical tab).
bool is_ascii_blank(char c);
// The character that ends right before `pos`, or the one that starts at
// `pos`; nothing at the text's edge.
std::optional<char32_t> char_before(std::string_view text, std::size_t pos);
std::optional<char32_t> char_at(std::string_view text, std::size_t pos);
// A character is there and is a Unicode letter or digit.
bool is_alnum(std::optional<char32_t> c);

// The text after the last "/" (the whole text when it has none).
std::string last_part(std::string_view path);
// A page that opens the tag in its (lower-cased) head also closes it in its tail.
bool tags_closed(std::string_view head, std::string_view tail, std::string_view tag);
// The path with every backslash as "/", and the home folder (trailing "/"
// dropped) followed by "/" written as "~/".
std::string home_relative(std::string_view home, std::string_view path);

// The page paths (.html, .htm, .pdf) the text names, in order, each once.
std::vector<std::string> path_spans(std::string_view text);
// The https addresses and this computer's own http addresses, in order, each once.
std::vector<std::string> web_addresses(std::string_view text);
// A full path ("/" or "~/") to a file with an extension, without blanks or markup.
bool looks_like_file_path(std::string_view text);
// The file is a non-empty regular file and, for a page, its closing tags are written.
bool file_ready(const std::filesystem::path& path);
// file_ready after "~/" expansion; a "~/" path with no home folder is not ready.
bool file_ready_at(std::string_view path);
// A leading "~/" replaced by the home folder.
std::string expand_tilde(std::string_view text, std::string_view home);
// The needle with no letter or digit right before or after it.
bool contains_word(std::string_view text, std::string_view needle);
// The words (runs of letters and digits) of a text, for a quick look before
// contains_word: a needle found there whole begins and ends on whole words.
// The set is sorted views into the text, which must outlive it.
using WordSet = std::vector<std::string_view>;
WordSet word_set(std::string_view text);
// False when `needle` cannot stand whole in the text of these words.
bool may_contain_word(const WordSet& words, std::string_view needle);
// The same look, for a needle looked for in many texts: its leading and its
// trailing run of letters and digits, worked out once (each empty when the
// needle does not begin, or end, with one).
struct WordProbe {
  std::string lead;
  std::string tail;
};
WordProbe word_probe(std::string_view needle);
bool may_contain_word(const WordSet& words, const WordProbe& probe);
// The runs of letters and digits, in order.
std::vector<std::string> word_list(std::string_view text);
// Whether the text names the app: "open atlas", "atlas app", "in Atlas".
bool app_named(std::string_view text, std::string_view name);
// Up to `count` "app" links (tool id "named"), one per app the text names, in list order.
std::vector<core::TurnLink> named_app_links(const std::vector<AppPair>& apps, std::string_view text, std::size_t count);

}  // namespace tamlix::cards
