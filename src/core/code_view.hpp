#pragma once
// The file viewer's renderers: a small highlighter for nineteen languages,
// Markdown as an HTML fragment, and a whole read-only page for a text file
// (numbered lines, a status line, and for Markdown a rendered view). Raw HTML
// in a document is shown as text, and links keep only web, mail and relative
// addresses, so a document can never run script in the page that shows it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_types.hpp"

namespace tamlix::core {

// ---- Highlighter ----

enum class Language {
  CFamily, Rust, Script, Python, Swift, Kotlin, Go, Ruby, Shell, Sql, Lua, Css, Json, Yaml, Toml,
  Html, Diff, Markdown, Plain
};

struct Token {
  std::string_view cls;  // a short static class name; empty for none
  std::string text;
};

Language language_for_ext(std::string_view ext);
Language fence_language(std::string_view info);
// Tokens covering the text exactly, neighbours of one class merged.
std::vector<Token> tokenize(std::string_view text, Language language);
void push_token(std::vector<Token>& tokens, std::string_view cls, std::string_view text);
// One numbered row per line: <div class="l"><span class="n">N</span><span class="c">…</span></div>.
std::string render_rows(const std::vector<Token>& tokens);

// ---- Markdown ----

// The whole document: comments dropped, a leading metadata block, blocks.
std::string render_markdown(std::string_view text);
// One line, cell or item text: code spans, then links, emphasis and escaping.
std::string render_inline(std::string_view text);

struct ListMarker {
  bool is_item = false;
  std::size_t content_offset = 0;
};
ListMarker list_marker(std::string_view trimmed_line);
bool is_rule(std::string_view trimmed_line);
std::vector<std::string> markdown_table_cells(std::string_view line);
std::size_t indent_width(std::string_view line);

// ---- File types and the source page ----

// The type listing the (lower-cased) extension, else the "other" type.
std::optional<FileType> file_type_for_ext(std::string_view ext);
// Whether the drawer shows the file formatted (its type's view is "code" or "markdown").
bool drawer_formats_path(const std::filesystem::path& path);

// A whole page for the file `name` (in `folder`, which may be empty).
std::string render_source_page(std::string_view name, std::string_view folder, std::string_view text);
// The text after the first `open` up to the next `close`; none when either is missing.
std::optional<std::string> text_between(std::string_view text, std::string_view open, std::string_view close);
// One part of a copied path made a safe file name.
std::string safe_path_component(std::string_view text);

}  // namespace tamlix::core
