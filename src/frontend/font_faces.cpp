#include "frontend/font_faces.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text.hpp"

namespace tamlix::frontend {
namespace {

constexpr auto npos = std::string_view::npos;

// Index just past the comment or string that starts at `i`; `i` when none does.
std::size_t past_comment_or_string(std::string_view css, std::size_t i) {
  if (css.substr(i, 2) == "/*") {
    const auto end = css.find("*/", i + 2);
    return end == npos ? css.size() : end + 2;
  }
  if (css[i] == '"' || css[i] == '\'') {
    const char quote = css[i];
    for (std::size_t j = i + 1; j < css.size(); ++j) {
      if (css[j] == '\\') {
        ++j;
      } else if (css[j] == quote || css[j] == '\n') {
        return j + 1;
      }
    }
    return css.size();
  }
  return i;
}

// Where a value that starts at `i` ends: the first ';', '{' or '}' outside
// comments, strings and brackets. Each top-level comma on the way goes to
// `commas`.
std::size_t value_end(std::string_view css, std::size_t i, std::vector<std::size_t>* commas = nullptr) {
  int depth = 0;
  while (i < css.size()) {
    if (const auto past = past_comment_or_string(css, i); past != i) {
      i = past;
      continue;
    }
    const char c = css[i];
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      if (c == ';' || c == '{' || c == '}') return i;
      if (c == ',' && commas != nullptr) commas->push_back(i);
    }
    ++i;
  }
  return i;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_generic_family(std::string_view word) {
  static constexpr std::array<std::string_view, 13> generic = {
      "serif",         "sans-serif",   "monospace", "cursive", "fantasy", "system-ui", "ui-serif",
      "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",  "math",    "fangsong"};
  const std::string lower = core::ascii_lower(word);
  for (auto g : generic)
    if (lower == g) return true;
  return false;
}

bool is_keyword(std::string_view word) {
  static constexpr std::array<std::string_view, 5> wide = {"inherit", "initial", "unset", "revert", "revert-layer"};
  const std::string lower = core::ascii_lower(word);
  for (auto w : wide)
    if (lower == w) return true;
  // Vendor names (-apple-system, -webkit-body) are the engine's, not fonts'.
  return is_generic_family(word) || word.starts_with('-');
}

struct Item {
  std::string_view text;       // as written, trimmed
  std::optional<std::string> face;  // the face it names, when it plainly names one
  bool generic = false;
  bool var = false;
  bool quoted = false;
  bool plain = true;  // a face, a keyword or a var(): nothing else
};

Item read_item(std::string_view raw) {
  Item item;
  item.text = core::trim_text(raw);
  const std::string_view t = item.text;
  if (t.empty()) {
    item.plain = false;
  } else if (t.front() == '"' || t.front() == '\'') {
    const bool whole = past_comment_or_string(t, 0) == t.size() && t.size() >= 2 && t.back() == t.front();
    const std::string_view inner = whole ? t.substr(1, t.size() - 2) : std::string_view{};
    if (whole && !inner.empty() && inner.find('\\') == npos) {
      item.face = std::string(inner);
      item.quoted = true;
    } else {
      item.plain = false;
    }
  } else if (core::ascii_lower(t.substr(0, 4)) == "var(" && t.back() == ')') {
    item.var = true;
  } else {
    // An unquoted face is words of name characters, none starting with a digit.
    std::string face;
    std::size_t i = 0;
    bool words = true;
    while (i < t.size() && words) {
      const std::size_t start = i;
      while (i < t.size() && is_name_char(t[i])) ++i;
      if (i == start || (t[start] >= '0' && t[start] <= '9')) words = false;
      if (!face.empty()) face += ' ';
      face.append(t.substr(start, i - start));
      while (i < t.size() && is_space(t[i])) ++i;
    }
    if (!words) {
      item.plain = false;
    } else if (face.find(' ') == std::string::npos && is_keyword(face)) {
      item.generic = is_generic_family(face);
    } else {
      item.face = std::move(face);
    }
  }
  return item;
}

// The property's value with its missing faces out, or none when it keeps
// them all or is not a font list.
std::optional<std::string> pared_value(std::string_view property, std::string_view value,
                                       const std::vector<std::size_t>& commas, std::size_t value_at,
                                       const std::function<bool(std::string_view)>& has_face) {
  const std::string name = core::ascii_lower(property);
  const bool family = name == "font-family";
  const bool shorthand = name == "font";
  const bool custom = name.starts_with("--");
  if ((!family && !shorthand && !custom) || commas.empty()) return std::nullopt;
  std::vector<Item> items;
  std::size_t from = 0;
  for (const std::size_t comma : commas) {
    items.push_back(read_item(value.substr(from, comma - value_at - from)));
    from = comma - value_at + 1;
  }
  items.push_back(read_item(value.substr(from)));
  // The shorthand's first item carries the size and the like before its family.
  const std::size_t first = shorthand ? 1 : 0;
  bool generic = false, var = false, quoted = false;
  for (std::size_t i = first; i < items.size(); ++i) {
    if (!items[i].plain) return std::nullopt;
    generic = generic || items[i].generic;
    var = var || items[i].var;
    quoted = quoted || items[i].quoted;
  }
  if (shorthand && !items.back().generic) return std::nullopt;
  if (custom && !generic && !(var && quoted)) return std::nullopt;
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (i < first || !items[i].face || has_face(*items[i].face)) kept.push_back(items[i].text);
  if (kept.size() == items.size() || kept.size() == first) return std::nullopt;
  // The value's own space before and after the list stays.
  const std::string_view inner = core::trim_text(value);
  const auto lead = static_cast<std::size_t>(inner.data() - value.data());
  std::string out(value.substr(0, lead));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += ", ";
    out.append(kept[i]);
  }
  out.append(value.substr(lead + inner.size()));
  return out;
}

// Index just past the @font-face rule that starts at `i`; `i` when none does.
std::size_t past_font_face(std::string_view css, std::size_t i) {
  if (css[i] != '@' || core::ascii_lower(css.substr(i, 10)) != "@font-face") return i;
  std::size_t j = value_end(css, i + 10);
  if (j >= css.size() || css[j] != '{') return i;
  // On to the brace that closes the rule.
  for (int depth = 0; j < css.size();) {
    if (const auto past = past_comment_or_string(css, j); past != j) {
      j = past;
      continue;
    }
    if (css[j] == '{') ++depth;
    if (css[j] == '}' && --depth == 0) return j + 1;
    ++j;
  }
  return css.size();
}

struct Declaration {
  std::string_view property;
  std::size_t value_at = 0;
  std::size_t end = 0;  // the ';' or '}' after the value
  std::vector<std::size_t> commas;
};

// The declaration that starts at `i`, if one does: a property, a colon and a
// value ended by ';' or '}' (a selector with a colon runs on to a '{').
std::optional<Declaration> declaration_at(std::string_view css, std::size_t i) {
  while (i < css.size() && is_space(css[i])) ++i;
  const std::size_t start = i;
  while (i < css.size() && is_name_char(css[i])) ++i;
  if (i == start) return std::nullopt;
  Declaration d;
  d.property = css.substr(start, i - start);
  while (i < css.size() && is_space(css[i])) ++i;
  if (i >= css.size() || css[i] != ':') return std::nullopt;
  d.value_at = i + 1;
  d.end = value_end(css, d.value_at, &d.commas);
  if (d.end >= css.size() || css[d.end] == '{') return std::nullopt;
  return d;
}

}  // namespace

