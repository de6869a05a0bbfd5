/*
 * Turns text into HTML in two steps: a tokenizer cuts it into classed runs, and render_rows writes
 * them as numbered rows. tokenize picks the tokenizer by language: Scanner for code, separate ones
 * for markup, diffs and Markdown source. A second path, render_markdown, formats Markdown by
 * recursing through render_blocks, list_item_html and the inline functions, and comes back to
 * tokenize and render_rows for fenced code. render_source_page joins both paths into one page with
 * its own style sheet. The tokenizers keep every byte, so joining the token texts gives the input
 * back.
 */
#include "core/code_view.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::core {

namespace {

// ---- Characters ----

struct Ch {
  std::size_t at;  // byte offset
  char32_t c;
};

// One entry per character with its byte offset, so the scanner can look ahead by character and
// still cut the text by bytes. The reserve covers the extreme of one character per byte.
std::vector<Ch> chars_of(std::string_view text) {
  std::vector<Ch> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    out.push_back({at, next_utf8_char(text, i)});
  }
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_num(char32_t c) { return c >= '0' && c <= '9'; }
bool is_letter(char32_t c) { return is_ascii_letter(c) || (c >= 0x80 && g_unichar_isalpha(static_cast<gunichar>(c))); }
bool is_digit_any(char32_t c) { return is_ascii_num(c) || (c >= 0x80 && g_unichar_isdigit(static_cast<gunichar>(c))); }
bool is_upper_any(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0x80 && g_unichar_isupper(static_cast<gunichar>(c))); }
bool is_space_char(char32_t c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || is_unicode_space(c); }

// ---- Language profiles ----

struct Profile {
  std::string_view line_comment;
  // Empty marks mean that the language has no block comment. step() must test for that first,
  // because every text starts with an empty mark.
  std::string_view block_open, block_close;
  bool backtick_strings = false;
  bool triple_quotes = false;
  std::vector<std::string_view> keywords;
  // The word is lower-cased before the lookup, so a profile that sets this must list its keywords
  // in lower case.
  bool keywords_any_case = false;
};

// Looks the language up by its enum value, so the rows must stand in the order of Language's
// enumerators. tokenize() sends plain text, markup, diffs and Markdown elsewhere; those have no
// row here and must not reach this table.
const Profile& profile(Language lang) {
  static const std::vector<std::string_view> data_words = {"true", "false", "null", "yes", "no", "on", "off"};
  static const std::array<Profile, 15> profiles = {{
      {"//", "/*", "*/", false, false,
       {"auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
        "float", "for", "goto", "if", "int", "long", "return", "short", "signed", "sizeof", "static", "struct",
        "switch", "typedef", "union", "unsigned", "void", "volatile", "while", "class", "namespace", "template",
        "typename", "public", "private", "protected", "virtual", "new", "delete", "true", "false", "nullptr", "using",
        "bool", "self", "nil", "function", "echo", "var", "let", "endif", "endfunction", "fn", "pub", "try"}},
      {"//", "/*", "*/", false, false,
       {"as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum", "extern", "false", "fn",
        "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub", "ref", "return", "self",
        "Self", "static", "struct", "super", "trait", "true", "type", "unsafe", "use", "where", "while", "Some",
        "None", "Ok", "Err"}},
      {"//", "/*", "*/", true, false,
       {"async", "await", "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete",
        "do", "else", "export", "extends", "false", "finally", "for", "from", "function", "if", "import", "in",
        "instanceof", "let", "new", "null", "of", "return", "static", "super", "switch", "this", "throw", "true", "try",
        "typeof", "undefined", "var", "void", "while", "with", "yield", "interface", "type", "enum", "implements",
        "private", "public", "protected", "readonly", "as"}},
      {"#", "", "", false, true,
       {"and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif", "else", "except",
        "False", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda", "None", "nonlocal", "not",
        "or", "pass", "raise", "return", "True", "try", "while", "with", "yield", "self"}},
      {"//", "/*", "*/", false, true,
       {"associatedtype", "class", "deinit", "enum", "extension", "fileprivate", "func", "import", "init", "inout",
        "internal", "let", "open", "operator", "private", "protocol", "public", "rethrows", "static", "struct",
        "subscript", "typealias", "var", "break", "case", "continue", "default", "defer", "do", "else", "fallthrough",
        "for", "guard", "if", "in", "repeat", "return", "switch", "where", "while", "as", "catch", "false", "is", "nil",
        "super", "self", "Self", "throw", "throws", "true", "try", "async", "await", "some", "any", "weak", "lazy",
        "mutating", "override", "final"}},
      {"//", "/*", "*/", false, true,
       {"abstract", "as", "break", "by", "catch", "class", "companion", "const", "continue", "data", "do", "else",
        "enum", "extends", "false", "final", "finally", "for", "fun", "if", "implements", "import", "in", "interface",
        "internal", "is", "null", "object", "open", "override", "package", "private", "protected", "public", "return",
        "sealed", "static", "super", "this", "throw", "true", "try", "val", "var", "when", "while", "void", "new",
        "suspend", "lateinit"}},
      {"//", "/*", "*/", true, false,
       {"break", "case", "chan", "const", "continue", "default", "defer", "else", "fallthrough", "for", "func", "go",
        "goto", "if", "import", "interface", "map", "package", "range", "return", "select", "struct", "switch", "type",
        "var", "true", "false", "nil"}},
      {"#", "", "", false, false,
       {"def", "end", "if", "elsif", "else", "unless", "while", "until", "for", "in", "do", "return", "class",
        "module", "self", "nil", "true", "false", "yield", "begin", "rescue", "ensure", "require", "then", "case",
        "when", "fn", "defmodule", "defp", "function", "NULL", "TRUE", "FALSE"}},
      {"#", "", "", true, false,
       {"if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done", "case", "esac", "in", "function",
        "return", "local", "export", "readonly", "set", "unset", "shift", "exit", "echo", "cd", "source", "trap",
        "eval", "exec", "printf", "true", "false"}},
      {"--", "/*", "*/", true, false,
       {"select", "from", "where", "insert", "into", "values", "update", "set", "delete", "create", "table", "index",
        "drop", "alter", "join", "left", "right", "inner", "outer", "on", "group", "by", "order", "having", "limit",
        "as", "and", "or", "not", "null", "is", "in", "like", "distinct", "union", "all", "primary", "key", "foreign",
        "references", "default", "begin", "commit", "with", "case", "when", "then", "else", "end"},
       true},
      {"--", "--[[", "]]", false, false,
       {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in", "local", "nil",
        "not", "or", "repeat", "return", "then", "true", "until", "while", "tell", "set", "to", "of", "on", "let",
        "where", "module", "import", "data"}},
      {"//", "/*", "*/", false, false, {}},
      {"//", "/*", "*/", false, false, data_words},
      {"#", "", "", false, false, data_words},
      {"#", "", "", false, false, data_words},
  }};
  return profiles[static_cast<std::size_t>(lang)];
}

bool is_keyword(Language lang, std::string_view word) {
  const Profile& p = profile(lang);
  if (p.keywords_any_case) {
    const std::string lower = ascii_lower(word);
    return std::find(p.keywords.begin(), p.keywords.end(), lower) != p.keywords.end();
  }
  return std::find(p.keywords.begin(), p.keywords.end(), word) != p.keywords.end();
}

constexpr std::string_view kPunctuation = "{}[]()<>;,.:=+-*/%!&|^~?";

// ---- The code scanner ----

class Scanner {
 public:
  // Keeps a view of `text`, so the text must outlive the scanner. Positions such as i_ and `end`
  // count characters; byte() turns them into offsets for cutting.
  Scanner(std::string_view text, Language lang) : text_(text), lang_(lang), chars_(chars_of(text)) {}

  // Each step() takes at least one character, so the loop ends. The tokens are moved out, so a
  // scanner serves for one run.
  std::vector<Token> run() {
    while (i_ < chars_.size()) step();
    return std::move(out_);
  }

