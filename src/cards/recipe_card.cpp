/*
 * Sorts the lines of a loosely shaped JSON item into ingredients, steps and notes, judges by
 * counts whether they make a recipe, and writes them back as a card. recipe_card_pages drives the
 * work: checks, snippets, body and pages pass through recipe_lines or distribute_loose_lines,
 * which append to one shared RecipeParts. Small tests such as heading_of, is_step_line and
 * measured make the choices from English words and the shape of a line. The output card is built
 * after the count test has passed; an item that fails it gives none and is left as it was.
 */
#include "cards/recipe_card.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cards/card_words.hpp"
#include "core/text.hpp"

namespace tamlix::cards {

using Json = nlohmann::ordered_json;

namespace {

// The word tables here are compared with lower-cased text, so an entry with a capital letter would
// not match. Two-word entries such as "make ahead" match a whole heading, because first_letter_run
// yields a single word.
constexpr std::array<std::string_view, 10> NOTES_HEADINGS = {"note", "notes", "tip", "tips", "why", "swaps",
                                                             "variations", "make ahead", "make-ahead", "serving"};
constexpr std::array<std::string_view, 14> STEPS_HEADINGS = {
    "steps", "step", "method", "instructions", "directions", "make it", "how to make it", "how to", "cook", "cook it",
    "preparation", "prep", "to make", "steps, continued"};
// The space belongs to the marker: "* salt" is a bullet, while "**Sauce**" is not and can still be
// read as a heading.
constexpr std::array<std::string_view, 5> RECIPE_BULLETS = {"- ", "• ", "* ", "– ", "· "};
// The stated size must equal the number of entries. A larger one would pad the array with empty
// views, and these would match the empty word that recipe_first_word returns for "2 eggs", turning
// that line into a step.
constexpr std::array<std::string_view, 117> STEP_VERBS = {
    "add", "adjust", "arrange", "assemble", "bake", "baste", "beat", "blend", "boil", "braise", "bring", "broil",
    "brown", "brush", "build", "butterfly", "chill", "chop", "combine", "cook", "cool", "cover", "crack", "crumble",
    "cut", "deglaze", "dice", "dip", "divide", "drain", "dredge", "drizzle", "drop", "dry", "dump", "finish", "flip",
    "fold", "form", "fry", "garnish", "get", "grate", "grill", "heat", "keep", "knead", "ladle", "lay", "layer", "let",
    "lower", "make", "marinate", "mash", "melt", "microwave", "mix", "pat", "peel", "place", "pound", "pour", "preheat",
    "press", "pull", "put", "reduce", "refrigerate", "remove", "repeat", "rest", "return", "rinse", "roast", "roll",
    "rub", "saute", "sauté", "scoop", "scrape", "sear", "season", "serve", "set", "shape", "shred", "simmer", "slice",
    "smash", "soak", "soften", "spoon", "spread", "sprinkle", "squeeze", "start", "steam", "stir", "store", "strain",
    "stuff", "swirl", "take", "taste", "thin", "toast", "top", "toss", "transfer", "trim", "turn", "uncover", "warm",
    "whisk", "wipe", "wrap"};
constexpr std::array<std::string_view, 4> INGREDIENT_LIST_PREFIXES = {"ingredients:", "you'll need:", "you need:",
                                                                      "shopping list:"};
constexpr std::array<std::string_view, 38> RECIPE_UNITS = {
    "cup", "cups", "tbsp", "tsp", "tablespoon", "tablespoons", "teaspoon", "teaspoons", "oz", "ounce",
    "ounces", "lb", "lbs", "pound", "pounds", "g", "kg", "ml", "l", "clove",
    "cloves", "can", "cans", "jar", "jars", "pinch", "dash", "handful", "stick", "sticks",
    "slice", "slices", "head", "bunch", "package", "packet", "tube", "box"};
constexpr std::array<std::string_view, 8> QUANTITY_WORDS = {"a", "an", "one", "two", "three", "four", "half", "few"};
constexpr std::string_view FRACTIONS = "½¼¾⅓⅔⅛";

template <class List>
bool listed(const List& list, std::string_view w) {
  return std::ranges::find(list, w) != list.end();
}

std::string trimmed(std::string_view t) { return std::string(core::trim_text(t)); }

// Drops leading white space one decoded character at a time, so multi-byte spaces go too. The end
// of the text is left alone, unlike with trimmed.
std::string_view drop_ws(std::string_view t) {
  while (!t.empty()) {
    std::size_t i = 0;
    if (!core::is_unicode_space(core::next_utf8_char(t, i))) break;
    t.remove_prefix(i);
  }
  return t;
}

bool is_letter(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)); }