std::string without_missing_faces(std::string_view css, const std::function<bool(std::string_view)>& has_face) {
  std::string out;
  out.reserve(css.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < css.size()) {
    if (const auto past = past_comment_or_string(css, i); past != i) {
      i = past;
      continue;
    }
    if (const auto past = past_font_face(css, i); past != i) {
      i = past;
      continue;
    }
    const char c = css[i++];
    if (c != '{' && c != ';') continue;
    const auto d = declaration_at(css, i);
    if (!d) continue;
    const std::string_view value = css.substr(d->value_at, d->end - d->value_at);
    if (auto pared = pared_value(d->property, value, d->commas, d->value_at, has_face)) {
      out.append(css.substr(copied, d->value_at - copied));
      out += *pared;
      copied = d->end;
    }
    i = d->end;
  }
  out.append(css.substr(copied));
  return out;
}

std::vector<std::string> declared_faces(std::string_view css) {
  std::vector<std::string> faces;
  std::size_t i = 0;
  while (i < css.size()) {
    if (const auto past = past_comment_or_string(css, i); past != i) {
      i = past;
      continue;
    }
    const std::size_t past = past_font_face(css, i);
    if (past == i) {
      ++i;
      continue;
    }
    const std::string_view rule = css.substr(i, past - i);
    for (std::size_t j = rule.find('{') + 1; j < rule.size();) {
      const auto d = declaration_at(rule, j);
      if (!d) {
        j = value_end(rule, j) + 1;
        continue;
      }
      if (core::ascii_lower(d->property) == "font-family")
        if (auto face = read_item(rule.substr(d->value_at, d->end - d->value_at)).face) faces.push_back(*face);
      j = d->end + 1;
    }
    i = past;
  }
  return faces;
}

}  // namespace tamlix::frontend