 private:
  // Past the end this gives 0, which lets the rules look one or two characters ahead without a
  // bounds check. byte() gives the text's length there, so a run may end with the last character.
  char32_t at(std::size_t k) const { return k < chars_.size() ? chars_[k].c : 0; }
  std::size_t byte(std::size_t k) const { return k < chars_.size() ? chars_[k].at : text_.size(); }
  bool starts(std::string_view s) const { return text_.substr(byte(i_)).starts_with(s); }
  // The character index at a byte offset (a character boundary).
  std::size_t index_of_byte(std::size_t b) const {
    auto it = std::lower_bound(chars_.begin(), chars_.end(), b, [](const Ch& ch, std::size_t v) { return ch.at < v; });
    return static_cast<std::size_t>(it - chars_.begin());
  }
  // Ends the current run before character `end` and moves the scan there. It also clears
  // line_start_, so a rule that depends on the start of the line must be decided before this call.
  void emit(std::string_view cls, std::size_t end) {
    push_token(out_, cls, text_.substr(byte(i_), byte(end) - byte(i_)));
    i_ = end;
    line_start_ = false;
  }
  bool code_lang() const { return static_cast<int>(lang_) <= static_cast<int>(Language::Toml); }
  // Skips blanks and tabs but no line feed, so a ':' on the next line doesn't turn a word into a
  // key.
  char32_t next_solid(std::size_t k) const {
    while (k < chars_.size() && (chars_[k].c == ' ' || chars_[k].c == '\t')) ++k;
    return at(k);
  }
  // Through the byte offset of `close` after the current position, or to the end.
  std::size_t through(std::string_view close, std::size_t from_byte) const {
    const std::size_t found = text_.find(close, from_byte);
    // Without a closing mark the run goes to the end of the text.
    if (found == std::string_view::npos) return chars_.size();
    return index_of_byte(found + close.size());
  }

  // Takes one token at i_. The first rule that matches wins, so their order matters: comments come
  // before strings, strings before numbers and words, and a single character is taken when nothing
  // else fits.
  void step() {
    const Profile& p = profile(lang_);
    const char32_t c = at(i_);
    if (c == '\n') {
      push_token(out_, "", "\n");
      ++i_;
      line_start_ = true;
      return;
    }
    // White space leaves line_start_ as it is, so an indented "[section]" or key in TOML still
    // counts as the first thing on its line.
    if (is_space_char(c)) {
      push_token(out_, "", text_.substr(byte(i_), byte(i_ + 1) - byte(i_)));
      ++i_;
      return;
    }
    if (!p.block_open.empty() && starts(p.block_open))
      return emit("cm", through(p.block_close, byte(i_) + p.block_open.size()));
    if (!p.line_comment.empty() && starts(p.line_comment)) {
      bool comment = true;
      if (lang_ == Language::Shell) {
        // In shell text a '#' opens a comment at the very start, after white space or after a line
        // feed, so the one in "a#b" stays plain; "#!" does so at character 0 alone.
        if (starts("#!")) comment = i_ == 0;
        if (!starts("#!") && i_ > 0) comment = is_space_char(at(i_ - 1)) || at(i_ - 1) == '\n';
      }
      if (comment) {
        std::size_t end = i_;
        while (end < chars_.size() && chars_[end].c != '\n') ++end;
        const bool doc = lang_ == Language::Rust && (starts("///") || starts("//!"));
        return emit(doc ? "x" : "cm", end);
      }
    }
    // A TOML table header is one run up to the line feed. line_start_ keeps the '[' of an array
    // behind "key =" out of this rule.
    if (lang_ == Language::Toml && c == '[' && line_start_) {
      std::size_t end = i_;
      while (end < chars_.size() && chars_[end].c != '\n') ++end;
      return emit("t", end);
    }
    // Tested before single quotes, since three quotes would otherwise read as an empty string and
    // the start of another. These strings may span lines.
    if (p.triple_quotes && (starts("\"\"\"") || starts("'''"))) {
      const std::string_view q = starts("\"\"\"") ? "\"\"\"" : "'''";
      return emit("s", through(q, byte(i_) + 3));
    }
    // In Rust a single quote starts a character or a lifetime. 'a' has its closing quote two
    // characters on, and an escape has a backslash next, so both are strings; the 'a in &'a str
    // has neither and becomes a "t" run.
    if (lang_ == Language::Rust && c == '\'') {
      if (at(i_ + 1) == '\\' || at(i_ + 2) == '\'') return string_token('\'');
      std::size_t end = i_ + 1;
      while (end < chars_.size() && (is_letter(chars_[end].c) || is_digit_any(chars_[end].c) || chars_[end].c == '_')) ++end;
      return emit("t", end);
    }
    if (c == '"' || (c == '`' && p.backtick_strings) || (c == '\'' && lang_ != Language::Rust)) return string_token(c);
    if (is_ascii_num(c)) return number(i_ + 1);
    if (c == '$' && (lang_ == Language::CFamily || lang_ == Language::Ruby || lang_ == Language::Shell)) {
      std::size_t end = i_ + 1;
      if (at(end) == '{') {
        std::size_t k = end;
        while (k < chars_.size() && chars_[k].c != '}' && chars_[k].c != '\n') ++k;
        end = k < chars_.size() ? k + 1 : k;  // through "}" or the line feed
      } else {
        while (end < chars_.size() && (is_letter(chars_[end].c) || is_digit_any(chars_[end].c) || chars_[end].c == '_')) ++end;
        if (std::u32string_view(U"@#?*!$").find(at(end)) != std::u32string_view::npos && end < chars_.size()) ++end;
      }
      return emit("x", end);
    }
    // A number may begin with its point, as in ".5"; behind a letter or digit the point is
    // punctuation, as in "x.5".
    if (c == '.' && is_ascii_num(at(i_ + 1)) && !(i_ > 0 && (is_letter(at(i_ - 1)) || is_digit_any(at(i_ - 1)))))
      return number(i_ + 1);
    if (c == '@' && lang_ != Language::Css) {
      std::size_t end = i_ + 1;
      while (end < chars_.size() && (is_letter(chars_[end].c) || is_digit_any(chars_[end].c) || chars_[end].c == '_' ||
                                     chars_[end].c == '.'))
        ++end;
      return emit("k", end);
    }
    if (lang_ == Language::Rust && c == '#' && (at(i_ + 1) == '[' || at(i_ + 1) == '!')) {
      std::size_t end = i_ + 2;
      int depth = 0;
      for (; end < chars_.size(); ++end) {
        const char32_t d = chars_[end].c;
        if (d == '\n') break;
        if (d == '[') ++depth;
        if (d == ']' && --depth < 1) break;
      }
      return emit("k", end);
    }
    if (is_letter(c) || c == '_' || (lang_ == Language::Css && c == '-')) return word();
    // The range test comes first because the cast keeps only the low byte: U+013B would otherwise
    // pass for ';'.
    const bool punct = c < 0x80 && kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
    emit(punct ? "p" : "", i_ + 1);
  }

  // Starts on the opening quote. A backslash takes the next character with it, so an escaped quote
  // doesn't end the string and an escaped line feed carries it on; std::min covers a backslash at
  // the very end of the text.
  void string_token(char32_t quote) {
    std::size_t end = i_ + 1;
    while (end < chars_.size()) {
      const char32_t d = chars_[end].c;
      if (d == '\\') {
        end = std::min(end + 2, chars_.size());
        continue;
      }
      // An unclosed string stops before the line feed, so a stray quote doesn't colour the code
      // below it; a backtick string may go on.
      if (d == '\n' && quote != '`') break;
      ++end;
      if (d == quote) break;
    }
    // In {"a": "b"} the string "a" is followed by ':' and is classed as a key; "b" stays a plain
    // string.
    const bool key = (lang_ == Language::Script || lang_ == Language::Json || lang_ == Language::Yaml) &&
                     next_solid(end) == ':';
    emit(key ? "y" : "s", end);
  }

  // Takes letters, points and underscores along with the digits, so 0x1F, 1_000 and 2.5f are each
  // one run. `end` is the first character not yet accepted.
  void number(std::size_t end) {
    while (end < chars_.size() && (chars_[end].c == '.' || chars_[end].c == '_' || is_ascii_num(chars_[end].c) ||
                                   is_ascii_letter(chars_[end].c)))
      ++end;
    emit("d", end);
  }