// The fractions take several bytes each in UTF-8, so the table is decoded and compared by
// character rather than by byte.
bool is_fraction(char32_t c) {
  std::size_t i = 0;
  while (i < FRACTIONS.size())
    if (core::next_utf8_char(FRACTIONS, i) == c) return true;
  return false;
}

// The first run of letters, lower-cased.
std::string first_letter_run(std::string_view lower) {
  // Characters before the first letter are skipped and the first non-letter after it ends the run:
  // "2 tips: freeze" gives "tips". Text without letters gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(lower, i);
    if (!is_letter(c)) {
      if (!out.empty()) break;
      continue;
    }
    out.append(lower.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> ws_words(std::string_view text) { return core::split_runs(text, core::is_unicode_space); }

struct Heading {
  // The heading without its marks and closing colon; a remark in parentheses stays at the end.
  std::string text;
};

// Reads a line as a heading when it ends in a colon and has at most five words, is in capitals, or
// starts with "#". "For the sauce:" gives "For the sauce", and "SAUCE (optional)" gives "Sauce
// (optional)". Bullets, numbered steps and lines over 48 characters are turned away first, so that
// "1. Make the sauce:" stays a step.
std::optional<Heading> heading_of(std::string_view line) {
  if (core::char_count(line) > 48 || strip_bullet(line) || step_number_rest(line)) return std::nullopt;
  std::string_view w = core::trim_text(core::drop_leading(line, "#"));
  w = core::trim_text(core::drop_trailing(core::drop_leading(w, "*"), "*"));
  // All caps: at least three letters, and every letter before the first "(" upper case.
  std::size_t letters = 0;
  // Letters from the first "(" on may be lower case, so a remark does not spoil a heading in
  // capitals. Three letters are needed, which keeps a short "OK" from counting.
  bool caps = true;
  const std::size_t paren = w.find('(');
  for (std::size_t i = 0; i < w.size();) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(w, i);
    if (!is_letter(c)) continue;
    ++letters;
    if (at < paren && !g_unichar_isupper(static_cast<gunichar>(c))) caps = false;
  }
  caps = caps && letters >= 3;
  bool heading = false;
  if (w.ends_with(':')) heading = ws_words(w).size() <= 5 || caps;
  else heading = caps;
  if (!heading) heading = core::trim_text(line).starts_with('#');
  if (!heading) return std::nullopt;
  std::string_view text = core::trim_text(core::drop_trailing(w, ":"));
  std::string name, remark;
  if (const std::size_t p = text.find('('); p != std::string_view::npos) {
    name = trimmed(text.substr(0, p));
    remark = trimmed(text.substr(p));
  } else {
    name = std::string(text);
  }
  // Only the name is recased; the remark was split off above and keeps its own spelling.
  if (caps) name = core::capitalize_first(core::lower_text(name));
  return Heading{remark.empty() ? name : fmt::format("{} {}", name, remark)};
}

// Accepts a single string, or an array of strings and objects. An object gives the first string
// found under text, title or name, in that order; entries of other kinds are skipped, and a
// missing field gives an empty list.
std::vector<std::string> list_field(const Json* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (v->is_string()) out.push_back(v->get<std::string>());
  else if (v->is_array()) {
    for (const Json& e : *v) {
      if (e.is_string()) out.push_back(e.get<std::string>());
      else if (e.is_object()) {
        for (const char* key : {"text", "title", "name"}) {
          auto it = e.find(key);
          if (it != e.end() && it->is_string()) {
            out.push_back(it->get<std::string>());
            break;
          }
        }
      }
    }
  }
  return out;
}

// Array entries are joined by line breaks, so that recipe_lines still sees them as separate lines.
// Blank text counts as none, which lets callers test for presence alone.
std::optional<std::string> text_field(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) {
    if (core::trim_text(v->get_ref<const std::string&>()).empty()) return std::nullopt;
    return v->get<std::string>();
  }
  if (v->is_array()) {
    std::string out;
    bool first = true;
    for (const Json& e : *v)
      if (e.is_string()) {
        if (!first) out += "\n";
        out += e.get<std::string>();
        first = false;
      }
    if (core::trim_text(out).empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The pointer refers into the given object, so it holds only while that object lives and is not
// changed. A key with a null value still gives a pointer, not nullptr.
const Json* at(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Takes "2", "1/2", "2-3" and "1½". At least one digit or fraction sign is required, so a lone
// dash or an empty word is no number.
bool number_word(std::string_view w) {
  bool digit = false;
  for (std::size_t i = 0; i < w.size();) {
    const char32_t c = core::next_utf8_char(w, i);
    const bool num_char = (c >= '0' && c <= '9') || is_fraction(c) || c == '/' || c == '.' || c == U'–' || c == '-';
    if (!num_char) return false;
    digit = digit || (c >= '0' && c <= '9') || is_fraction(c);
  }
  return digit;
}

// Tells whether a line states an amount: it starts with a number, says "to taste", or holds a
// quantity directly followed by a unit. "Salt, a pinch" passes by the last way, as the comma is
// stripped and "a" stands before "pinch".
bool measured(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  if (!t.empty()) {
    std::size_t i = 0;
    const char32_t c = core::next_utf8_char(t, i);
    if ((c >= '0' && c <= '9') || is_fraction(c)) return true;
  }
  const std::string lower = core::lower_text(text);
  if (lower.find("to taste") != std::string::npos) return true;
  std::vector<std::string> words;
  for (std::string_view w : ws_words(lower)) words.emplace_back(core::drop_trailing(core::drop_leading(w, ",:;"), ",:;"));
  // Comparing k + 1 with the size, rather than subtracting from it, keeps the loop out when there
  // are no words, where an unsigned subtraction would wrap.
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    const std::string_view first = core::drop_trailing(core::drop_leading(words[k], "()"), "()");
    // The full stop is dropped so that "two tbsp." finds the unit "tbsp".
    const std::string_view second = core::drop_trailing(words[k + 1], ".");
    if ((number_word(first) || listed(QUANTITY_WORDS, first)) && listed(RECIPE_UNITS, second)) return true;
  }
  return false;
}

// Looser than is_step_line: a time, a temperature or an "until" counts as well, so "Oven at 200°
// for 20 min" passes. It serves the final count, not the sorting of lines.
bool step_like(std::string_view text) {
  if (listed(STEP_VERBS, recipe_first_word(text))) return true;
  const std::string lower = core::lower_text(text);
  return lower.find(" min") != std::string::npos || lower.find("°") != std::string::npos ||
         lower.find("minute") != std::string::npos || lower.find("until ") != std::string::npos;
}

// Without a "(" the find gives npos and the whole name is kept; "Sauce (optional)" becomes
// "Sauce", short enough to prefix a line.
std::string group_name(const std::string& group) { return trimmed(std::string_view(group).substr(0, group.find('('))); }

// Cuts at commas and semicolons outside parentheses: "flour, butter (soft, salted), salt." gives
// "flour", "butter (soft, salted)" and "salt". Empty pieces are dropped. Going byte by byte does
// not break UTF-8, since these ASCII marks do not occur inside a multi-byte character.
std::vector<std::string> split_outside_parens(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if ((c == ',' || c == ';') && depth < 1) {
      pieces.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    piece += c;
  }
  // The last piece has no separator after it, so it is added here.
  pieces.push_back(std::move(piece));
  std::vector<std::string> out;
  for (std::string& p : pieces) {
    std::string t = trimmed(core::drop_trailing(core::trim_text(p), "."));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::optional<std::string> strip_bullet(std::string_view line) {
  const std::string_view t = drop_ws(line);
  for (std::string_view b : RECIPE_BULLETS)
    if (t.starts_with(b)) return trimmed(t.substr(b.size()));
  return std::nullopt;
}

// Takes one or two digits, then ".", ")" or ":", then white space and some text. "Step 2: Mix"
// gives "Mix"; "2 cups" has no mark after the number and gives none.
std::optional<std::string> step_number_rest(std::string_view line) {
  std::string_view t = drop_ws(line);
  if (t.starts_with("Step ") || t.starts_with("step ")) t.remove_prefix(5);
  std::size_t digits = 0;
  while (digits < t.size() && core::is_ascii_digit(t[digits])) ++digits;
  if (digits == 0 || digits > 2) return std::nullopt;
  t.remove_prefix(digits);
  if (t.empty() || (t.front() != '.' && t.front() != ')' && t.front() != ':')) return std::nullopt;
  t.remove_prefix(1);
  const std::string_view rest = drop_ws(t);
  // Equal sizes mean no white space followed the mark, which keeps "1.5 cups flour" from being
  // read as step 1.
  if (rest.size() == t.size() || rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Skips leading punctuation, then takes the run of letters: "**Stir** well" gives "stir". A line
// whose first letter or digit is a digit gives an empty word, so "2 slices bread" is not taken for
// the verb "slice".
std::string recipe_first_word(std::string_view line) {
  std::string word;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    const char32_t c = core::next_utf8_char(line, j);
    if (core::is_unicode_alnum(c)) {
      if (!is_letter(c)) return {};
      break;
    }
    i = j;
  }
  while (i < line.size()) {
    const std::size_t start = i;
    if (!is_letter(core::next_utf8_char(line, i))) break;
    word.append(line.substr(start, i - start));
  }
  return core::lower_text(word);
}

bool is_step_line(std::string_view line) {
  const std::string_view t = core::trim_text(line);
  return step_number_rest(t).has_value() || listed(STEP_VERBS, recipe_first_word(t));
}

// The first word alone is enough, so "Tips for freezing" counts as well as "Tips".
bool is_notes_heading(std::string_view text) {
  const std::string lower = core::lower_text(text);
  return listed(NOTES_HEADINGS, lower) || listed(NOTES_HEADINGS, first_letter_run(lower)) || lower.starts_with("why ");
}

// The three prefixes admit longer forms such as "Method (oven)"; the other entries must match the
// whole trimmed heading.
bool is_steps_heading(std::string_view text) {
  const std::string lower = core::lower_text(core::trim_text(text));
  return listed(STEPS_HEADINGS, lower) || lower.starts_with("steps") || lower.starts_with("instructions") ||
         lower.starts_with("method");
}

bool is_swipe_hint(std::string_view text) {
  const std::string lower = core::lower_text(core::trim_text(text));
  return lower.starts_with("swipe") || lower.find("swipe for") != std::string::npos ||
         lower.find("next page") != std::string::npos;
}

// Walks the text line by line, with the current group, the notes flag and the numbered flag as its
// state. Plain lines collect in buffer until a blank line, heading, bullet, numbered line or the
// end closes the paragraph. Outside notes, "- 2 cups flour" becomes an ingredient and "- Stir in
// the flour" a step, unless bullets_are_steps sends both to the steps.
void recipe_lines(RecipeParts& parts, std::string_view text, bool bullets_are_steps) {
  std::string buffer;
  std::optional<std::string> group;
  bool in_notes = false, after_numbered = false;
  auto flush = [&] {
    std::string t = trimmed(buffer);
    buffer.clear();
    if (t.empty()) return;
    // After a numbered step, a paragraph that does not itself read as a step is taken as a closing
    // remark and goes to the notes. The next heading lifts this.
    if (in_notes || (after_numbered && !is_step_line(t))) parts.notes.push_back(std::move(t));
    else parts.steps.emplace_back(group, std::move(t));
  };
  const std::string normal = core::replace_all(std::string(text), "\r\n", "\n");
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = normal.find('\n', start);
    const std::string line = trimmed(std::string_view(normal).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (line.empty()) {
      flush();
    } else if (auto heading = heading_of(line)) {
      // The pending paragraph belongs to the section above, so it must be stored before the
      // heading changes the group and the flags.
      flush();
      in_notes = is_notes_heading(heading->text);
      // A heading that names a kind of content, such as "Method", clears the group; another, such
      // as "For the sauce", becomes the group of the lines under it.
      if (in_notes || is_steps_heading(heading->text) || core::ascii_lower(heading->text) == "ingredients") group.reset();
      else group = heading->text;
      after_numbered = false;
    } else if (auto bullet = strip_bullet(line)) {
      flush();
      if (in_notes) parts.notes.push_back(*bullet);
      else if (bullets_are_steps || is_step_line(*bullet)) parts.steps.emplace_back(group, *bullet);
      else parts.ingredients.emplace_back(group, *bullet);
    } else if (auto rest = step_number_rest(line)) {
      flush();
      if (in_notes) parts.notes.push_back(*rest);
      else {
        parts.steps.emplace_back(group, *rest);
        after_numbered = true;
      }
    } else {
      if (!buffer.empty()) buffer += ' ';
      buffer += line;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  flush();
}

// Loose lines other than notes go to one side together. More than half must read as steps for them
// to become steps: 3 of 5 is enough (5 < 6), 2 of 4 is not (4 < 4 fails) and they become
// ingredients.
void distribute_loose_lines(RecipeParts& parts, const std::vector<std::string>& lines, bool force_steps) {
  std::vector<std::string> rest;
  for (const std::string& l : lines) {
    if (core::trim_text(l).empty()) continue;
    if (card_note_prefix(l)) parts.notes.push_back(trimmed(l));
    else rest.push_back(l);
  }
  const std::size_t steps = static_cast<std::size_t>(std::ranges::count_if(rest, [](const std::string& l) { return is_step_line(l); }));
  if (force_steps || rest.size() < 2 * steps) {
    // The written number is removed because recipe_card_pages numbers the steps afresh.
    for (const std::string& l : rest) parts.steps.emplace_back(std::nullopt, step_number_rest(l).value_or(trimmed(l)));
  } else {
    for (const std::string& l : rest) parts.ingredients.emplace_back(std::nullopt, trimmed(l));
  }
}

std::optional<Json> recipe_card_pages(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  // "name" stands in when "title" is absent; a title that is present but blank or not a string
  // ends the attempt.
  const Json* title = at(item, "title");
  if (title == nullptr) title = at(item, "name");
  if (title == nullptr || !title->is_string() || core::trim_text(title->get_ref<const std::string&>()).empty())
    return std::nullopt;
  RecipeParts parts;
  std::vector<Json> other_pages;
  distribute_loose_lines(parts, list_field(at(item, "checks")), false);
  for (const char* key : {"snippets", "lines"}) {
    for (const std::string& raw : list_field(at(item, key))) {
      const std::string line = trimmed(raw);
      const std::string lower = core::lower_text(line);
      bool done = false;
      for (std::string_view prefix : INGREDIENT_LIST_PREFIXES) {
        if (!lower.starts_with(prefix)) continue;
        const auto pieces = split_outside_parens(std::string_view(line).substr(prefix.size()));
        // One piece is not a list, so such a line falls through to the notes whole.
        if (pieces.size() >= 2) {
          for (const std::string& p : pieces) parts.ingredients.emplace_back(std::nullopt, p);
          done = true;
        }
        break;
      }
      if (!done && !is_swipe_hint(line)) parts.notes.push_back(line);
    }
  }
  const Json* label = at(item, "body_label");
  if (label == nullptr) label = at(item, "draft_label");
  bool steps_label = false;
  if (label && label->is_string()) {
    const std::string l = core::lower_text(core::trim_text(label->get_ref<const std::string&>()));
    steps_label = is_steps_heading(l);
    // A label that points to neither steps, ingredients nor a recipe means the body is some other
    // kind of text, so the item is left alone.
    if (!steps_label && l.find("recipe") == std::string::npos && !l.starts_with("ingredient")) return std::nullopt;
  }
  // The mere presence of a draft key is enough to refuse the item, whatever its value.
  if (at(item, "draft")) return std::nullopt;
  if (auto body = text_field(at(item, "body"))) recipe_lines(parts, *body, steps_label);
  if (const Json* pages = at(item, "pages"); pages && pages->is_array()) {
    for (const Json& page : *pages) {
      const Json* t = page.is_object() ? at(page, "title") : nullptr;
      const std::string ptitle = t && t->is_string() ? trimmed(t->get_ref<const std::string&>()) : std::string();
      const std::optional<std::string> body = page.is_object() ? text_field(at(page, "body")) : std::nullopt;
      std::vector<std::string> lines = page.is_object() ? list_field(at(page, "lines")) : std::vector<std::string>{};
      if (page.is_object())
        for (std::string& s : list_field(at(page, "snippets"))) lines.push_back(std::move(s));
      const std::vector<std::string> checks = page.is_object() ? list_field(at(page, "checks")) : std::vector<std::string>{};
      // Two numbered lines make a titled page a steps page even when its title says nothing of
      // steps, for example "Sunday roast".
      std::size_t numbered = 0;
      if (body)
        for (std::string_view l : core::split_lines(*body))
          if (step_number_rest(l)) ++numbered;
      // Notes are tested first, so a page titled "Tips" with a numbered list stays a notes page.
      if (is_notes_heading(ptitle)) {
        for (const std::string& l : lines) parts.notes.push_back(l);
        for (const std::string& l : checks) parts.notes.push_back(l);
        if (body) {
          // The body is parsed into separate parts, so that its bullets and numbered lines can be
          // moved to the notes without mixing with the real ingredients and steps.
          RecipeParts fresh;
          recipe_lines(fresh, *body, false);
          for (auto& s : fresh.steps) parts.notes.push_back(s.second);
          for (auto& n : fresh.notes) parts.notes.push_back(n);
          for (auto& i : fresh.ingredients) parts.notes.push_back(i.second);
        }
      } else if (is_steps_heading(ptitle) || (!ptitle.empty() && numbered >= 2)) {
        if (body) recipe_lines(parts, *body, true);
        distribute_loose_lines(parts, checks, true);
        for (const std::string& l : lines)
          if (!is_swipe_hint(l)) parts.notes.push_back(l);
      } else if (core::lower_text(ptitle).starts_with("ingredient")) {
        distribute_loose_lines(parts, checks, false);
        for (const std::string& l : lines) parts.ingredients.emplace_back(std::nullopt, l);
        if (body) recipe_lines(parts, *body, false);
      } else {
        // Pages that fit no kind, including entries that are not objects, are kept unchanged and
        // go after the notes.
        other_pages.push_back(page);
      }
    }
  }

  const std::size_t measured_n =
      static_cast<std::size_t>(std::ranges::count_if(parts.ingredients, [](const auto& i) { return measured(i.second); }));
  const std::size_t step_like_n =
      static_cast<std::size_t>(std::ranges::count_if(parts.steps, [](const auto& s) { return step_like(s.second); }));
  const Json* subtitle = at(item, "subtitle");
  const std::string sub = subtitle && subtitle->is_string() ? core::lower_text(subtitle->get_ref<const std::string&>()) : "";
  const bool serving = sub.find("serves") != std::string::npos || sub.find("serving") != std::string::npos ||
                       sub.find("makes ") != std::string::npos;
  // First way to pass: at least three ingredients, half or more of them measured, and two steps
  // that read as steps. With 5 ingredients, 3 measured are enough (6 >= 5) and 2 are not.
  const bool a = parts.ingredients.size() >= 3 && 2 * measured_n >= parts.ingredients.size() && parts.steps.size() >= 2 &&
                 step_like_n >= 2;
  // Second way, for a recipe with few or no listed ingredients: three steps, half of them
  // step-like, and a subtitle that speaks of servings or yield.
  const bool b = parts.steps.size() >= 3 && 2 * step_like_n >= parts.steps.size() && serving;
  if (!a && !b) return std::nullopt;

  // Starting from a copy keeps the title, subtitle and other fields; those the rebuilt card
  // replaces are erased, or the old content would appear beside the new.
  Json card = item;
  for (const char* key : {"checks", "snippets", "lines", "body", "draft", "body_label", "draft_label", "pages", "layout",
                          "text", "note"})
    card.erase(key);
  // Group names are shown only when at least two differ, since a single name would tell no lines
  // apart.
  auto groups_shown = [](const auto& list) {
    std::vector<std::string> names;
    for (const auto& [g, t] : list)
      if (g && std::ranges::find(names, *g) == names.end()) names.push_back(*g);
    return names.size() >= 2;
  };
  std::vector<std::string> lines;
  const bool ingredient_groups = groups_shown(parts.ingredients);
  for (const auto& [g, t] : parts.ingredients) {
    if (!g || !ingredient_groups) {
      lines.push_back(t);
      continue;
    }
    const std::string name = group_name(*g);
    // A line that already opens with its group name is not prefixed again, which avoids "Sauce:
    // sauce base".
    if (core::lower_text(t).starts_with(core::lower_text(name))) lines.push_back(t);
    else lines.push_back(fmt::format("{}: {}", name, t));
  }
  // The checklist holds at most 20 lines. With 25, the first 19 stay and the other 6 are joined by
  // "; " into the twentieth; exactly 20 are left as they are. The joining must come before the
  // resize that drops them.
  if (lines.size() >= 21) {
    std::string joined;
    for (std::size_t i = 19; i < lines.size(); ++i) joined += (i > 19 ? "; " : "") + lines[i];
    lines.resize(19);
    lines.push_back(joined);
  }
  if (!lines.empty()) card["checks"] = lines;

  std::vector<std::string> step_lines;
  const bool step_groups = groups_shown(parts.steps);
  std::optional<std::string> previous;
  std::size_t counter = 1;
  for (const auto& [g, t] : parts.steps) {
    std::string header;
    // The group name stands before the first step of a run, and again if the group comes back
    // after another. The numbering runs on across groups.
    if (step_groups && g && g != previous) header = fmt::format("{}: ", group_name(*g));
    step_lines.push_back(fmt::format("{}. {}{}", counter++, header, core::trim_text(t)));
    previous = g;
  }
  std::vector<Json> pages;
  std::string body;
  // Stores the gathered text as a page and empties it. At this point pages holds step pages alone,
  // so an empty list means this is the first and later ones are titled "Steps, continued"; notes
  // must therefore be added afterwards.
  auto close = [&] {
    if (body.empty()) return;
    Json p = Json::object();
    p["title"] = pages.empty() ? std::string("Steps") : fmt::format("{}, continued", "Steps");
    p["body"] = body;
    pages.push_back(std::move(p));
    body.clear();
  };
  for (const std::string& l : step_lines) {
    // The 2 counts the blank line between steps. A body of 1000 characters takes a step of 148 but
    // not one of 149. Steps are not cut, so one longer than 1150 fills a page of its own.
    if (!body.empty() && core::char_count(body) + 2 + core::char_count(l) > 1150) close();
    body += (body.empty() ? "" : "\n\n") + l;
  }
  close();
  std::vector<std::string> notes;
  for (const std::string& n : parts.notes) {
    std::string t = trimmed(core::drop_leading(core::trim_text(n), ""));
    // Bullet marks are removed before the comparison below, so "- Rest it" and "Rest it" count as
    // one note.
    std::string_view v = t;
    while (v.starts_with("•") || v.starts_with("-")) v.remove_prefix(v.starts_with("-") ? 1 : std::string_view("•").size());
    // The view looks into t, so trimmed has to build its copy before t is assigned.
    t = trimmed(v);
    if (t.empty() || std::ranges::find(notes, t) != notes.end()) continue;
    notes.push_back(std::move(t));
  }
  if (!notes.empty()) {
    Json p = Json::object();
    p["title"] = "Notes";
    // Up to four notes of at most 140 characters each are shown as lines; more or longer ones
    // become one body of text.
    const bool short_list = notes.size() <= 4 && std::ranges::all_of(notes, [](const std::string& n) { return core::char_count(n) <= 140; });
    if (short_list) p["lines"] = notes;
    else {
      std::string joined;
      for (const std::string& n : notes) joined += (joined.empty() ? "" : "\n") + n;
      p["body"] = joined;
    }
    pages.push_back(std::move(p));
  }
  for (Json& p : other_pages) pages.push_back(std::move(p));
  // The cut falls at the end, so the kept foreign pages go first, then the notes: four step pages,
  // notes and one other page lose the other page.
  if (pages.size() > 5) pages.resize(5);
  card["pages"] = pages;
  return card;
}

}  // namespace tamlix::cards