  void word() {
    const bool dashes = lang_ == Language::Lua || lang_ == Language::Css || lang_ == Language::Yaml || lang_ == Language::Toml;
    std::size_t end = i_ + 1;
    while (end < chars_.size()) {
      const char32_t d = chars_[end].c;
      if (is_letter(d) || is_digit_any(d) || d == '_' || (dashes && d == '-')) ++end;
      else break;
    }
    const std::string_view w = text_.substr(byte(i_), byte(end) - byte(i_));
    // Looked up before emit moves i_ and clears line_start_, which word_class reads; as an
    // argument, the class is worked out before emit's body runs.
    const char32_t next = next_solid(end);
    emit(word_class(w, next), end);
  }

  // The rules run in order of weight: key position, keyword, call, constant, type name. So the
  // word in "if (" stays a keyword although a '(' follows, and "MAX(" is a call although its
  // letters are all upper case.
  std::string_view word_class(std::string_view w, char32_t next) const {
    if (lang_ == Language::Yaml && next == ':') return "y";
    if (lang_ == Language::Toml && line_start_ && (next == '.' || next == '=')) return "y";
    bool skip_keywords = false;
    if (lang_ == Language::Css && next == ':') {
      if (w.starts_with('-') || (w[0] >= 'a' && w[0] <= 'z')) return "y";
      skip_keywords = true;
    }
    if (!skip_keywords && is_keyword(lang_, w)) {
      if (lang_ == Language::Rust &&
          one_of(w, {"mut", "ref", "dyn", "enum", "type", "move", "const", "static", "struct", "extern"}))
        return "t";
      return "k";
    }
    if (next == '(' || (lang_ == Language::Rust && next == '!')) return "f";
    // Upper case with digits and underscores reads as a constant, as in MAX_SIZE. The second test
    // demands a letter, so "__" is out; a one-letter name such as T is left to the type rule
    // below.
    if (w.size() >= 2 && std::all_of(w.begin(), w.end(), [](char ch) { return (ch >= 'A' && ch <= 'Z') || is_ascii_digit(ch) || ch == '_'; }) &&
        std::any_of(w.begin(), w.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
      return "x";
    std::size_t k = 0;
    const char32_t first = next_utf8_char(w, k);
    if (is_upper_any(first) && code_lang() && lang_ != Language::Shell && lang_ != Language::Sql &&
        lang_ != Language::Yaml && lang_ != Language::Toml)
      return "t";
    return "";
  }

  std::string_view text_;
  Language lang_;
  std::vector<Ch> chars_;
  std::size_t i_ = 0;
  // True until the line's first token that isn't white space; TOML's headers and keys depend on
  // it.
  bool line_start_ = true;
  std::vector<Token> out_;
};

// ---- Markup, diffs and Markdown source ----

std::vector<Token> tokenize_html(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested before the tag rule, as a comment also starts with '<' but may hold '>' characters.
    // An unclosed one runs to the end of the text.
    if (text.substr(i).starts_with("<!--")) {
      const std::size_t end = text.find("-->", i + 4);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + 3;
      push_token(out, "cm", text.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (text[i] == '<') {
      // A tag ends at the first '>', even one inside quotes; without any it takes the rest of the
      // text. tag_end bounds all the reading below.
      const std::size_t close = text.find('>', i);
      const std::size_t tag_end = close == std::string_view::npos ? text.size() : close + 1;
      const bool closing = text.substr(i).starts_with("</");
      std::size_t k = i + (closing ? 2 : 1);
      while (k < tag_end && !is_ascii_space(text[k]) && text[k] != '>' && (closing || text[k] != '/')) ++k;
      push_token(out, "g", text.substr(i, k - i));
      while (k < tag_end) {
        const char ch = text[k];
        if (ch == '"' || ch == '\'') {
          const std::size_t q = text.find(ch, k + 1);
          // A value whose closing quote lies past the tag is cut at tag_end, so its class doesn't
          // run into the text behind the tag.
          const std::size_t stop = q == std::string_view::npos || q >= tag_end ? tag_end : q + 1;
          push_token(out, "s", text.substr(k, stop - k));
          k = stop;
        } else if (is_ascii_alpha(ch)) {
          std::size_t stop = k + 1;
          while (stop < tag_end && (is_ascii_alnum(text[stop]) || one_of(std::string_view(&text[stop], 1), {"-", "_", ":", "."})))
            ++stop;
          push_token(out, "a", text.substr(k, stop - k));
          k = stop;
        } else {
          push_token(out, ch == '/' || ch == '>' ? "g" : "p", text.substr(k, 1));
          ++k;
        }
      }
      i = tag_end;
      continue;
    }
    const std::size_t next = text.find('<', i);
    const std::size_t stop = next == std::string_view::npos ? text.size() : next;
    push_token(out, "", text.substr(i, stop - i));
    i = stop;
  }
  return out;
}

// The lines of a text, each with its line-end characters apart.
std::vector<std::pair<std::string_view, std::string_view>> lines_with_ends(std::string_view text) {
  // Both parts are views, and joined in order they give the text back: "a\r\nb" gives ("a",
  // "\r\n") and ("b", ""). A final line feed adds no empty last line.
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t body_end = end;
    while (body_end > i && text[body_end - 1] == '\r') --body_end;
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
    out.emplace_back(text.substr(i, body_end - i), text.substr(body_end, stop - body_end));
    i = stop;
  }
  return out;
}

std::vector<Token> tokenize_diff(std::string_view text) {
  std::vector<Token> out;
  for (auto [line, end] : lines_with_ends(text)) {
    std::string_view cls;
    // The file headers come first, as "+++" and "---" would otherwise count as an added and a
    // removed line.
    if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("diff ") || line.starts_with("index "))
      cls = "k";
    else if (line.starts_with('+')) cls = "ad";
    else if (line.starts_with('-')) cls = "de";
    else if (line.starts_with("@@")) cls = "hu";
    push_token(out, cls, line);
    push_token(out, "", end);
  }
  return out;
}

std::string_view ltrim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t k = i;
    if (!is_unicode_space(next_utf8_char(s, k))) break;
    i = k;
  }
  return s.substr(i);
}

// The whole run counts, so a block opened with four backticks isn't closed by three. The callers
// look for a line that starts with this run, which a longer one does too.
std::string_view fence_marker(std::string_view trimmed) {
  std::size_t n = 0;
  while (n < trimmed.size() && (trimmed[n] == '`' || trimmed[n] == '~')) ++n;
  return trimmed.substr(0, n);
}

bool opens_fence(std::string_view line) {
  const std::string_view t = ltrim(line);
  return t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"));
}

// Colours Markdown as source text and keeps its marks, unlike render_blocks, which turns them into
// HTML. Blocks are told apart line by line; a fence and an open "**", held in strong_open_, are
// what carries over to later lines. One object serves for one run.
class MarkdownSource {
 public:
  std::vector<Token> run(std::string_view text) {
    const auto lines = lines_with_ends(text);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      auto [line, end] = lines[k];
      if (opens_fence(line)) {
        const std::string_view marker = fence_marker(ltrim(line));
        push_token(out_, "x", line);
        push_token(out_, "", end);
        // Collected first and pushed as one run without a class, so a '#' or '*' in the code isn't
        // read as Markdown.
        std::string code;
        std::size_t j = k + 1;
        for (; j < lines.size() && !ltrim(lines[j].first).starts_with(marker); ++j) {
          code.append(lines[j].first);
          code.append(lines[j].second);
        }
        push_token(out_, "", code);
        if (j < lines.size()) {
          push_token(out_, "x", lines[j].first);
          push_token(out_, "", lines[j].second);
        }
        // The loop's ++k then steps over the closing line; if the fence never closes, j is past
        // the end and the loop stops.
        k = j;
        continue;
      }
      const std::string_view t = ltrim(line);
      if (t.starts_with('#')) push_token(out_, "h", line);
      else if (t.starts_with('>')) push_token(out_, "x", line);
      else if (ListMarker m = list_marker(trim_text(t)); m.is_item) {
        // t has lost its leading white space, so the marker's offset fits it directly; the indent
        // is put back as plain text to keep the bytes complete.
        const std::size_t indent = line.size() - t.size();
        push_token(out_, "", line.substr(0, indent));
        push_token(out_, "x", t.substr(0, m.content_offset));
        inline_rules(t.substr(m.content_offset));
      } else if (trim_text(line).empty()) {
        // A blank line ends the paragraph and with it a "**" still waiting for its partner;
        // otherwise a stray mark would make the paragraphs below bold.
        strong_open_ = false;
        push_token(out_, "", line);
      } else {
        inline_rules(line);
      }
      push_token(out_, "", end);
    }
    return std::move(out_);
  }

 private:
  // Takes comments and code spans out in the order they stand and hands the text between them to
  // emphasis(), so a '*' inside either isn't read as a mark. A backtick without a partner sends
  // the rest to emphasis() as it is.
  void inline_rules(std::string_view s) {
    while (!s.empty()) {
      const std::size_t comment = s.find("<!--");
      const std::size_t tick = s.find('`');
      if (comment != std::string_view::npos && (tick == std::string_view::npos || comment < tick)) {
        emphasis(s.substr(0, comment));
        const std::size_t close = s.find("-->", comment + 4);
        const std::size_t stop = close == std::string_view::npos ? s.size() : close + 3;
        push_token(out_, "", s.substr(comment, stop - comment));
        s = s.substr(stop);
        continue;
      }
      if (tick != std::string_view::npos) {
        const std::size_t second = s.find('`', tick + 1);
        if (second != std::string_view::npos) {
          emphasis(s.substr(0, tick));
          // Inside an open "**" the span is written as bold rather than as code, since a token has
          // one class.
          push_token(out_, strong_open_ ? "b" : "x", s.substr(tick, second + 1 - tick));
          s = s.substr(second + 1);
          continue;
        }
      }
      emphasis(s);
      return;
    }
  }

  // Finds the next closed pair, writes the text before it and then the pair with its marks, and
  // goes on behind it. strong_open_ brings in a "**" left open by an earlier call, whose closing
  // mark is looked for first.
  void emphasis(std::string_view s) {
    if (s.empty()) return;
    if (strong_open_) {
      const std::size_t close = s.find("**");
      if (close == std::string_view::npos) {
        push_token(out_, "b", s);
        return;
      }
      push_token(out_, "b", s.substr(0, close + 2));
      strong_open_ = false;
      s = s.substr(close + 2);
    }
    while (!s.empty()) {
      std::optional<std::pair<std::size_t, std::size_t>> strong, em;
      for (std::size_t a = s.find("**"); a != std::string_view::npos && !strong; a = s.find("**", a + 1)) {
        // Searching from a + 3 leaves at least one character between the marks, so "****" is no
        // pair.
        const std::size_t b = s.find("**", a + 3);
        if (b != std::string_view::npos) strong = {{a, b + 2}};
      }
      for (std::size_t a = 0; a < s.size() && !em; ++a) {
        const char m = s[a];
        if (m != '*' && m != '_') continue;
        // A doubled mark belongs to the strong search above.
        if ((a > 0 && s[a - 1] == m) || (a + 1 < s.size() && s[a + 1] == m)) continue;
        if (a + 1 >= s.size() || is_ascii_space(s[a + 1])) continue;
        // An underscore behind a letter or digit doesn't open, so snake_case_name stays plain.
        if (m == '_' && a > 0 && is_ascii_alnum(s[a - 1])) continue;
        for (std::size_t b = a + 2; b < s.size(); ++b) {
          if (s[b] != m) continue;
          if ((b + 1 < s.size() && s[b + 1] == m) || is_ascii_space(s[b - 1])) continue;
          em = {{a, b + 1}};
          break;
        }
      }
      if (!strong && !em) {
        // No closed pair is left. A single "**" then opens bold text that may close on a later
        // line, as in "a **b" followed by "c** d".
        const std::size_t lone = s.find("**");
        if (lone != std::string_view::npos) {
          push_token(out_, "", s.substr(0, lone));
          push_token(out_, "b", s.substr(lone));
          strong_open_ = true;
        } else {
          push_token(out_, "", s);
        }
        return;
      }
      // The pair that starts first is written, and the text behind it is searched afresh, as the
      // other pair may have overlapped it.
      const bool take_strong = strong && (!em || strong->first <= em->first);
      const auto [from, to] = take_strong ? *strong : *em;
      push_token(out_, "", s.substr(0, from));
      push_token(out_, take_strong ? "b" : "i", s.substr(from, to - from));
      s = s.substr(to);
    }
  }

  std::vector<Token> out_;
  bool strong_open_ = false;
};

// ---- Markdown to HTML ----

constexpr int kMaxDepth = 32;

using Lines = std::vector<std::string_view>;

std::string esc(std::string_view text) { return escape_html_text(text); }
bool is_blank(std::string_view line) { return trim_text(line).empty(); }

std::string render_blocks(const Lines& lines, int depth);
std::string inline_text_at(std::string_view text, int depth);

// Decides whether an address is written as a link. A ':' before the first '/' marks a scheme, and
// then http, https and mailto pass in any letter case while others, such as "file:", are refused.
// "notes/a:b.md" and "#top" carry no scheme and pass as relative addresses.
bool safe_address(std::string_view address) {
  const std::size_t colon = address.find(':');
  const std::size_t slash = address.find('/');
  const bool has_scheme = colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash);
  if (!has_scheme) return true;
  const std::string lower = ascii_lower(address);
  return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("mailto:");
}

// For a link this drops a title behind the address; for a fence line it gives "rust" out of "rust
// ignore".
std::string first_word(std::string_view part) {
  const std::string_view t = trim_text(part);
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t k = i;
    if (is_unicode_space(next_utf8_char(t, k))) break;
    i = k;
  }
  return std::string(t.substr(0, i));
}

// Renders text from which inline_at has already cut the code spans. At each position the rules are
// tried in turn: link or image, bare address, doubled mark, single mark. A rule that finds no
// partner falls through to the next, and at the end one byte is written escaped, so the loop moves
// on in any case.
std::string inline_text_at(std::string_view text, int depth) {
  // Past 32 levels the text is written escaped and without further formatting, which bounds the
  // recursion on deeply nested marks.
  if (depth > kMaxDepth) return esc(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("![") || rest.starts_with('[')) {
      const bool image = rest.starts_with('!');
      const std::size_t open = i + (image ? 1 : 0);
      // Counts brackets so that a label may hold a pair of its own: in "[a [b] c](d)" the label is
      // "a [b] c".
      int nest = 0;
      std::size_t close = std::string_view::npos;
      for (std::size_t k = open; k < text.size(); ++k) {
        if (text[k] == '[') ++nest;
        else if (text[k] == ']' && --nest == 0) {
          close = k;
          break;
        }
      }
      if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == '(') {
        const std::size_t end = text.find(')', close + 2);
        if (end != std::string_view::npos) {
          const std::string_view label = text.substr(open + 1, close - open - 1);
          const std::string address = first_word(text.substr(close + 2, end - close - 2));
          // A refused address is dropped, and its label stays as ordinary inline text.
          if (!safe_address(address)) out += inline_text_at(label, depth + 1);
          else if (image) out += fmt::format("<img src=\"{}\" alt=\"{}\">", esc(address), esc(label));
          else out += fmt::format("<a href=\"{}\">{}</a>", esc(address), inline_text_at(label, depth + 1));
          i = end + 1;
          continue;
        }
      }
    }
    if (rest.starts_with("https://") || rest.starts_with("http://")) {
      // The address ends before white space, an angle bracket, a ')' or a double quote, and then
      // loses trailing sentence marks, so the full stop behind it stays outside the link. That cut
      // can't go back past the "//", so the loop always moves on.
      std::size_t end = 0;
      while (end < rest.size()) {
        std::size_t k = end;
        const char32_t c = next_utf8_char(rest, k);
        if (is_unicode_space(c) || c == '<' || c == '>' || c == ')' || c == '"') break;
        end = k;
      }
      while (end > 0 && std::string_view(".,;:!?").find(rest[end - 1]) != std::string_view::npos) --end;
      const std::string address = esc(rest.substr(0, end));
      out += fmt::format("<a href=\"{}\">{}</a>", address, address);
      i += end;
      continue;
    }
    if (rest.starts_with("**") || rest.starts_with("__") || rest.starts_with("~~")) {
      const std::string_view pair = rest.substr(0, 2);
      const std::size_t close = text.find(pair, i + 2);
      // Some text must lie between the marks, so "****" doesn't become an empty bold element.
      if (close != std::string_view::npos && close > i + 2) {
        const std::string_view tag = pair == "~~" ? "del" : "strong";
        out += fmt::format("<{}>{}</{}>", tag, inline_text_at(text.substr(i + 2, close - i - 2), depth + 1), tag);
        i = close + 2;
        continue;
      }
    }
    const char c = text[i];
    if (c == '*' || c == '_') {
      // An underscore with a letter or digit before it can't open, and one with a letter or digit
      // behind it can't close, which keeps names such as snake_case_name whole.
      const bool after_word = c == '_' && i > 0 && is_ascii_alnum(text[i - 1]);
      const std::size_t close = after_word ? std::string_view::npos : text.find(c, i + 1);
      if (close != std::string_view::npos) {
        const std::string_view inner = text.substr(i + 1, close - i - 1);
        const bool word_after = c == '_' && close + 1 < text.size() && is_ascii_alnum(text[close + 1]);
        if (!inner.empty() && !inner.starts_with(' ') && !inner.ends_with(' ') && !word_after) {
          out += "<em>" + inline_text_at(inner, depth + 1) + "</em>";
          i = close + 1;
          continue;
        }
      }
    }
    out += esc(text.substr(i, 1));
    ++i;
  }
  return out;
}

// Cuts code spans out before the other inline marks are read, so a '*' inside backticks stays
// literal. A run of n backticks closes at the next n: "``a`b``" gives the code "a`b". Without a
// partner the backticks are written as they are, and the text behind them is read on.
std::string inline_at(std::string_view text, int depth) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t tick = text.find('`', i);
    if (tick == std::string_view::npos) {
      out += inline_text_at(text.substr(i), depth);
      break;
    }
    out += inline_text_at(text.substr(i, tick - i), depth);
    std::size_t n = 0;
    while (tick + n < text.size() && text[tick + n] == '`') ++n;
    const std::size_t close = text.find(std::string(n, '`'), tick + n);
    if (close != std::string_view::npos) {
      out += "<code>" + esc(trim_text(text.substr(tick + n, close - tick - n))) + "</code>";
      i = close + n;
    } else {
      out += esc(text.substr(tick, n));
      i = tick + n;
    }
  }
  return out;
}

// Needs a '|' as well as a '-', so "| --- | :-: |" is a separator while a bare "---" stays a rule.
bool table_separator(std::string_view line) {
  const std::string_view t = trim_text(line);
  return t.find('-') != std::string_view::npos && t.find('|') != std::string_view::npos &&
         t.find_first_not_of("|-: ") == std::string_view::npos;
}

// Asked from a paragraph's second line on. The first line is taken without it, so "#tag", which is
// no heading, still starts a paragraph.
bool ends_paragraph(std::string_view line) {
  const std::string_view t = trim_text(line);
  return t.empty() || t.starts_with('#') || (t.size() >= 3 && t.starts_with("```")) || t.starts_with('>') ||
         is_rule(t) || list_marker(t).is_item;
}

// Up to `count` leading white-space characters of the line removed.
std::string_view drop_spaces(std::string_view line, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < line.size(); ++taken) {
    std::size_t k = i;
    if (!is_unicode_space(next_utf8_char(line, k))) break;
    i = k;
  }
  return line.substr(i);
}

bool numbered(std::string_view trimmed) { return !trimmed.empty() && is_ascii_digit(trimmed[0]); }

// lines[0] is the item's text without its marker and must exist; the others are its deeper lines
// with the indent taken off. If one of those is blank or opens a block, they go through
// render_blocks, which yields nested lists; otherwise the item is one wrapped text and its lines
// are joined with spaces.
std::string list_item_html(const std::vector<std::string>& lines, int depth) {
  std::string first = lines[0];
  std::string box;
  // The box needs the blank behind it: "[x] done" is a ticked task, "[x]done" is plain text.
  if (first.size() >= 4 && (first.starts_with("[ ] ") || first.starts_with("[x] ") || first.starts_with("[X] "))) {
    box = first[1] == ' ' ? "open" : "done";
    first = first.substr(4);
  }
  std::string content;
  if (lines.size() == 1) {
    content = inline_at(first, depth);
  } else {
    bool blocks = false;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      const std::string_view t = trim_text(lines[k]);
      if (t.empty() || list_marker(t).is_item || t.starts_with("```") || t.starts_with('#') || t.starts_with('>'))
        blocks = true;
    }
    if (blocks) {
      Lines later(lines.begin() + 1, lines.end());
      content = inline_at(trim_text(first), depth) + render_blocks(later, depth + 1);
    } else {
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k) content += ' ';
        content += inline_at(trim_text(k == 0 ? std::string_view(first) : std::string_view(lines[k])), depth);
      }
    }
  }
  if (box.empty()) return "<li>" + content + "</li>";
  return fmt::format("<li class=\"task\"><input type=\"checkbox\" disabled{}>{}</li>", box == "done" ? " checked" : "",
                     content);
}

// Takes one block per round, starting at line i, and sets i behind it. A rule is tested before a
// list because "* * *" also starts like a list item, and a paragraph takes what no other test
// wanted. Quotes and list items come back here one level deeper with their own marks removed.
std::string render_blocks(const Lines& lines, int depth) {
  std::string out;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view t = trim_text(line);
    // Blank lines separate blocks and write nothing. Past the depth limit each line becomes an
    // escaped paragraph, which ends the nesting.
    if (t.empty() || depth > kMaxDepth) {
      if (!t.empty()) out += "<p>" + esc(t) + "</p>";
      ++i;
      continue;
    }
    if (t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"))) {
      const std::string_view marker = fence_marker(t);
      const Language lang = fence_language(t.substr(marker.size()));
      std::string code;
      std::size_t j = i + 1;
      for (; j < lines.size() && !ltrim(lines[j]).starts_with(marker); ++j) {
        if (j > i + 1) code += '\n';
        code += lines[j];
      }
      out += "<pre><code>" + render_rows(tokenize(code, lang)) + "</code></pre>";
      // Steps over the closing line if there is one; an unclosed fence has taken all the remaining
      // lines.
      i = j < lines.size() ? j + 1 : j;
      continue;
    }
    std::size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // One to six '#' and then a blank: "#tag" and a run of seven go on to the tests below.
    if (hashes >= 1 && hashes <= 6 && hashes < t.size() && t[hashes] == ' ') {
      std::string_view text = trim_text(t.substr(hashes));
      while (text.ends_with('#')) text.remove_suffix(1);
      text = trim_text(text);
      out += fmt::format("<h{}>{}</h{}>", hashes, inline_at(text, depth), hashes);
      ++i;
      continue;
    }
    if (is_rule(t)) {
      out += "<hr>";
      ++i;
      continue;
    }
    if (t.starts_with('>')) {
      // Owns copies of the lines, each without its '>' and one blank. The inner views point into
      // it, so it must live until render_blocks returns. For ">> a" the copy is "> a", which gives
      // a quote within the quote.
      std::vector<std::string> taken;
      while (i < lines.size()) {
        std::string_view l = ltrim(lines[i]);
        if (l.empty() || !l.starts_with('>')) break;
        l.remove_prefix(1);
        if (l.starts_with(' ')) l.remove_prefix(1);
        taken.emplace_back(l);
        ++i;
      }
      Lines inner(taken.begin(), taken.end());
      out += "<blockquote>" + render_blocks(inner, depth + 1) + "</blockquote>";
      continue;
    }
    // A '|' alone makes no table; the next line must be the separator. i += 2 skips both, and body
    // rows run until a line is blank or has no '|'.
    if (t.find('|') != std::string_view::npos && i + 1 < lines.size() && table_separator(lines[i + 1])) {
      out += "<table><thead><tr>";
      for (const std::string& cell : markdown_table_cells(line)) out += "<th>" + cell + "</th>";
      out += "</tr></thead><tbody>";
      i += 2;
      while (i < lines.size() && lines[i].find('|') != std::string_view::npos && !is_blank(lines[i])) {
        out += "<tr>";
        for (const std::string& cell : markdown_table_cells(lines[i])) out += "<td>" + cell + "</td>";
        out += "</tr>";
        ++i;
      }
      out += "</tbody></table>";
      continue;
    }
    if (const ListMarker first = list_marker(t); first.is_item) {
      const bool kind = numbered(t);
      const std::size_t indent = indent_width(line);
      // Where the item's text begins: "  - a" has indent 2 and column 4. Deeper lines lose at most
      // that much, so a line nested further keeps the rest of its indent for the next level.
      const std::size_t column = indent + first.content_offset;
      std::vector<std::vector<std::string>> items;
      std::size_t j = i;
      // Gathers the lines of one list. A line at the list's indent starts an item, a deeper one
      // joins the last item, and a shallower one ends the list.
      while (j < lines.size()) {
        const std::string_view l = lines[j];
        const std::string_view lt = trim_text(l);
        const std::size_t w = indent_width(l);
        if (!lt.empty()) {
          if (w == indent) {
            const ListMarker m = list_marker(lt);
            // A change between "-" and "1." ends this list, and the next round of the outer loop
            // starts another.
            if (!m.is_item || numbered(lt) != kind) break;
            items.push_back({std::string(lt.substr(m.content_offset))});
          } else if (w < indent) {
            break;
          } else {
            if (items.empty()) break;
            // With "- a" above "  - b", the second line is stored as "- b" under item "a" and
            // becomes a nested list.
            items.back().emplace_back(drop_spaces(l, std::min(w, column)));
          }
          ++j;
          continue;
        }
        // A blank line stays in the list only if the next line is deeper or is an item at this
        // indent. The empty line added below then makes list_item_html treat the item as blocks.
        if (j + 1 >= lines.size() || is_blank(lines[j + 1])) break;
        const std::size_t next_w = indent_width(lines[j + 1]);
        if (next_w < indent || (next_w == indent && !list_marker(trim_text(lines[j + 1])).is_item)) break;
        items.back().emplace_back();
        ++j;
      }
      out += kind ? "<ol>" : "<ul>";
      for (const auto& item : items) out += list_item_html(item, depth + 1);
      out += kind ? "</ol>" : "</ul>";
      i = std::max(j, i + 1);
      continue;
    }
    std::vector<std::string> parts;
    std::size_t j = i;
    // The first line is taken without a test, since no block above wanted it, so this branch
    // consumes at least one line.
    do {
      std::string rendered = inline_at(trim_text(lines[j]), depth);
      // Two trailing blanks ask for a line break. They're read off the raw line, because trimming
      // has taken them from the rendered one.
      if (lines[j].ends_with("  ")) rendered += "<br>";
      parts.push_back(std::move(rendered));
      ++j;
    } while (j < lines.size() && !ends_paragraph(lines[j]));
    std::string joined;
    for (std::size_t k = 0; k < parts.size(); ++k) joined += (k ? "\n" : "") + parts[k];
    out += "<p>" + joined + "</p>";
    i = j;
  }
  return out;
}

// ---- The source page ----

constexpr std::string_view kPageStyle = R"css(
body{--bg:#14161b;--fg:#e0e2ea;--comment:#9b9ea4;--string:#b3f6c0;--special:#8cf8f7;--ident:#a6dbff;--linenr:#4f5258;--nontext:#4f5258;--sl-bg:#4f5258;--visual:#4f5258;--rule:#4f5258;--sl-fg:#e0e2ea;--added:#b3f6c0;--removed:#ffc0b9;--lh:16px}
@media (prefers-color-scheme: light){body{--bg:#e0e2ea;--fg:#14161b;--comment:#4f5258;--string:#005523;--special:#007373;--ident:#004c73;--linenr:#9b9ea4;--nontext:#9b9ea4;--sl-bg:#9b9ea4;--visual:#9b9ea4;--rule:#9b9ea4;--sl-fg:#14161b;--added:#005523;--removed:#590008}:root{--ft:var(--ft-l)}}
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{display:flex;flex-direction:column;min-height:100vh;background:var(--bg);color:var(--fg);font:13px/var(--lh) "SF Mono",ui-monospace,Menlo,Monaco,"Cascadia Mono",Consolas,"DejaVu Sans Mono",monospace;font-kerning:none;font-variant-ligatures:none;font-synthesis:none}
::selection{background:var(--visual)}
main{flex:1;display:flex;flex-direction:column;padding-bottom:calc(2*var(--lh))}
.src{overflow-x:auto}
.l{display:flex;min-height:var(--lh)}
.n{flex:0 0 var(--nw,4ch);width:var(--nw,4ch);padding-right:1ch;text-align:right;color:var(--linenr);user-select:none;position:sticky;left:0;background:var(--bg)}
.c{white-space:pre;flex:1}
.src .l:first-child .c:first-letter{background:var(--fg);color:var(--bg);mix-blend-mode:difference}
.eob{flex:1;overflow:hidden}
.eob .n{text-align:left;color:var(--nontext)}
.k,.g,.h,.b{font-weight:bold}.i{font-style:italic}.s{color:var(--string)}.cm{color:var(--comment)}.f,.x,.hu{color:var(--special)}.y{color:var(--ident)}.ad{color:var(--added)}.de{color:var(--removed)}
footer{position:fixed;left:0;right:0;display:flex;height:var(--lh);white-space:nowrap;overflow:hidden}
.status{bottom:var(--lh);background:var(--sl-bg);color:var(--sl-fg)}
.cmd{bottom:0;background:var(--bg)}
.fill{flex:1}.ruler{min-width:14ch}.msg{overflow:hidden;text-overflow:ellipsis}
input[name=v]{position:absolute;opacity:0;pointer-events:none}
.tg{color:var(--comment);cursor:pointer;margin-left:1ch}.tg:before{content:"["}.tg:after{content:"]"}
#v-s:checked~footer .tg-s,#v-r:checked~footer .tg-r{color:var(--fg)}
#v-s:checked~main .md{display:none}#v-r:checked~main .src{display:none}
.md{max-width:88ch;padding:0 1ch 0 5ch;white-space:normal}
.md h1,.md h2,.md h3,.md h4,.md h5,.md h6{font-size:inherit;font-weight:bold;margin:var(--lh) 0}
.md h1:before{content:"# "}.md h2:before{content:"## "}.md h3:before{content:"### "}.md h4:before{content:"#### "}.md h5:before{content:"##### "}.md h6:before{content:"###### "}
.md p,.md ul,.md ol,.md blockquote,.md table,.md pre{margin:var(--lh) 0}
.md ul{list-style:none;padding-left:2ch}.md ul>li:before{content:"- ";color:var(--special)}.md ol{padding-left:3ch}.md ol>li::marker{color:var(--special)}
.md li.task:before{content:none}.md li.task input{accent-color:var(--special);margin:0 1ch 0 -2ch}
.md a{color:var(--fg);text-decoration:underline}.md code{color:var(--special)}
.md pre{overflow-x:auto}.md pre .n{flex-basis:4ch;width:4ch}
.md blockquote{margin-left:0;padding-left:2ch;color:var(--special);position:relative}.md blockquote:before{content:">";position:absolute;left:0}
.md hr{border:0;height:var(--lh);margin:0}.md hr:before{content:"---";color:var(--special)}
.md table{border-collapse:collapse}.md td,.md th{padding:0 1ch;border-left:1px solid var(--rule)}.md th{font-weight:bold}
.md img{max-width:100%}.md .fm{color:var(--comment)}.md del{text-decoration:line-through}
@media (max-width:640px){body{font-size:12px;--lh:15px}.c{white-space:pre-wrap;word-break:break-all}.md{padding-left:1ch}}
)css";

std::string lower_ext_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return ascii_lower(name.substr(dot + 1));
}

}  // namespace

// ---- Public: the highlighter ----

Language language_for_ext(std::string_view ext) {
  struct Row {
    Language lang;
    std::initializer_list<std::string_view> exts;
  };
  static const Row rows[] = {
      {Language::CFamily, {"c", "h", "m", "cc", "mm", "cs", "cpp", "hpp", "php", "zig", "vim"}},
      {Language::Rust, {"rs"}},
      {Language::Script, {"js", "ts", "mjs", "cjs", "jsx", "tsx"}},
      {Language::Python, {"py"}},
      {Language::Swift, {"swift"}},
      {Language::Kotlin, {"kt", "kts", "java", "dart", "gradle"}},
      {Language::Go, {"go"}},
      {Language::Ruby, {"rb", "ex", "exs", "r"}},
      {Language::Shell, {"sh", "zsh", "ps1", "bash", "fish"}},
      {Language::Sql, {"sql"}},
      {Language::Lua, {"lua", "hs", "applescript"}},
      {Language::Css, {"css", "scss", "less"}},
      {Language::Json, {"json", "jsonc", "jsonl"}},
      {Language::Yaml, {"yml", "yaml"}},
      {Language::Toml, {"toml", "ini", "cfg", "conf", "lock"}},
      {Language::Html, {"html", "htm", "xml", "svg", "plist", "xhtml"}},
      {Language::Diff, {"diff", "patch"}},
      {Language::Markdown, {"md", "mdx", "markdown"}},
  };
  // `ext` is compared as given, so it must come in lower case and without its dot, as
  // fence_language and render_source_page pass it.
  for (const Row& row : rows)
    if (std::find(row.exts.begin(), row.exts.end(), ext) != row.exts.end()) return row.lang;
  return Language::Plain;
}

// Maps language names such as "python" or "shell" first, then lets language_for_ext try the word,
// which covers "js", "rs" or "cpp". An unknown word gives Plain.
Language fence_language(std::string_view info) {
  const std::string word = ascii_lower(first_word(info));
  if (word.empty()) return Language::Plain;
  if (word == "rust") return Language::Rust;
  if (one_of(word, {"node", "javascript", "typescript"})) return Language::Script;
  if (one_of(word, {"python", "python3"})) return Language::Python;
  if (one_of(word, {"java", "kotlin"})) return Language::Kotlin;
  if (one_of(word, {"ruby", "elixir"})) return Language::Ruby;
  if (one_of(word, {"sh", "zsh", "bash", "shell", "console", "powershell"})) return Language::Shell;
  if (word == "yaml") return Language::Yaml;
  if (word == "json") return Language::Json;
  if (one_of(word, {"html", "xml"})) return Language::Html;
  if (word == "markdown") return Language::Markdown;
  if (one_of(word, {"txt", "text", "plain"})) return Language::Plain;
  return language_for_ext(word);
}

// The tokenizers here add tokens only through this function, which keeps two rules: no token is
// empty, and neighbours never share a class. Ten blanks pushed one by one end as one token, so
// render_rows has fewer spans to write.
void push_token(std::vector<Token>& tokens, std::string_view cls, std::string_view text) {
  if (text.empty()) return;
  if (!tokens.empty() && tokens.back().cls == cls) {
    tokens.back().text.append(text);
    return;
  }
  tokens.push_back({cls, std::string(text)});
}

// Plain text is one run without a class. The default case is for languages that have a row in
// profile(); a new enumerator needs a row there or a case here.
std::vector<Token> tokenize(std::string_view text, Language lang) {
  switch (lang) {
    case Language::Plain: {
      std::vector<Token> out;
      push_token(out, "", text);
      return out;
    }
    case Language::Html: return tokenize_html(text);
    case Language::Diff: return tokenize_diff(text);
    case Language::Markdown: return MarkdownSource().run(text);
    default: return Scanner(text, lang).run();
  }
}

// Writes one row per line, numbered from 1. A row is opened by its first text, or on closing if it
// has none, so a final line feed adds no row: "a\nb\n" gives two rows, and empty text gives one
// blank row. A token that spans lines gets a span of its own in each row, so no tag crosses a row.
std::string render_rows(const std::vector<Token>& tokens) {
  std::size_t size = 0;
  for (const Token& t : tokens) size += t.text.size() + 24;
  std::string out;
  out.reserve(size + size / 2);
  std::size_t number = 1;
  bool open = false;  // a row is begun and not yet closed
  bool empty = true;  // the begun row holds nothing yet
  auto begin = [&] {
    out += "<div class=\"l\"><span class=\"n\">";
    fmt::format_to(std::back_inserter(out), "{}", number++);
    out += "</span><span class=\"c\">";
    open = true;
    empty = true;
  };
  auto end = [&] {
    if (!open) begin();
    if (empty) out += ' ';
    out += "</span></div>";
    open = false;
  };
  for (const Token& t : tokens) {
    std::string_view rest = t.text;
    for (;;) {
      const std::size_t nl = rest.find('\n');
      std::string_view piece = rest.substr(0, nl);
      while (piece.ends_with('\r')) piece.remove_suffix(1);
      if (!piece.empty()) {
        if (!open) begin();
        empty = false;
        if (t.cls.empty()) {
          append_escaped_html(out, piece);
        } else {
          out += "<span class=\"";
          out += t.cls;
          out += "\">";
          append_escaped_html(out, piece);
          out += "</span>";
        }
      }
      if (nl == std::string_view::npos) break;
      end();
      rest = rest.substr(nl + 1);
    }
  }
  // Closes a last line that had no line feed; number is still 1 only when no row was begun.
  if (open || number == 1) end();
  return out;
}

// ---- Public: Markdown ----

ListMarker list_marker(std::string_view t) {
  // `t` must have its leading white space removed. content_offset is the length of the marker with
  // its blank: 2 for "- a", 4 for "12. a".
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && t[1] == ' ') return {true, 2};
  // Counting goes up to ten digits, so that a number longer than nine is noticed and refused
  // below.
  std::size_t d = 0;
  while (d < t.size() && d < 10 && is_ascii_digit(t[d])) ++d;
  if (d >= 1 && d <= 9 && d + 1 < t.size() && (t[d] == '.' || t[d] == ')') && t[d + 1] == ' ') return {true, d + 2};
  return {};
}

// White space is taken out first, so "- - -" and "---" both count; "--" is too short, and "-*-"
// mixes marks.
bool is_rule(std::string_view t) {
  std::string solid;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t start = i;
    if (!is_unicode_space(next_utf8_char(t, i))) solid.append(t.substr(start, i - start));
  }
  if (solid.size() < 3) return false;
  const char c = solid[0];
  return (c == '-' || c == '*' || c == '_') && solid.find_first_not_of(c) == std::string::npos;
}

// Returns finished HTML, so the caller puts the cells into the table without escaping them again.
// "| a | b |" loses its outer bars and gives two cells; a line of nothing but bars gives one empty
// cell.
std::vector<std::string> markdown_table_cells(std::string_view line) {
  std::string_view t = trim_text(line);
  while (t.starts_with('|')) t.remove_prefix(1);
  while (t.ends_with('|')) t.remove_suffix(1);
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = t.find('|', start);
    cells.push_back(render_inline(trim_text(t.substr(start, bar == std::string_view::npos ? bar : bar - start))));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

// A tab counts as four wherever it stands, not up to the next tab stop. Lists compare these widths
// to tell siblings from nested lines.
std::size_t indent_width(std::string_view line) {
  std::size_t w = 0;
  for (char c : line) {
    if (c == ' ') w += 1;
    else if (c == '\t') w += 4;
    else break;
  }
  return w;
}

std::string render_inline(std::string_view text) { return inline_at(text, 0); }

// Prepares the text before the blocks are rendered: HTML comments are taken out first, then a
// front matter block. `text` owns what `lines` points into, so it has to live until the return.
std::string render_markdown(std::string_view given) {
  std::string text;
  for (std::size_t i = 0; i < given.size();) {
    const std::size_t open = given.find("<!--", i);
    if (open == std::string_view::npos) {
      text.append(given.substr(i));
      break;
    }
    // Blanks and tabs before a comment go with it; two blanks left at a line's end would make a
    // paragraph add a line break.
    std::string_view before = given.substr(i, open - i);
    while (before.ends_with(' ') || before.ends_with('\t')) before.remove_suffix(1);
    text.append(before);
    const std::size_t close = given.find("-->", open + 4);
    // An unclosed comment drops the rest of the text.
    if (close == std::string_view::npos) break;
    i = close + 3;
  }
  Lines lines = split_lines(text);
  std::string out;
  auto rtrimmed = [](std::string_view l) {
    while (!l.empty() && is_ascii_space(l.back())) l.remove_suffix(1);
    return l;
  };
  // Front matter needs "---" as the first line and a second such line later; the lines between are
  // shown as highlighted YAML and the block is removed from `lines`. Without the second one
  // nothing is removed, and the first becomes a rule.
  if (!lines.empty() && rtrimmed(lines[0]) == "---") {
    for (std::size_t end = 1; end < lines.size(); ++end) {
      if (rtrimmed(lines[end]) != "---") continue;
      std::string meta;
      for (std::size_t k = 1; k < end; ++k) meta += (k > 1 ? "\n" : "") + std::string(lines[k]);
      out += "<pre class=\"fm\"><code>" + render_rows(tokenize(meta, Language::Yaml)) + "</code></pre>";
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(end + 1));
      break;
    }
  }
  return out + render_blocks(lines, 0);
}

// ---- Public: file types and the source page ----

std::optional<FileType> file_type_for_ext(std::string_view ext) {
  // An extension that no type lists falls back to the type named "other"; nothing is returned only
  // if the map lacks that one too.
  const std::string lower = ascii_lower(ext);
  const auto& types = file_type_map().types;
  for (const FileType& t : types)
    if (std::find(t.exts.begin(), t.exts.end(), lower) != t.exts.end()) return t;
  for (const FileType& t : types)
    if (t.type == "other") return t;
  return std::nullopt;
}

bool drawer_formats_path(const std::filesystem::path& path) {
  const std::string name = lossy_utf8(path.filename().native());
  const std::size_t dot = name.rfind('.');
  // A name without a dot is turned down here, and so is one like ".bashrc", whose only dot is its
  // first character.
  if (dot == std::string::npos || dot == 0) return false;
  auto type = file_type_for_ext(name.substr(dot + 1));
  return type && (type->view == "code" || type->view == "markdown");
}

// The close is searched for behind the open: with "[" and "]", the text "a][b]" gives "b". Nothing
// is returned if either is missing.
std::optional<std::string> text_between(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t a = text.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t from = a + open.size();
  const std::size_t b = text.find(close, from);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, b - from));
}

// Builds the whole page as one string: the source rows, filler rows of "~" below them, and two
// footer lines with the name, line count and byte count. For Markdown the page holds both the
// highlighted source and the rendered form, switched by radio buttons and the style sheet without
// a script. Names and paths are escaped where they enter the HTML.
std::string render_source_page(std::string_view name, std::string_view folder, std::string_view text) {
  const std::string ext = lower_ext_of(name);
  const auto type = file_type_for_ext(ext);
  const std::string dark = type ? type->dark : "#9aa0a6";
  const std::string light = type ? type->light : "#5f6368";
  const bool markdown = type && type->view == "markdown";
  const Language lang = markdown ? Language::Markdown : language_for_ext(ext);
  const std::size_t lines = split_lines(text).size();
  const std::size_t digits = fmt::format("{}", std::max<std::size_t>(lines, 1)).size();
  // One column more than the digits, and at least four: 120 lines give 4 and 12345 lines give 6.
  // An empty text is counted as one line for this.
  const std::size_t width = std::max<std::size_t>(digits + 1, 4);
  const std::string_view position = lines <= 60 ? "All" : "Top";
  std::string full = std::string(name);
  if (!folder.empty()) {
    std::string_view f = folder;
    while (f.ends_with('/') || f.ends_with('\\')) f.remove_suffix(1);
    // For the folder "/" trimming leaves nothing, and the result is still "/name".
    full = std::string(f) + "/" + std::string(name);
  }
  std::string shown = full;
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || *home_env == '\0') home_env = std::getenv("USERPROFILE");
  std::string_view home = home_env != nullptr ? home_env : "";
  while (home.ends_with('/') || home.ends_with('\\')) home.remove_suffix(1);
  // The character behind the home folder must be a separator, so with the home /home/al the path
  // /home/alice/x is left alone. A home of "/" is trimmed to nothing and shortens no path.
  if (!home.empty() && full.size() > home.size() && std::string_view(full).starts_with(home) &&
      (full[home.size()] == '/' || full[home.size()] == '\\'))
    shown = "~" + full.substr(home.size());

  const std::string rows = render_rows(tokenize(text, lang));
  std::string eob;
  for (int k = 0; k < 200; ++k) eob += "<div class=\"l\"><span class=\"n\">~</span></div>";
  std::string toggles;
  std::string page;
  page.reserve(rows.size() + eob.size() + (markdown ? text.size() * 2 : 0) + 8192);
  page += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<meta name=\"color-scheme\" content=\"dark light\">";
  page += fmt::format("<meta name=\"tamlix-source\" content=\"{}\">", escape_html_text(full));
  page += fmt::format("<title>{}</title>", escape_html_text(name));
  // The style sheet goes in as an argument, so the formatter doesn't read its braces; those in the
  // format string itself have to be doubled. --ft, --ft-l and --nw are the values that depend on
  // the file.
  page += fmt::format("<style>:root{{--ft:{};--ft-l:{}}}body{{--nw:{}ch}}{}</style></head>", dark, light, width,
                      kPageStyle);
  page += "<body>";
  if (markdown) {
    // The inputs stand before main and the footer because the style sheet reaches both with "~",
    // which selects later siblings only.
    page += "<input type=\"radio\" name=\"v\" id=\"v-s\" checked><input type=\"radio\" name=\"v\" id=\"v-r\"><main><div "
            "class=\"src\">";
    page += rows;
    page += "</div><article class=\"md\">";
    page += render_markdown(text);
    page += "</article><div class=\"eob\">";
    toggles = "<label for=\"v-s\" class=\"tg tg-s\">source</label><label for=\"v-r\" class=\"tg tg-r\">rendered</label>";
  } else {
    page += "<main><div class=\"src only\">";
    page += rows;
    page += "</div><div class=\"eob\">";
  }
  page += eob;
  page += "</div></main>";
  page += fmt::format(
      "<footer class=\"status\"><span class=\"file\">{} [RO]</span><span class=\"fill\"></span><span "
      "class=\"ruler\">1,1</span><span class=\"pct\">{}</span></footer>",
      escape_html_text(name), position);
  page += fmt::format(
      "<footer class=\"cmd\"><span class=\"msg\">&quot;{}&quot; [readonly] {}L, {}B</span><span "
      "class=\"fill\"></span>{}</footer>",
      escape_html_text(shown), lines, text.size(), toggles);
  page += "</body></html>";
  return page;
}

// Makes a file name from free text: ASCII letters, digits, '-', '.' and '_' stay, and a run of
// anything else becomes one '-'. "../My file (1).txt" gives "My-file-1.txt": the dots in front go,
// then the '-' that stood for the slash, and the "-." left by the bracket becomes ".". If nothing
// is left, the name is "file".
std::string safe_path_component(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_utf8_char(text, i);
    if (c < 0x80 && (is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_')) {
      out.append(text.substr(start, i - start));
    } else if (!out.ends_with('-')) {
      out += '-';
    }
  }
  while (out.starts_with('-')) out.erase(0, 1);
  while (out.ends_with('-')) out.pop_back();
  out = replace_all(std::move(out), "-.", ".");
  return out.empty() ? "file" : out;
}

}  // namespace tamlix::core
